/*
 * Turns one stored record of a table into a row of column texts, driven by a plan built from the
 * catalogue columns. BuildTablePlan rewrites variable-column positions in the catalogue entries
 * and fixes each column's kind, place and NULL-bitmap ordinal. DecodeRecordOnPage checks the
 * status byte and header, reads the NULL bitmap and the variable-offset array, then fills
 * DisplayRowValues or ExportRowValues through ColumnValueText and, in a file save, writes the row.
 * DecodeRecord finds the page for a file offset, builds a fresh plan and hands over to
 * DecodeRecordOnPage; it needs CurrentTable set and the file opened.
 */
#include "record_decoder.h"

#include "export_files.h"

#include "catalog/sql_recovery_tool.h"
#include "io/page_layout.h"

namespace rows {

namespace {

// Ghost records pass only when the caller asks for deleted records; primary and forwarded records
// pass regardless of that flag.
bool Accepted(uint8_t a, bool includeDeleted) {
    if ((a & 0x9F) == 0x10) return true;
    if ((a & 0xBF) == 0x32) return true;
    if ((a & 0xDF) == 0x1C) return includeDeleted;
    return false;
}

// Bounds the stack arrays for variable entries; a record claiming more entries than this, but no
// more than n + 1, has its variable part left unread, so every variable column comes out absent.
constexpr int kMaxVariableEntries = 1024;

}  // namespace

// Negates a negative value and folds magnitudes of 513 and above down by 512: 0xFFFE (-2) gives 2
// and 0xFDFE (-514) gives 2. A value with top nibble 7 is first shifted by 0x8000 into the
// negative range. Positive values below 0x7000 pass unchanged, so normalising twice is harmless.
uint16_t NormalisedVariablePosition(uint16_t p) {
    if ((p & 0xF000) == 0x7000) p = uint16_t(p + 0x8000);
    int16_t s = int16_t(p);
    if (s < 0) {
        int neg = -int(s);
        if (neg >= 513) neg -= 512;
        p = uint16_t(neg);
    }
    return p;
}

TablePlan BuildTablePlan(CTableInfo& table, bool catalog2005) {
    TablePlan plan;
    plan.columns.reserve(table.Columns.size());
    for (CColumnInfo& c : table.Columns) {
        ColumnPlan cp;
        cp.column = &c;
        // This rewrites the catalogue entry itself; because DecodeRecord rebuilds the plan for
        // every record, later builds meet positive positions and leave them as they are.
        if (IsVariableLengthType(TypeIdOf(c)) && c.PhysicalPosition != 0) {
            c.PhysicalPosition = NormalisedVariablePosition(c.PhysicalPosition);
            plan.hasVariable = true;
        }
        // A computed column wins over any stored position; a zero position means the column has no
        // place in the record.
        if (c.IsComputed)
            cp.kind = ColumnPlan::Computed;
        else if (c.PhysicalPosition == 0)
            cp.kind = ColumnPlan::NotStored;
        else
            cp.kind = IsVariableLengthType(TypeIdOf(c)) ? ColumnPlan::Variable : ColumnPlan::Fixed;
        cp.position = c.PhysicalPosition;
        // Under the 2005 catalogue the bitmap ordinal is the rowset ordinal, falling back to the
        // column id when that is zero; older catalogues always use the column id.
        cp.ordinal = catalog2005 ? (c.RowsetOrdinal ? c.RowsetOrdinal : c.ColumnId) : c.ColumnId;
        plan.columns.push_back(cp);
    }
    return plan;
}

RecordResult DecodeRecordOnPage(CSqlRecoveryTool& engine, const TablePlan& plan, const mdf::PageView& page,
                                uint16_t offset) {
    CRecoveryState* st = CRecoveryState::Instance();
    // Offsets inside the page header or at or past the page end cannot hold a record.
    if (!page.valid() || offset < mdf::kPageHeaderSize || offset >= mdf::kPageSize) return RecordResult::Refused;
    const mdf::ByteSpan rec = page.bytes().from(offset);
    const uint8_t a = rec.u8(0);
    if (!Accepted(a, st->IncludeDeletedRecords)) return RecordResult::Refused;

    const bool saving = st->SaveRequested != 0;
    if (saving && st->SaveFormat == SaveToServer) return RecordResult::Refused;  // statements are built elsewhere
    const ValueUse use = saving ? ValueUse::Export : ValueUse::Display;
    QStringList& out = saving ? engine.ExportRowValues : st->DisplayRowValues;
    // The row list keeps its storage from record to record: texts are
    // assigned in place and the list is cut to the columns written.
    int filled = 0;
    auto put = [&out, &filled](QString&& text) {
        if (filled < out.size())
            out[filled] = std::move(text);
        else
            out.append(std::move(text));
        ++filled;
    };
    auto finish = [&out, &filled] {
        if (out.size() > filled) out.erase(out.begin() + filled, out.end());
    };
    Q_EMIT engine.PeekAndPump();

    const uint16_t fixedEnd = rec.u16(2);
    // A fixed-part end of 3 or less points inside the status and length bytes, so the record is
    // taken as having no columns and the row list is emptied.
    if (fixedEnd <= 3) {
        out.clear();
        return RecordResult::Empty;
    }
    // The header must fit in the page; otherwise nothing of the record can be trusted.
    if (!rec.has(fixedEnd, 2)) {
        out.clear();
        ++engine.DamagedRecordCount;
        return RecordResult::Damaged;
    }
    // n is the record's own column count; any column whose ordinal is beyond it was not stored in
    // this record.
    const uint16_t n = rec.u16(fixedEnd);
    if (n == 0) {
        out.clear();
        return RecordResult::Empty;
    }
    const size_t bitmapAt = size_t(fixedEnd) + 2;
    // One bit per column, rounded up to whole bytes: n = 9 needs 2 bitmap bytes.
    const size_t bitmapBytes = (size_t(n) + 7) / 8;
    if (!rec.has(bitmapAt, bitmapBytes)) {
        out.clear();
        ++engine.DamagedRecordCount;
        return RecordResult::Damaged;
    }
    bool damaged = false;

    // Variable part: [start, end) of each entry, cut to the page.
    uint32_t varStart[kMaxVariableEntries];
    uint32_t varEnd[kMaxVariableEntries];
    bool varComplex[kMaxVariableEntries];
    int v = 0;
    // The variable part is read only when the table has variable columns and status bit 0x20 is
    // set; otherwise v stays 0 and every variable column is reported absent.
    if (plan.hasVariable && (a & 0x20)) {
        const size_t countAt = bitmapAt + bitmapBytes;
        int stored = rec.u16(countAt);
        if (stored >= 1 && stored <= int(n) + 1 && stored <= kMaxVariableEntries) {
            size_t arrayAt = countAt + 2;
            size_t r = arrayAt + 2 * size_t(stored);
            // An offset array running past the record is cut to the whole entries that fit; 7
            // bytes left after arrayAt keep 3 entries.
            if (r > rec.size()) {
                damaged = true;
                stored = rec.size() > arrayAt ? int((rec.size() - arrayAt) / 2) : 0;
                r = arrayAt + 2 * size_t(stored);
            }
            v = stored;
            // Each value starts where the previous one ended and ends at its entry's low 13 bits;
            // an end that does not move forward gives an empty value. With the array at 20 and 2
            // entries, r starts at 24, and ends 30 and 28 give [24,30) and [30,30).
            for (int j = 0; j < v; ++j) {
                uint16_t raw = rec.u16(arrayAt + 2 * size_t(j));
                size_t e = raw & 0x1FFF;
                if (e > rec.size()) {
                    damaged = true;
                    e = rec.size();
                }
                // Bit 15 of the entry is passed on as the value's complex flag.
                varComplex[j] = raw & 0x8000;
                varStart[j] = uint32_t(r);
                if (e > r) {
                    varEnd[j] = uint32_t(e);
                    r = e;
                } else {
                    varEnd[j] = uint32_t(r);
                }
            }
        } else if (stored > int(n) + 1) {
            damaged = true;
        }
    }

    ValueContext ctx;
    ctx.engine = &engine;
    ctx.format = RecordFormat::Ordinary;
    // The 2005 layout is assumed when either the catalogue flag or the format family says so.
    ctx.catalog2005 = st->CatalogLayout2005 != 0 || st->FormatFamily == Format2005;
    ctx.has2008Structures = st->Layout2008Plus != 0;
    ctx.table = engine.CurrentTable;

    for (const ColumnPlan& cp : plan.columns) {
        // A stop request is honoured between columns: the partial row is discarded and
        // THREAD_TERMINATED is emitted.
        if (st->StopRequested.load(std::memory_order_relaxed)) {
            Q_EMIT engine.THREAD_TERMINATED();
            out.clear();
            return RecordResult::Stopped;
        }
        const CColumnInfo& c = *cp.column;
        switch (cp.kind) {
        case ColumnPlan::NotStored:
            // No stored place: the row still gets a text so it lines up with its header.
            put(use == ValueUse::Display ? QStringLiteral(" NULL") : QStringLiteral("NULL"));
            continue;
        case ColumnPlan::Computed:
            put(ComputedColumnText(c));
            continue;
        default:
            break;
        }
        if (cp.ordinal > n) {  // not stored in this record (added to the table later)
            put(AbsentColumnText(c, use));
            continue;
        }
        // Ordinal 0 has no bitmap bit, so such a column is never NULL by the bitmap.
        if (cp.ordinal >= 1) {
            size_t bit = size_t(cp.ordinal) - 1;
            // Bits are taken low bit first within each byte: ordinal 10 tests bit 1 of the second
            // bitmap byte.
            if ((rec.u8(bitmapAt + bit / 8) >> (bit % 8)) & 1) {
                put(NullColumnText(c, use));
                continue;
            }
        }
        StoredValue value;
        if (cp.kind == ColumnPlan::Fixed) {
            // A fixed column at or past the fixed-part end was not stored in this record.
            if (cp.position >= fixedEnd) {
                put(AbsentColumnText(c, use));
                continue;
            }
            size_t width = MaxLengthOf(c);
            // A column running past the fixed part is cut to it: position 10 and width 8 with F =
            // 14 keeps 4 bytes and marks the record damaged.
            if (size_t(cp.position) + width > fixedEnd) {
                value.damaged = true;
                damaged = true;
                width = size_t(fixedEnd) - cp.position;
            }
            value.bytes = rec.sub(cp.position, width);
        } else {
            // position is the 1-based entry index; an index beyond the entries read means the
            // value was not stored.
            if (cp.position > v) {
                put(AbsentColumnText(c, use));
                continue;
            }
            int j = cp.position - 1;
            value.bytes = rec.sub(varStart[j], varEnd[j] - varStart[j]);
            value.complex = varComplex[j];
        }
        put(ColumnValueText(c, value, use, ctx));
    }
    // Drops texts left over from a longer previous row.
    finish();
    // Damage is counted once per record, however many values were cut.
    if (damaged) ++engine.DamagedRecordCount;

    if (saving) {
        // Progress counts only rows the writer accepted.
        if (WriteExportRow(engine)) {
            int64_t done = st->ProgressCounter.fetch_add(1, std::memory_order_relaxed) + 1;
            // The status bar needs no event per row of a multi-million-row table.
            if (done % 1000 == 0) engine.ReportProgressCounter();
        }
    }
    return RecordResult::Decoded;
}

int DecodeRecord(CSqlRecoveryTool& engine, int64_t recordOffset, CTableInfo& table, uint16_t fileId) {
    // Offsets within the first page are refused; the return value is always 0.
    if (!engine.CurrentTable || recordOffset <= mdf::kPageSize) return 0;
    CRecoveryState* st = CRecoveryState::Instance();
    TablePlan plan = BuildTablePlan(*engine.CurrentTable, st->CatalogLayout2005 != 0 || st->FormatFamily == Format2005);
    if (!engine.EnsureFileOpen(fileId)) return 0;
    mdf::PageView page = engine.PageSource.pageAt(fileId, recordOffset);
    DecodeRecordOnPage(engine, plan, page, uint16_t(recordOffset % mdf::kPageSize));
    return 0;
}

}  // namespace rows
