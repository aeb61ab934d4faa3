/*
 * Assigns record positions to the columns of tables whose catalogue rows left them unplaced.
 * ComputeColumnLayout walks TableList with the shared progress steps and lays out each table whose
 * first column has both PhysicalPosition and LayoutOrdinal zero. Per table, either ColumnId or
 * RowsetOrdinal becomes every column's key, and keys order the columns. Fixed columns get 4 plus
 * the widths of lower-keyed fixed columns plus the bit bytes so far; variable columns get the
 * complement of their index; bit columns share bytes eight at a time.
 */
#include "column_layout.h"

#include "sql_recovery_tool.h"

namespace {

// Columns of class None get a layout ordinal but no position.
enum class TypeClass { Fixed, Variable, Bit, None };

TypeClass ClassOf(uint8_t typeId) {
    switch (typeId) {
    case 36: case 40: case 41: case 42: case 43: case 48: case 52: case 56: case 58: case 59: case 60:
    case 61: case 62: case 106: case 108: case 122: case 127: case 173: case 175: case 189: case 239:
        return TypeClass::Fixed;
    case 34: case 35: case 98: case 99: case 165: case 167: case 231: case 241:
        return TypeClass::Variable;
    case 104:
        return TypeClass::Bit;
    default:
        return TypeClass::None;
    }
}

void LayOutTable(CTableInfo& table) {
    auto& cols = table.Columns;
    if (cols.empty()) return;
    const CColumnInfo& first = cols.front();
    if (first.PhysicalPosition != 0 || first.LayoutOrdinal != 0) return;

    // Counts kept in 8 bits, as the key choice has always been made.
    uint8_t withOrdinal = 0, withId = 0;
    // byId holds when more columns carry a ColumnId than a rowset ordinal or computed flag; ties
    // use RowsetOrdinal.
    for (const CColumnInfo& c : cols) {
        if (c.RowsetOrdinal != 0 || c.IsComputed == 1) ++withOrdinal;
        if (c.ColumnId != 0) ++withId;
    }
    const bool byId = withOrdinal < withId;
    auto key = [byId](const CColumnInfo& c) { return byId ? c.ColumnId : c.RowsetOrdinal; };

    // Sums the in-row widths of non-computed fixed columns with a lower key. Example: int (4) and
    // bigint (8) at keys 1 and 2 give 12, so a fixed column at key 3 with no bits before it sits
    // at 16.
    auto fixedBefore = [&](uint16_t k) {
        uint16_t sum = 0;
        for (const CColumnInfo& c : cols)
            if (ClassOf(c.SystemTypeId) == TypeClass::Fixed && !c.IsComputed && key(c) < k)
                sum = uint16_t(sum + uint16_t(int16_t(c.MaxInRowLength)));
        return sum;
    };

    uint8_t bitBytes = 0, bitIndex = 0;
    uint16_t bitByteOffset = 0;
    for (CColumnInfo& c : cols) {
        // Columns already placed keep their values; only the first column decides whether the
        // table is laid out at all.
        if (c.PhysicalPosition != 0 || c.LayoutOrdinal != 0) continue;
        const uint16_t k = key(c);
        c.LayoutOrdinal = k;
        switch (ClassOf(c.SystemTypeId)) {
        case TypeClass::Fixed:
            c.PhysicalPosition = uint16_t(4 + fixedBefore(k) + bitBytes);
            break;
        case TypeClass::Variable: {
            uint16_t before = 0;
            for (const CColumnInfo& o : cols)
                if (ClassOf(o.SystemTypeId) == TypeClass::Variable && !o.IsComputed && key(o) < k) ++before;
            // The first variable column gets 0xFFFF, the second 0xFFFE.
            c.PhysicalPosition = uint16_t(~before);
            break;
        }
        // Example after two ints: bit 1 opens a byte at 12 with index 0, bits 2..8 take indexes
        // 1..7, and the eighth makes bitBytes 2. Bit 9 opens a byte at 3 + 8 + 2 = 13.
        case TypeClass::Bit: {
            const uint16_t s = fixedBefore(k);
            if (bitIndex != 0) {
                c.PhysicalPosition = bitByteOffset;
                c.BitIndex = bitIndex;
                ++bitIndex;
                if (bitBytes == 0) bitBytes = 1;
                if (bitIndex == 8) {
                    ++bitBytes;
                    bitIndex = 0;
                }
            } else {
                if (bitBytes == 0) {
                    bitByteOffset = uint16_t(4 + s);
                    bitBytes = 1;
                } else {
                    bitByteOffset = uint16_t(3 + s + bitBytes);
                }
                c.PhysicalPosition = bitByteOffset;
                c.BitIndex = 0;
                bitIndex = 1;
            }
            break;
        }
        case TypeClass::None:
            break;
        }
    }
}

}  // namespace

void ComputeColumnLayout(CSqlRecoveryTool& engine) {
    CRecoveryState* st = CRecoveryState::Instance();
    st->ProgressCounter.store(0);
    engine.ReportProgressCounter();
    // The bar's range is the table counter, while the loop steps once for every TableList entry.
    engine.ProgressAndWait(1, st->ObjectCounters[CounterTables]);
    for (CTableInfo& t : engine.TableList) {
        LayOutTable(t);
        st->ProgressCounter.fetch_add(1);
        engine.ReportProgressCounter();
        engine.ProgressAndWait(2, 0);
    }
    engine.ProgressAndWait(3, 0);
}
