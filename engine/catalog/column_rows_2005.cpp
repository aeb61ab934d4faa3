// Column row of the 2005+ layout, record offsets:
//   0      status byte A          1      status byte B (must be 0)
//   2      end of the fixed part (45)
//   4..7   owning object id       8..9   number (0 for table columns)
//   10..11 column id              14     system type id
//   15..18 user type id           19..20 declared length (0xFFFF: max)
//   21     precision              22     scale
//   23..26 collation id           27..30 status word
//   31..32 in-row length          37..40 default object id
//   41..44 rule object id         49     variable-column count
//   51..52 end of the name        53..54 end of the identity values (count 2)
//   name from 55 with two variable columns, from 53 otherwise; the identity
//   values follow the name.
#include "column_rows_2005.h"

#include "allocation_units_2005.h"
#include "catalog_reader_2005.h"
#include "decimal_from_file.h"
#include "rowset_columns_2005.h"

#include <QHash>

namespace {

// Limit passed to RecordNameText for view column names; table columns and routine parameters pass
// INT64_MAX instead.
constexpr int kViewColumnNameLimit = 999;

// Walks the list in order and keeps only the first node seen for each object id, so a later node
// with a repeated id is never returned by a lookup.
template <class Node>
QHash<uint32_t, Node*> FirstByObjectId(CChain<Node>& list) {
    QHash<uint32_t, Node*> map;
    for (Node& n : list)
        if (!map.contains(n.ObjectId)) map.insert(n.ObjectId, &n);
    return map;
}

// The owners a column row can belong to, each the first of its list with the
// object id, as a walk of the lists in order finds them.
struct Owners {
    QHash<uint32_t, CTableInfo*> tables;
    QHash<uint32_t, CTableInfo*> droppedTables;
    QHash<uint32_t, CViewNode*> views;
    QHash<uint32_t, CFunctionNode*> functions;
    QHash<uint32_t, CProcedureNode*> procedures;
    QHash<uint32_t, CRuleNode*> rules;
    QHash<uint32_t, CDefaultNode*> defaults;

    // Tables are filled in one walk of TableList, so a dropped table (Kind DroppedTable) sits in
    // both maps. A live table earlier in the list with the same id wins in `tables`.
    explicit Owners(CSqlRecoveryTool& e)
        : views(FirstByObjectId(e.ViewList)), functions(FirstByObjectId(e.FunctionList)),
          procedures(FirstByObjectId(e.ProcedureList)), rules(FirstByObjectId(e.RuleList)),
          defaults(FirstByObjectId(e.DefaultList)) {
        for (CTableInfo& t : e.TableList) {
            if (!tables.contains(t.ObjectId)) tables.insert(t.ObjectId, &t);
            if (t.Kind == DroppedTable && !droppedTables.contains(t.ObjectId)) droppedTables.insert(t.ObjectId, &t);
        }
    }
};

// Byte offsets, within the record, of where the column name begins and ends.
struct NamePlace {
    int64_t start = 0;
    int64_t end = 0;
};

// With two variable columns the identity-values end offset at 53..54 comes first, so the name
// starts at 55, otherwise at 53. Example: byte 49 = 2 and u16(51) = 63 give a name from 55 to 63.
NamePlace NameOf(mdf::ByteSpan rec) {
    NamePlace p;
    p.end = rec.u16(51);
    p.start = rec.u8(49) == 2 ? 55 : 53;
    return p;
}

// Widths 2, 4 and 8 are read as signed, so bytes FF FF show as -1. Any other width, such as 1 for
// tinyint, prints unsigned: FF shows as 255.
QString SignedOrUnsignedText(mdf::ByteSpan rec, size_t at, size_t n) {
    switch (n) {
    case 2: return QString::number(int16_t(rec.uN(at, 2)));
    case 4: return QString::number(int32_t(rec.uN(at, 4)));
    case 8: return QString::number(int64_t(rec.uN(at, 8)));
    default: return QString::number(rec.uN(at, n));
    }
}

// For integer types n is the low byte of the in-row length, and the 3n bytes after the name hold a
// skipped value, then the increment, then the seed. Example: an int whose name ends at 70 has its
// increment at 74..77 and its seed at 78..81. Decimal and numeric carry a count byte and a value
// each, decoded from the file by ReadDecimalFromFile.
void ReadIdentityValues(CSqlRecoveryTool& engine, CTableInfo& table, CColumnInfo& c, mdf::ByteSpan rec,
                        int64_t recordFileOffset, uint16_t fileId, size_t after) {
    if (c.SystemTypeId != 106 && c.SystemTypeId != 108) {
        const size_t n = c.MaxInRowLength & 0xFF;
        if (n > 8) return;
        // Values that would lie past the page are not taken from beyond it.
        if (!rec.has(after, 3 * n)) return;
        c.IdentityIncrement = SignedOrUnsignedText(rec, after + n, n);
        c.IdentitySeed = SignedOrUnsignedText(rec, after + 2 * n, n);
        return;
    }
    const size_t p = after + 23;
    auto decimalAt = [&](size_t countAt, size_t valueAt) {
        uint8_t count = rec.u8(countAt);
        // An increment or seed whose count or bytes do not fit in the record yields empty text,
        // and ColumnTypeText2005 then drops the IDENTITY part.
        if (!rec.has(valueAt, count) || !rec.has(countAt, 1)) return QString();
        return ReadDecimalFromFile(engine, count, table, recordFileOffset + int64_t(valueAt), fileId);
    };
    c.IdentityIncrement = decimalAt(after + 20, p);
    c.IdentitySeed = decimalAt(p + 17, p + 20);
}

// Order matters here. The name and identity values must be set before ColumnTypeText2005 runs, and
// the bindings copy c.Name, so they come after it.
void TableColumn(CSqlRecoveryTool& engine, const Owners& owners, CTableInfo& table, mdf::ByteSpan rec,
                 int64_t recordFileOffset, uint16_t fileId) {
    CRecoveryState* st = CRecoveryState::Instance();
    CColumnInfo& c = CSqlRecoveryTool::InsertColumnOrdered(table, rec.u16(10));
    c.Number = rec.u16(8);
    c.ColumnId = rec.u16(10);
    c.SystemTypeId = rec.u8(14);
    c.UserTypeId = rec.u32(15);
    c.UserTypeIdLow = rec.u8(15);
    c.MaxLength = rec.u16(19);
    c.Precision = rec.u8(21);
    c.Scale = rec.u8(22);
    c.CollationId = rec.u32(23);
    c.StatusLow = rec.u8(27);
    c.MaxInRowLength = rec.u16(31);
    // money columns never keep an in-row length above 8.
    if (c.SystemTypeId == 60 && c.MaxInRowLength > 8) c.MaxInRowLength = 8;

    const uint32_t status = rec.u32(27);
    if (status & 0x8) c.IsRowGuidCol = 1;
    if (status & 0x10) c.IsComputed = 1;
    if (status & 0x20) {
        c.IsFilestream = 1;
        st->HasFilestream = 1;
    }
    if (status & 0x40) c.StatusBit40 = 1;
    // The column counts as placed when the high nibble of the low status byte is 9.
    if ((c.StatusLow & 0xF0) == 0x90) c.PositionResolved = 1;
    if (status & 0x1000000) {
        c.IsSparse = 1;
        table.HasSparseColumns = 1;
    }
    if (status & 0x2000000) c.IsColumnSet = 1;

    const NamePlace name = NameOf(rec);
    // A name end at or below this bound (54 with identity values, 52 without) means the row has no
    // name bytes, and Name is not set here.
    const int64_t emptyBelow = rec.u8(49) == 2 ? 54 : 52;
    if (name.end > emptyBelow) c.Name = RecordNameText(rec, name.start, name.end, INT64_MAX);

    // Two variable columns mark an identity column. Byte 29 is the third byte of the status word;
    // if it is nonzero, the table is flagged NOT FOR REPLICATION.
    if (rec.u8(49) == 2) {
        table.HasIdentity = 1;
        if (rec.u8(29) != 0) table.IdentityNotForReplication = 1;
        if (name.end >= name.start) ReadIdentityValues(engine, table, c, rec, recordFileOffset, fileId, size_t(name.end));
    }
    // Built only now, so the IDENTITY text can use the seed and increment just read.
    c.TypeText = ColumnTypeText2005(c);

    // Looks up the rule object id at 41 in the map of rules. When some rule has that id, this
    // table's display name and this column's name are recorded in that rule's bindings.
    if (CRuleNode* r = owners.rules.value(rec.u32(41), nullptr)) {
        CRuleBinding& b = r->Bindings.Append();
        b.TableName = table.DisplayName;
        b.ColumnName = c.Name;
    }
    if (CDefaultNode* d = owners.defaults.value(rec.u32(37), nullptr)) {
        CDefaultBinding& b = d->Bindings.Append();
        b.TableName = table.DisplayName;
        b.ColumnName = c.Name;
        b.DefaultObjectId = rec.u32(37);
        b.SchemaName = table.SchemaName;
    }
    // Counts every row handed here, whether live or carved.
    table.ColumnCount += 1;
}

// A column of a view or a parameter of a routine; false when no such owner.
bool OtherOwner(CSqlRecoveryTool& engine, const Owners& owners, uint32_t objectId, mdf::ByteSpan rec) {
    // Views are checked before functions, and functions before procedures, so an id found in
    // several lists goes only to the first. Only function parameters keep the status word.
    const NamePlace name = NameOf(rec);
    if (owners.views.contains(objectId)) {
        CViewColumnNode& v = engine.ViewColumnList.Append();
        v.ObjectId = objectId;
        v.ColumnId = rec.u16(10);
        v.Name = RecordNameText(rec, name.start, name.end, kViewColumnNameLimit);
        return true;
    }
    if (owners.functions.contains(objectId)) {
        CFunctionParameterNode& f = engine.FunctionParameterList.Append();
        f.ObjectId = objectId;
        f.ColumnId = rec.u16(10);
        f.Status = rec.u32(27);
        f.Name = RecordNameText(rec, name.start, name.end, INT64_MAX);
        return true;
    }
    if (owners.procedures.contains(objectId)) {
        CProcedureParameterNode& p = engine.ProcedureParameterList.Append();
        p.ObjectId = objectId;
        p.ColumnId = rec.u16(10);
        p.Name = RecordNameText(rec, name.start, name.end, INT64_MAX);
        return true;
    }
    return false;
}

// A carved row becomes a table column only for a dropped table, and only when its variable-column
// count is at most 5. Unlike live rows, its fixed-part end byte is not checked.
void CarvedColumnRow(CSqlRecoveryTool& engine, const Owners& owners, mdf::ByteSpan rec, int64_t fileOffset,
                     uint16_t fileId) {
    const uint32_t objectId = rec.u32(4);
    CTableInfo* t = owners.droppedTables.value(objectId, nullptr);
    if (t && rec.u8(49) <= 5) {
        TableColumn(engine, owners, *t, rec, fileOffset, fileId);
        return;
    }
    OtherOwner(engine, owners, objectId, rec);
}

// The max form applies only to the 2005 catalogue layout with declared length 0xFFFF. When
// IsVersion2000 is set, half the in-row length is printed instead. Otherwise the in-row length is
// printed, halved for nvarchar: an in-row length of 100 gives nvarchar(50).
QString VariableTypeText(const CColumnInfo& c, const char* name, bool halfLength) {
    CRecoveryState* st = CRecoveryState::Instance();
    const int l = c.MaxInRowLength;
    if (st->CatalogLayout2005 && c.MaxLength == 0xFFFF) {
        if (st->IsVersion2000) return QString("%1(%2)").arg(name).arg(l / 2);
        return QString("%1(max)").arg(name);
    }
    return QString("%1(%2)").arg(name).arg(halfLength ? l / 2 : l);
}

}  // namespace

// Only the integer types and decimal/numeric include the IDENTITY text. Nullability comes from bit
// 0 of StatusLow. Example: nchar with in-row length 20, bit 0 clear, gives "nchar(10) ,NULL".
QString ColumnTypeText2005(const CColumnInfo& c) {
    const QString identity = (!c.IdentitySeed.isEmpty() && !c.IdentityIncrement.isEmpty())
                                 ? " IDENTITY(" + c.IdentitySeed + " ," + c.IdentityIncrement + " )"
                                 : QString();
    const QString sparse = c.IsSparse ? QStringLiteral(" ,Sparse") : QString();
    const bool notNull = c.StatusLow & 1;
    const QString nullability = notNull ? QStringLiteral(" ,NOT NULL") : QStringLiteral(" ,NULL");
    const QString l = QString::number(c.MaxInRowLength);
    const QString s = QString::number(c.Scale);
    QString t;
    switch (c.SystemTypeId) {
    case 34: t = "image" + nullability; break;
    case 35: t = "text" + sparse + nullability; break;
    case 36: t = "uniqueidentifier" + sparse + (c.IsRowGuidCol ? " ROWGUIDCOL" : "") + nullability; break;
    case 40: t = "date" + sparse + nullability; break;
    // time writes ",NOT NULL" without the leading space that the other types have.
    case 41: t = "time(" + s + ")" + sparse + (notNull ? ",NOT NULL" : " ,NULL"); break;
    case 42: t = "datetime2(" + s + ")" + sparse + nullability; break;
    case 43: t = "datetimeoffset(" + s + ")" + sparse + nullability; break;
    case 48: t = "tinyint" + identity + sparse + nullability; break;
    case 52: t = "smallint" + identity + sparse + nullability; break;
    case 56: t = "int" + identity + sparse + nullability; break;
    case 58: t = "smalldatetime" + sparse + nullability; break;
    case 59: t = "real" + sparse + nullability; break;
    case 60: t = "money" + sparse + nullability; break;
    case 61: t = "datetime" + sparse + nullability; break;
    case 62: t = "float" + sparse + nullability; break;
    case 98: t = "sql_variant" + sparse + nullability; break;
    case 99: t = "ntext" + sparse + nullability; break;
    case 104: t = "bit" + sparse + nullability; break;
    case 106:
    case 108:
        t = QString(c.SystemTypeId == 106 ? "decimal(" : "numeric(") + QString::number(c.Precision) + "," + s + ")" +
            identity + sparse + nullability;
        break;
    case 122: t = "smallmoney" + sparse + nullability; break;
    case 127: t = "bigint" + identity + sparse + nullability; break;
    case 165: t = VariableTypeText(c, "varbinary", false) + sparse + nullability; break;
    case 167: t = VariableTypeText(c, "varchar", false) + sparse + nullability; break;
    case 173: t = "binary(" + l + ")" + sparse + nullability; break;
    case 175: t = "char(" + l + ")" + sparse + nullability; break;
    case 189: t = "timestamp" + nullability; break;
    case 231: t = VariableTypeText(c, "nvarchar", true) + sparse + nullability; break;
    case 239: t = "nchar(" + QString::number(c.MaxInRowLength / 2) + ")" + sparse + nullability; break;
    case 240:
        // The low byte of the user type id selects the CLR type name. Any other value leaves only
        // the nullability text.
        switch (c.UserTypeIdLow) {
        case 128: t = "HIERARCHYID" + sparse + nullability; break;
        case 129:
        case 131: t = "GEOMETRY" + nullability; break;
        case 130: t = "GEOGRAPHY" + nullability; break;
        default: t = nullability; break;
        }
        break;
    case 241:
        // A column-set xml column shows the COLUMN_SET clause in place of its nullability.
        t = "xml" + sparse + (c.IsColumnSet ? QStringLiteral(" ,COLUMN_SET FOR ALL_SPARSE_COLUMNS") : nullability);
        break;
    default: break;
    }
    // An unknown system type gives an empty type text, but a computed column still gets the
    // prefix.
    if (c.IsComputed) t.prepend("Computed, ");
    return t;
}

void ReadDeletedColumnRow2005(CSqlRecoveryTool& engine, mdf::ByteSpan record, int64_t fileOffset, uint16_t fileId) {
    // A fresh Owners is built for every carved row, so all six lists are scanned again on each
    // call.
    CarvedColumnRow(engine, Owners(engine), record, fileOffset, fileId);
}

// Owners is built once before the walk. The tables and routines it maps are those present when the
// walk starts.
void ReadColumns2005(CSqlRecoveryTool& engine) {
    CRecoveryState* st = CRecoveryState::Instance();
    const Owners owners(engine);
    bool completed = WalkSystemPages(engine, engine.ColumnRowPages, true, [&](const CSystemPage& page) {
        for (uint16_t slot : page.Slots) {
            mdf::ByteSpan rec = page.Record(slot);
            if (rec.empty()) continue;
            const uint8_t a = rec.u8(0);
            // Skips slots whose first status byte, with bit 0x20 masked off, is 0x1C, slots whose
            // first status byte is 0x10, and slots with a nonzero second status byte. Only rows
            // whose fixed part ends at 45 are decoded.
            if ((a & 0xDF) == 0x1C || a == 0x10 || rec.u8(1) != 0) continue;
            if (rec.u8(2) == 45) {
                const uint32_t objectId = rec.u32(4);
                if (CTableInfo* t = owners.tables.value(objectId, nullptr)) {
                    TableColumn(engine, owners, *t, rec, page.FileOffset(slot), page.Ref.FileId);
                } else {
                    OtherOwner(engine, owners, objectId, rec);
                }
            }
            // Progress advances once for each non-empty slot that passes the status checks,
            // whether or not its row was decoded.
            st->ProgressCounter.fetch_add(1);
            engine.ReportProgressCounter();
        }
        if (st->IncludeDeletedRecords) {
            for (int16_t offset : CarveDeletedRecords(engine, page)) {
                CarvedColumnRow(engine, owners, page.Record(uint16_t(offset)), page.FileOffset(uint16_t(offset)),
                                page.Ref.FileId);
                if (StopCheck(engine)) return false;
            }
        }
        return true;
    });
    // When the stop check ends the walk early, ColumnRowPages is kept and none of the later passes
    // run.
    if (!completed) return;
    engine.ColumnRowPages.clear();
    ReadAllocationUnits2005(engine);
    ReadRowsets2005(engine);
    ReadRowsetColumns2005(engine);
    // Column positions are read only for layouts before 2008.
    if (!st->Layout2008Plus) ReadColumnPositions2005(engine);
    // Duplicates are removed last, after every pass has added its tables and columns.
    engine.RemoveDuplicateTables();
    engine.RemoveDuplicateColumns();
}
