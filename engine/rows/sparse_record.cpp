/*
 * Sets up the row-decoding hooks shared by the decoders, and decodes records of tables with sparse
 * columns into display texts, export texts or an INSERT statement. DecoderHooks builds its table
 * once, on first use, and a static initialiser makes that first use so the sql_variant, CLR and
 * xml formatter is registered for ordinary records. ParseSparseRecordLayout reads a record's
 * header, NULL bitmap and variable entries and finds the sparse vector; FindSparseValue looks a
 * column up inside that vector. DecodeSparseRecordWith rewrites column positions in place, walks
 * the columns and routes each text through EmitColumnText according to CurrentValueOutput.
 */
#include "sparse_record.h"

#include "catalog/sql_recovery_tool.h"
#include "io/text_util.h"
#include "variant_clr_xml.h"

#include <QSqlQuery>

#include <algorithm>

#include "column_value.h"
#include "export_files.h"
#include "record_decoder.h"

namespace {

// Insert covers every mode other than Display and Export.
rows::ValueUse UseOf(ValueOutput mode) {
    return mode == ValueOutput::Display ? rows::ValueUse::Display
                                        : (mode == ValueOutput::Export ? rows::ValueUse::Export : rows::ValueUse::Insert);
}

// Absent values get the absent text in sparse or compressed form; present ones go through
// ColumnValueText, with entry flag 0x8 taken as the complex marker.
QString SharedValueCase(CSqlRecoveryTool& engine, const CColumnValueRef& ref, ValueOutput mode) {
    const rows::RecordFormat format = ref.Compressed ? rows::RecordFormat::Compressed : rows::RecordFormat::Sparse;
    if (!ref.Present) return rows::AbsentColumnText(*ref.Column, UseOf(mode), format);
    rows::StoredValue value;
    value.bytes = ref.Bytes;
    value.complex = (ref.Flags & 0x8) != 0;
    // A fixed-length value is handed from its place on: no more than the column holds.
    if (!IsVariableLengthType(ref.Column->SystemTypeId) && !ref.Compressed && !ref.Column->IsSparse)
        value.bytes = ref.Bytes.sub(0, ref.Column->MaxLength);
    const CRecoveryState* st = CRecoveryState::Instance();
    rows::ValueContext ctx;
    ctx.engine = &engine;
    ctx.format = format;
    // Unlike the ordinary decoder, only the catalogue flag selects the 2005 layout here.
    ctx.catalog2005 = st->CatalogLayout2005 != 0;
    ctx.has2008Structures = st->Layout2008Plus != 0;
    ctx.table = engine.CurrentTable;
    return rows::ColumnValueText(*ref.Column, value, UseOf(mode), ctx);
}

// sql_variant, CLR and xml values of ordinary records.
QString OrdinaryExtraTypes(const CColumnInfo& column, const rows::StoredValue& value, rows::ValueUse use,
                           const rows::ValueContext& ctx) {
    if (!ctx.engine) return QString();
    CColumnValueRef ref;
    ref.Column = &column;
    ref.Present = true;
    ref.Bytes = value.bytes;
    // The value is rewrapped as a column reference, with complex turned back into flag 0x8, the
    // same encoding SharedValueCase reads.
    ref.Flags = value.complex ? 0x8 : 0;
    const ValueOutput mode = use == rows::ValueUse::Display
                                 ? ValueOutput::Display
                                 : (use == rows::ValueUse::Export ? ValueOutput::Export : ValueOutput::Insert);
    const RecordDecoderKind kind = ctx.format == rows::RecordFormat::Sparse ? RecordDecoderKind::Sparse
                                   : ctx.format == rows::RecordFormat::Compressed ? RecordDecoderKind::Compressed
                                                                                  : RecordDecoderKind::Ordinary;
    return VariantClrXmlValue(*ctx.engine, ref, mode, kind);
}

}  // namespace

// Besides filling the hooks, this registers OrdinaryExtraTypes with the value formatter, which
// happens only here, on the first call of DecoderHooks.
RowDecoderHooks DefaultRowDecoderHooks() {
    RowDecoderHooks h;
    h.ValueCase = SharedValueCase;
    h.WriteExportRow = [](CSqlRecoveryTool& engine) { return rows::WriteExportRow(engine); };
    h.DecodeRecord = [](CSqlRecoveryTool& engine, int64_t offset, CTableInfo* table, uint16_t fileId) {
        return table ? rows::DecodeRecord(engine, offset, *table, fileId) : 0;
    };
    rows::SetExtraTypeFormatter(OrdinaryExtraTypes);
    return h;
}

RowDecoderHooks& DecoderHooks() {
    // A function-local static: built on the first call and shared by every later caller through a
    // non-const reference.
    static RowDecoderHooks hooks = DefaultRowDecoderHooks();
    return hooks;
}

void InstallRowDecoders() { (void)DecoderHooks(); }

namespace {
// Ordinary records reach the variant, CLR and xml cases without a call here.
const bool kInstalled = (InstallRowDecoders(), true);
}  // namespace

ValueOutput CurrentValueOutput() {
    const CRecoveryState* st = CRecoveryState::Instance();
    // No save means display; a save to the server builds INSERT statements, and any other save
    // format exports.
    if (!st->SaveRequested) return ValueOutput::Display;
    return st->SaveFormat == SaveToServer ? ValueOutput::Insert : ValueOutput::Export;
}

bool IsVariableLengthType(uint8_t t) {
    switch (t) {
    case 34: case 35: case 98: case 99: case 165: case 167: case 231: case 240: case 241:
        return true;
    default:
        return false;
    }
}

// Same arithmetic as NormalisedVariablePosition in the ordinary decoder: 0xFFFF (-1) gives 1,
// 0xFDFE (-514) gives 2.
uint16_t NormaliseVariablePosition(uint16_t p) {
    if ((p & 0xF000) == 0x7000) p = static_cast<uint16_t>(p + 0x8000);
    const int16_t s = static_cast<int16_t>(p);
    if (s < 0) {
        int m = -static_cast<int>(s);
        if (m >= 513) m -= 512;
        return static_cast<uint16_t>(m);
    }
    return p;
}

// Any other status byte makes DecodeSparseRecordWith return before it touches shared state.
bool SparseStatusAccepted(uint8_t s) { return (s & 0xCF) == 0 || (s & 0xBF) == 0x32 || (s & 0xDF) == 0x50; }

namespace {

// The low 12 bits plus 4096 when bit 12 is set: raw 0x1010 gives 4112. Entry flags are raw >> 12,
// so bit 12 shows in them as 0x1 and bit 15 as 0x8.
uint32_t EndOffset(uint16_t raw) { return (raw & 0x0FFFu) + ((raw & 0x1000u) ? 4096u : 0u); }

// Start and length of [start, end) kept inside the span.
CVariableEntry Bounded(size_t spanSize, uint32_t start, uint32_t end, uint16_t flags) {
    CVariableEntry e;
    e.Flags = flags;
    e.Start = start;
    // With a 100-byte span, start 90 and end 120 give length 10; start 120 gives start 100 and
    // length 0; an end before the start gives length 0.
    e.Length = end > start ? end - start : 0;
    if (e.Start >= spanSize) {
        // An empty value past the span still has to point inside it.
        e.Start = static_cast<uint32_t>(spanSize);
        e.Length = 0;
    } else
        e.Length = std::min<uint32_t>(e.Length, static_cast<uint32_t>(spanSize - e.Start));
    return e;
}

}  // namespace

bool ParseSparseRecordLayout(mdf::ByteSpan rec, CSparseRecordLayout& out) {
    // The layout is reset first, so a false return leaves only Status and FixedEnd set.
    out = CSparseRecordLayout();
    out.Status = rec.u8(0);
    out.FixedEnd = rec.u16(2);
    if (out.FixedEnd < 4) return false;
    size_t pos = out.FixedEnd;
    // Status 0x20 has no column count or NULL bitmap, so ColumnCount stays 0 and the variable
    // count follows the fixed part directly.
    if (out.Status != 0x20) {
        out.ColumnCount = rec.u16(pos);
        pos += 2;
        // At least one bitmap byte is read even for a count of 0; NullFlags holds one flag per
        // bit, so 9 columns give 2 bytes and 16 flags.
        const size_t bitmapBytes = out.ColumnCount ? (out.ColumnCount + 7u) / 8u : 1u;
        out.NullFlags.assign(bitmapBytes * 8, 0);
        for (size_t j = 0; j < bitmapBytes; ++j) {
            const uint8_t b = rec.u8(pos + j);
            for (int bit = 0; bit < 8; ++bit) out.NullFlags[j * 8 + bit] = (b >> bit) & 1;
        }
        pos += bitmapBytes;
    }
    const uint16_t v = rec.u16(pos);
    pos += 2;
    // Status 0x10 has no variable part, and a count of 0 or above ColumnCount + 1 is ignored,
    // leaving Entries empty.
    if (out.Status != 0x10 && v != 0 && v <= out.ColumnCount + 1u) {
        // Values begin right after the offset array; each entry starts where the previous, already
        // bounded, one ended, so an end that shrinks gives an empty entry.
        uint32_t start = static_cast<uint32_t>(pos + 2u * v);
        for (uint16_t i = 0; i < v; ++i) {
            const uint16_t raw = rec.u16(pos + 2u * i);
            const CVariableEntry e = Bounded(rec.size(), start, EndOffset(raw), raw >> 12);
            out.Entries.push_back(e);
            start = e.Start + e.Length;
        }
    }
    // The last entry is taken as the sparse vector when it has flags, begins with the value 5 and
    // holds at least 2 bytes; SparseVectorIndex is then its 1-based index, otherwise 0.
    if (!out.Entries.empty() && out.Entries.back().Flags != 0 && out.Status != 0x10 &&
        rec.u16(out.Entries.back().Start) == 5 && out.Entries.back().Length >= 2)
        out.SparseVectorIndex = static_cast<int>(out.Entries.size());
    return true;
}

bool FindSparseValue(mdf::ByteSpan rec, const CSparseRecordLayout& layout, uint16_t columnId, CVariableEntry& value) {
    if (layout.SparseVectorIndex <= 0) return false;
    const CVariableEntry& vec = layout.Entries[static_cast<size_t>(layout.SparseVectorIndex - 1)];
    // The vector's own bytes bound every id, offset and value inside it.
    const mdf::ByteSpan v = rec.sub(vec.Start, vec.Length);
    // The vector holds its count at byte 2, n column ids from byte 4, then n end offsets: with n =
    // 2 the ids sit at 4 and 6, the ends at 8 and 10, and the first value starts at 12. has(4, 4n)
    // covers both arrays.
    const uint16_t n = v.u16(2);
    if (n == 0 || !v.has(4, 4u * n)) return false;
    int found = -1;
    for (uint16_t j = 0; j < n && found < 0; ++j)
        if (v.u16(4 + 2u * j) == columnId) found = j;
    if (found < 0) return false;
    const size_t ends = 4 + 2u * n;
    // A value runs from the previous entry's end, or the first value byte, to its own end, bounded
    // by the vector, and is then shifted from a vector offset to a record offset.
    const uint32_t start = found == 0 ? static_cast<uint32_t>(4 + 4u * n) : EndOffset(v.u16(ends + 2u * (found - 1)));
    const uint16_t raw = v.u16(ends + 2u * found);
    value = Bounded(v.size(), start, EndOffset(raw), raw >> 12);
    value.Start += vec.Start;
    return true;
}

QString CInsertBuilder::Statement() const {
    // Trailing commas are trimmed from both lists, so callers may leave one after the last column
    // or value.
    QString c = Columns, v = Values;
    while (c.endsWith(QLatin1Char(','))) c.chop(1);
    while (v.endsWith(QLatin1Char(','))) v.chop(1);
    return QStringLiteral("insert into ") + Table + c + QStringLiteral(")") + v + QStringLiteral(");");
}

void EmitColumnText(ValueOutput mode, CSqlRecoveryTool& engine, CInsertBuilder& insert, const CColumnInfo& column,
                    const QString& value) {
    // Display and export texts are appended to the shared lists, which the caller empties per
    // record; in insert mode the bracketed column name and the text go into the statement instead.
    if (mode == ValueOutput::Display)
        CRecoveryState::Instance()->DisplayRowValues.append(value);
    else if (mode == ValueOutput::Export)
        engine.ExportRowValues.append(value);
    else
        insert.Add(mdf::BracketQuote(column.Name), value);
}

QString InsertTargetName(const CSqlRecoveryTool& engine, const CTableInfo& table) {
    // An explicit target name overrides the table's own; it is split at the first dot only, so
    // a.b.c gives schema a and name b.c.
    if (!engine.TargetTableName.isEmpty()) {
        // schema.name as created on the server; each part bracketed.
        const int dot = engine.TargetTableName.indexOf(QLatin1Char('.'));
        if (dot < 0) return mdf::BracketQuote(engine.TargetTableName);
        return mdf::BracketQuote(engine.TargetTableName.left(dot)) + QLatin1Char('.') +
               mdf::BracketQuote(engine.TargetTableName.mid(dot + 1));
    }
    if (CRecoveryState::Instance()->CatalogLayout2005) return table.BracketedName;
    return mdf::BracketQuote(table.DisplayName);
}

void RunRecordInsert(CSqlRecoveryTool& engine, const CTableInfo& table, const QString& statement) {
    const QString target = InsertTargetName(engine, table);
    QSqlQuery q(engine.ServerConnection);
    // Identity insert is switched on for tables with an identity column and switched off
    // afterwards even when the insert failed.
    if (table.HasIdentity) q.exec(QStringLiteral("SET IDENTITY_INSERT ") + target + QStringLiteral(" ON"));
    QSqlQuery insert(engine.ServerConnection);
    // Only an insert that prepares and runs advances the counter.
    if (insert.prepare(statement) && insert.exec()) {
        ++CRecoveryState::Instance()->ProgressCounter;
        engine.ReportProgressCounter();
    }
    if (table.HasIdentity) q.exec(QStringLiteral("SET IDENTITY_INSERT ") + target + QStringLiteral(" OFF"));
}

void FinishExportRecord(CSqlRecoveryTool& engine) {
    // A missing hook or a rejected row leaves the counter unchanged; no progress report is made
    // here.
    if (DecoderHooks().WriteExportRow && DecoderHooks().WriteExportRow(engine))
        ++CRecoveryState::Instance()->ProgressCounter;
}

namespace {

// Types whose NOT NULL placeholder in an INSERT is 0 rather than an empty string.
bool IsZeroWhenNotNull(uint8_t t) {
    switch (t) {
    case 36: case 48: case 52: case 56: case 58: case 59: case 60: case 61: case 62:
    case 104: case 106: case 108: case 122: case 127: case 189:
        return true;
    default:
        return false;
    }
}

}  // namespace

QString DecodeSparseRecordWith(CSqlRecoveryTool& engine, int64_t recordOffset, uint16_t fileId,
                               const ColumnValueCase& valueCase) {
    CRecoveryState* st = CRecoveryState::Instance();
    CTableInfo* table = engine.CurrentTable;
    if (!table || recordOffset < 0x2001) return QString();
    const mdf::PageView page = engine.PageSource.pageAt(fileId, recordOffset);
    const size_t inPage = static_cast<size_t>(recordOffset % mdf::kPageSize);
    const mdf::ByteSpan rec = page.bytes().from(inPage);
    const uint8_t status = rec.u8(0);
    // A refused status returns before the row lists are cleared, so the previous row's texts stay
    // in place.
    if (!SparseStatusAccepted(status)) return QString();
    engine.VarColumnFlags.clear();
    st->DisplayRowValues.clear();
    engine.ExportRowValues.clear();
    CSparseRecordLayout layout;
    if (!ParseSparseRecordLayout(rec, layout)) return QString();
    Q_EMIT engine.PeekAndPump();
    // Positions are rewritten in the catalogue entries: non-sparse variable columns get their
    // 1-based entry index, and every sparse column points at the sparse vector's entry, which is 0
    // when the record has none, making those columns not stored.
    for (CColumnInfo& c : table->Columns)
        if (!c.IsSparse && IsVariableLengthType(c.SystemTypeId)) c.PhysicalPosition = NormaliseVariablePosition(c.PhysicalPosition);
    for (const CVariableEntry& e : layout.Entries) engine.VarColumnFlags.append(e.Flags);
    for (CColumnInfo& c : table->Columns)
        if (c.IsSparse) c.PhysicalPosition = static_cast<uint16_t>(layout.SparseVectorIndex);

    const ValueOutput mode = CurrentValueOutput();
    CInsertBuilder insert;
    insert.Table = InsertTargetName(engine, *table);
    auto emitText = [&](const CColumnInfo& c, const QString& value) { EmitColumnText(mode, engine, insert, c, value); };
    const bool has2005 = st->CatalogLayout2005 != 0;
    int index = 0;
    const int count = static_cast<int>(table->Columns.size());
    for (const CColumnInfo& c : table->Columns) {
        ++index;
        const uint16_t p = c.PhysicalPosition;
        // Position 0: in insert mode a NULL is added only for status 0 and for columns that are
        // not column sets; other modes get a text naming the case.
        if (p == 0) {
            if (mode == ValueOutput::Insert) {
                if (status == 0 && !c.IsColumnSet) insert.Add(mdf::BracketQuote(c.Name) + QLatin1Char(','), QStringLiteral("NULL,"));
            } else {
                emitText(c, c.IsColumnSet ? QStringLiteral("Column_Set data")
                                          : (c.IsSparse ? QStringLiteral("NULL") : QStringLiteral("Formula Base Data")));
            }
            continue;
        }
        // The bitmap ordinal is NullBit on 2008-and-later 2005 catalogues, and on 2012 and later
        // RowsetOrdinal when NullBit exceeds 1024; other layouts keep ordinal 0.
        uint32_t ordinal = 0;
        if (has2005 && st->Layout2012Plus)
            ordinal = c.NullBit > 1024 ? c.RowsetOrdinal : c.NullBit;
        else if (has2005 && st->Layout2008Plus)
            ordinal = c.NullBit;
        CColumnValueRef ref;
        ref.Column = &c;
        ref.FileId = fileId;
        QString value;
        // Sparse columns skip the bitmap. In an INSERT a NULL column with StatusLow bit 0 set gets
        // 0 or an empty string by type; the display text carries a leading space, as in the
        // ordinary decoder.
        if (!c.IsSparse && layout.IsNull(ordinal)) {
            if (mode == ValueOutput::Insert)
                value = (c.StatusLow & 1) ? (IsZeroWhenNotNull(c.SystemTypeId) ? QStringLiteral("0") : QStringLiteral("''"))
                                          : QStringLiteral("NULL");
            else
                value = mode == ValueOutput::Display ? QStringLiteral(" NULL") : QStringLiteral("NULL");
        } else {
            Q_EMIT engine.PeekAndPump();
            const bool variable = IsVariableLengthType(c.SystemTypeId) || c.IsSparse;
            bool sparseNull = false;
            if (!variable) {
                // A fixed value is present when it lies in the fixed part and the column's Number
                // is within the record's count; its bytes run to the record end and
                // SharedValueCase cuts them to MaxLength.
                ref.Present = p < layout.FixedEnd && c.Number <= layout.ColumnCount;
                ref.Bytes = rec.from(p);
                ref.FileOffset = recordOffset + p;
            } else {
                // For a sparse column the vector entry is replaced by its value inside the vector,
                // found by RowsetOrdinal; a column missing from the vector reads NULL.
                ref.Present = p <= layout.Entries.size() && c.Number <= layout.ColumnCount;
                if (ref.Present) {
                    CVariableEntry e = layout.Entries[p - 1u];
                    if (c.IsSparse && !FindSparseValue(rec, layout, c.RowsetOrdinal, e)) sparseNull = true;
                    ref.Bytes = rec.sub(e.Start, e.Length);
                    ref.Flags = e.Flags;
                    ref.FileOffset = recordOffset + e.Start;
                }
            }
            if (sparseNull)
                value = QStringLiteral("NULL");
            else
                value = IsVariantClrXmlType(c.SystemTypeId) ? VariantClrXmlValue(engine, ref, mode, RecordDecoderKind::Sparse)
                                                    : (valueCase ? valueCase(engine, ref, mode) : QString());
        }
        emitText(c, value);
        // A stop after any column abandons the record: nothing is inserted or exported and an
        // empty string is returned.
        if (engine.StopRequested()) {
            Q_EMIT engine.THREAD_TERMINATED();
            return QString();
        }
        if (index < count) insert.Comma();
    }
    engine.VarColumnStarts.clear();
    engine.VarColumnEnds.clear();
    // The statement is built and returned in every mode but run on the server only in insert mode;
    // an export is finished through the WriteExportRow hook.
    const QString statement = insert.Statement();
    if (mode == ValueOutput::Insert)
        RunRecordInsert(engine, *table, statement);
    else if (mode == ValueOutput::Export)
        FinishExportRecord(engine);
    return statement;
}

int DecodeSparseRecord(CSqlRecoveryTool& engine, int64_t recordOffset, CTableInfo* table, uint16_t fileId) {
    (void)table;
    // Formats values through whatever ValueCase hook is installed at the time of the call; the
    // result is always 0.
    DecodeSparseRecordWith(engine, recordOffset, fileId, DecoderHooks().ValueCase);
    return 0;
}
