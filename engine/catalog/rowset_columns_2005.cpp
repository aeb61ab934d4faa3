// Rowset-column row (system object 3 from the 2008 layout on, 4 before it):
//   0      status byte A          2      end of the fixed part: 34, 54 or 58
//   6..9   rowset id bits 16..47  10..11 rowset id bits 48..63
//   12..13 column id              14..15 upper half of the column id (must be 0)
//   16..17 2008+: layout ordinal; before: ordinal within the rowset
//   44..45 2008+: offset in the record    48..51 2008+: null-bitmap bit
//   52     2008+: bit position    62..65 one variable column ending at 82:
//   66..81 the column's GUID
//
// Column-position row (system object 13, before the 2008 layout):
//   2 end of the fixed part (41); 6..11 rowset id; 12..13 rowset ordinal;
//   31..32 offset in the record; 35 bit position; 37..38 layout ordinal.
#include "rowset_columns_2005.h"

#include "catalog_reader_2005.h"

#include <QHash>

namespace {

uint64_t RowsetKey(uint32_t mid, uint16_t high) { return (uint64_t(high) << 32) | mid; }

// First table per rowset id among the tables whose rowset id is known (a
// table without one would otherwise match every row of rowset id 0).
QHash<uint64_t, CTableInfo*> TablesByRowset(CSqlRecoveryTool& engine, bool droppedOnly) {
    QHash<uint64_t, CTableInfo*> map;
    for (CTableInfo& t : engine.TableList) {
        if (!t.RowsetIdKnown || (droppedOnly && t.Kind != DroppedTable)) continue;
        uint64_t k = RowsetKey(t.RowsetIdMid, t.RowsetIdHigh);
        if (!map.contains(k)) map.insert(k, &t);
    }
    return map;
}

bool RowsetColumnAccepted(mdf::ByteSpan rec) {
    uint8_t e = rec.u8(2);
    return e == 34 || e == 54 || e == 58;
}

void ApplyRowsetColumn(const QHash<uint64_t, CTableInfo*>& tables, mdf::ByteSpan rec, bool guidVersion) {
    if (rec.u16(14) != 0) return;
    CTableInfo* t = tables.value(RowsetKey(rec.u32(6), rec.u16(10)), nullptr);
    if (!t) return;
    const uint16_t columnId = rec.u16(12);
    for (CColumnInfo& c : t->Columns) {
        if (c.ColumnId != columnId) continue;
        if (guidVersion && rec.u16(62) == 1 && rec.u16(64) == 82) c.ColumnGuidText = GuidText(rec.sub(66, 16));
        if (CRecoveryState::Instance()->Layout2008Plus) {
            c.PhysicalPosition = rec.u16(44);
            c.LayoutOrdinal = rec.u16(16);
            c.BitIndex = rec.u8(52);
            c.NullBit = rec.u32(48);
        } else {
            c.RowsetOrdinal = rec.u16(16);
        }
        return;
    }
}

void ApplyColumnPosition(const QHash<uint64_t, CTableInfo*>& tables, mdf::ByteSpan rec) {
    CTableInfo* t = tables.value(RowsetKey(rec.u32(6), rec.u16(10)), nullptr);
    if (!t) return;
    const uint16_t ordinal = rec.u16(12);
    for (CColumnInfo& c : t->Columns) {
        if (c.PositionResolved || c.RowsetOrdinal != ordinal) continue;
        c.PhysicalPosition = rec.u16(31);
        c.LayoutOrdinal = rec.u16(37);
        c.BitIndex = rec.u8(35);
        c.PositionResolved = 1;
        return;
    }
}

bool LiveGuidVersion() {
    return VersionIn({655, 661, 662, 679, 684, 700, 705, 706, 782, 826, 852, 869, 895, 904});
}
bool CarvedGuidVersion() { return VersionIn({655, 661, 700, 705, 706, 782, 826, 852, 869}); }

template <class Live, class Carved>
void RowPass(CSqlRecoveryTool& engine, QList<CPageRef>& pages, Live&& live, Carved&& carved) {
    CRecoveryState* st = CRecoveryState::Instance();
    bool completed = WalkSystemPages(engine, pages, true, [&](const CSystemPage& page) {
        for (uint16_t slot : page.Slots) {
            mdf::ByteSpan rec = page.Record(slot);
            if (!rec.empty() && live(rec)) {
                st->ProgressCounter.fetch_add(1);
                engine.ReportProgressCounter();
            }
            if (StopCheck(engine)) return false;
        }
        if (st->IncludeDeletedRecords) {
            for (int16_t offset : CarveDeletedRecords(engine, page)) {
                carved(page.Record(uint16_t(offset)));
                if (StopCheck(engine)) return false;
            }
        }
        return true;
    });
    if (completed) pages.clear();
}

}  // namespace

void ReadRowsetColumns2005(CSqlRecoveryTool& engine) {
    const auto tables = TablesByRowset(engine, false);
    const auto dropped = TablesByRowset(engine, true);
    const bool liveGuid = LiveGuidVersion(), carvedGuid = CarvedGuidVersion();
    RowPass(
        engine, engine.RowsetColumnPages,
        [&](mdf::ByteSpan rec) {
            if ((rec.u8(0) & 0xDF) == 0x1C || !RowsetColumnAccepted(rec)) return false;
            ApplyRowsetColumn(tables, rec, liveGuid);
            return true;
        },
        [&](mdf::ByteSpan rec) {
            if (RowsetColumnAccepted(rec)) ApplyRowsetColumn(dropped, rec, carvedGuid);
        });
}

void ReadColumnPositions2005(CSqlRecoveryTool& engine) {
    const auto tables = TablesByRowset(engine, false);
    const auto dropped = TablesByRowset(engine, true);
    RowPass(
        engine, engine.ColumnPositionPages,
        [&](mdf::ByteSpan rec) {
            if ((rec.u8(0) & 0xDF) == 0x1C || rec.u8(2) != 41) return false;
            ApplyColumnPosition(tables, rec);
            return true;
        },
        [&](mdf::ByteSpan rec) {
            if (rec.u8(2) == 41) ApplyColumnPosition(dropped, rec);
        });
}

void ParseRowsetColumnRow(CSqlRecoveryTool& engine, mdf::ByteSpan rec) {
    if (RowsetColumnAccepted(rec)) ApplyRowsetColumn(TablesByRowset(engine, true), rec, CarvedGuidVersion());
}

void ParseColumnPositionRow(CSqlRecoveryTool& engine, mdf::ByteSpan rec) {
    if (rec.u8(2) == 41) ApplyColumnPosition(TablesByRowset(engine, true), rec);
}
