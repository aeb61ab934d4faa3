// Column rows of the 7.0/2000 catalogue (syscolumns).
//
// Column row, offsets from the record start (little-endian). The fixed part is
// 46 bytes (byte 2 = 0x2E) or, in older files, 38 bytes (byte 2 = 0x26); the
// fields from offset 8 are read as one block of 48 or 39 bytes into a cleared
// buffer, so in the short layout everything from offset 47 reads as 0.
//   4   4  id of the table
//   8   4  xtype, status, xusertype low byte, one more byte (TypeWord2000)
//   12  2  length       14 1 prec      15 1 scale     16 2 colid
//   18  2  xoffset: fixed-part offset, or ~index among the variable columns
//   20  1  bitpos       22 2 colstat   24 4 cdefault  28 4 domain (rule)
//   34  2  number       38 4 collationid (46-byte layout)
//   46 / 38  column count of the record, then the null bitmap, the variable
//            column count and the variable end offsets; the first variable
//            column is the name, the second (identity columns) the seed and
//            increment.
#include "column_rows_2000.h"

#include "catalog_reader_2000.h"
#include "index_rows_2000.h"
#include "sql_recovery_tool.h"
#include "io/text_util.h"
#include "values/decimal_digits.h"

#include "carving.h"

using namespace mdf;
using namespace catalog2000;

namespace {

constexpr uint8_t kLongLayout = 46;
constexpr uint8_t kShortLayout = 38;
constexpr uint16_t kMaxColumnId = 800;
constexpr size_t kFixedBlockSize = 56;

// The row's bytes 0..55 as the reader sees them: the header and id as they
// stand, then the block read from offset 8 (48 or 39 bytes), zeros after it.
struct FixedBlock {
    uint8_t bytes[kFixedBlockSize] = {0};
    ByteSpan span() const { return ByteSpan(bytes, kFixedBlockSize); }
};

FixedBlock ReadFixedBlock(ByteSpan rec, bool longLayout) {
    FixedBlock b;
    rec.copyTo(0, 8, b.bytes);
    rec.copyTo(8, longLayout ? 48 : 39, b.bytes + 8);
    return b;
}

bool PassesRowChecks(ByteSpan fx) {
    const uint16_t count = fx.u16(46);
    if (count > 30) return false;
    if (count >= 17 && count <= 24 && fx.u16(51) > 20) return false;
    return fx.u16(16) <= kMaxColumnId;
}

QString IntegerText(ByteSpan rec, size_t offset, uint16_t length) {
    const uint64_t raw = rec.uN(offset, length);
    switch (length) {
    case 2: return QString::number(int16_t(raw));
    case 4: return QString::number(int32_t(raw));
    case 8: return QString::number(int64_t(raw));
    default: return QString::number(raw);
    }
}

// A decimal identity value at a record offset: its storage length (sign byte
// included) is at most 17; anything longer is not a decimal and gives no text.
QString DecimalText(ByteSpan rec, size_t offset, uint8_t length, uint8_t precision, uint8_t scale) {
    if (length == 0 || length > 17) return QString();
    uint8_t buf[17] = {0};
    rec.copyTo(offset, length, buf);
    return DecimalMantissaToText(buf, length, precision, scale);
}

// Steps 3 to 7 of a column row, shared by live and deleted rows: false when
// the row fails its checks and adds nothing.
bool AddColumnRow(CSqlRecoveryTool& engine, CTableInfo& table, ByteSpan rec, bool longLayout) {
    const FixedBlock block = ReadFixedBlock(rec, longLayout);
    const ByteSpan fx = block.span();
    if (!PassesRowChecks(fx)) return false;

    // Where the name and its end offset lie depends on the width of the null bitmap.
    size_t varCountAt, endAt, nameStart;
    bool endIsOneByte = false;
    if (longLayout) {
        const bool wide = fx.u8(46) == 28;
        varCountAt = wide ? 52 : 51;
        endAt = wide ? 54 : 53;
        nameStart = wide ? 56 : 55;
    } else {
        const bool narrow = fx.u8(38) == 19;
        varCountAt = 43;
        endAt = narrow ? 45 : 46;
        endIsOneByte = !narrow;
        nameStart = narrow ? 47 : 48;
    }
    const uint8_t statusLow4 = fx.u8(22) & 0x0F;
    if (statusLow4 & 1) nameStart += 2;
    const size_t nameEnd = endIsOneByte ? rec.u8(endAt) : rec.u16(endAt);
    // A name that ends before it starts or outside the page cannot be placed:
    // the row is dropped rather than given a name from the wrong bytes.
    if (nameEnd < nameStart || nameEnd > rec.size()) return false;
    const uint16_t varCount = rec.u16(varCountAt);

    CColumnInfo& c = CSqlRecoveryTool::InsertColumnOrdered(table, fx.u16(16));
    c.TypeWord2000 = fx.u32(8);
    c.SystemTypeId = fx.u8(8);
    c.StatusLow = fx.u8(9);
    c.UserTypeIdLow = fx.u8(10);
    c.MaxInRowLength = fx.u16(12);
    if (c.SystemTypeId == 60 && c.MaxInRowLength > 8) c.MaxInRowLength = 8;
    c.Precision = fx.u8(14);
    c.Scale = fx.u8(15);
    c.ColumnId = fx.u16(16);
    c.PhysicalPosition = fx.u16(18);
    c.BitIndex = fx.u8(20);
    c.ColumnStatusLow = statusLow4;
    if (fx.u16(22) == 2) c.IsRowGuidCol = 1;
    c.Number = fx.u16(34);
    c.CollationId = fx.u32(38);
    c.Name = Utf16BytesToText(rec.sub(nameStart, nameEnd - nameStart));

    if (varCount == 2) {
        table.HasIdentity = 1;
        if (fx.u8(22) == 9) table.IdentityNotForReplication = 1;
        const size_t p = nameEnd;
        if (c.SystemTypeId == 106 || c.SystemTypeId == 108) {
            const uint8_t incLen = longLayout ? rec.u8(p + 20) : 17;
            const uint8_t seedLen = longLayout ? rec.u8(p + 40) : 17;
            c.IdentityIncrement = DecimalText(rec, p + 23, incLen, c.Precision, c.Scale);
            c.IdentitySeed = DecimalText(rec, p + 43, seedLen, c.Precision, c.Scale);
        } else if (c.MaxInRowLength >= 1 && c.MaxInRowLength <= 8) {
            const uint16_t l = c.MaxInRowLength;
            c.IdentityIncrement = IntegerText(rec, p + l, l);
            c.IdentitySeed = IntegerText(rec, p + 2 * size_t(l), l);
        }
    }
    c.TypeText = ColumnTypeText2000(c.SystemTypeId, c.StatusLow, c.IdentitySeed, c.IdentityIncrement, c.Precision,
                                    c.Scale, c.MaxInRowLength, c.MaxLength, c.IsRowGuidCol);

    const uint32_t ruleId = fx.u32(28);
    if (ruleId != 0) {
        for (CRuleNode& r : engine.RuleList) {
            if (r.ObjectId != ruleId) continue;
            CRuleBinding& b = r.Bindings.Append();
            b.TableName = table.DisplayName;
            b.ColumnName = c.Name;
            break;
        }
    }
    const uint32_t defaultId = fx.u32(24);
    if (defaultId != 0) {
        for (CDefaultNode& d : engine.DefaultList) {
            if (d.ObjectId != defaultId) continue;
            CDefaultBinding& b = d.Bindings.Append();
            b.TableName = table.DisplayName;
            b.ColumnName = c.Name;
            b.DefaultObjectId = defaultId;
            b.SchemaName = table.SchemaName;
            break;
        }
    }
    table.ColumnCount += 1;
    return true;
}

CTableInfo* FindTable(CSqlRecoveryTool& engine, uint32_t objectId, bool droppedOnly) {
    for (CTableInfo& t : engine.TableList)
        if (t.ObjectId == objectId && (!droppedOnly || t.Kind == DroppedTable)) return &t;
    return nullptr;
}

}  // namespace

QString ColumnTypeText2000(uint8_t systemTypeId, uint8_t statusLow, const QString& identitySeed,
                           const QString& identityIncrement, uint8_t precision, uint8_t scale,
                           uint16_t maxInRowLength, uint16_t /*maxLength*/, uint8_t isRowGuidCol) {
    const QString identity = (!identitySeed.isEmpty() && !identityIncrement.isEmpty())
                                 ? QStringLiteral(" IDENTITY(") + identitySeed + QStringLiteral(" ,") +
                                       identityIncrement + QStringLiteral(" )")
                                 : QString();
    const QString len = QString::number(int(maxInRowLength));
    const QString halfLen = QString::number(int((maxInRowLength >> 1) & 0x7FFF));
    const QString precScale = QStringLiteral("(") + QString::number(int(precision)) + QStringLiteral(",") +
                              QString::number(int(scale)) + QStringLiteral(")");
    QString t;
    switch (systemTypeId) {
    case 34: t = QStringLiteral("image"); break;
    case 35: t = QStringLiteral("text"); break;
    case 36:
        t = QStringLiteral("uniqueidentifier");
        if (isRowGuidCol) t += QStringLiteral(" ROWGUIDCOL");
        break;
    case 40: t = QStringLiteral("date"); break;
    case 41: t = QStringLiteral("time"); break;
    case 42: t = QStringLiteral("datetime2"); break;
    case 43: t = QStringLiteral("datetimeoffset"); break;
    case 48: t = QStringLiteral("tinyint") + identity; break;
    case 52: t = QStringLiteral("smallint") + identity; break;
    case 56: t = QStringLiteral("int") + identity; break;
    case 58: t = QStringLiteral("smalldatetime"); break;
    case 59: t = QStringLiteral("real"); break;
    case 60: t = QStringLiteral("money"); break;
    case 61: t = QStringLiteral("datetime"); break;
    case 62: t = QStringLiteral("float"); break;
    case 98: t = QStringLiteral("sql_variant"); break;
    case 99: t = QStringLiteral("ntext"); break;
    case 104: t = QStringLiteral("bit"); break;
    case 106: t = QStringLiteral("decimal") + precScale + identity; break;
    case 108: t = QStringLiteral("numeric") + precScale + identity; break;
    case 122: t = QStringLiteral("smallmoney"); break;
    case 127: t = QStringLiteral("bigint") + identity; break;
    case 165: t = QStringLiteral("varbinary(") + len + QStringLiteral(")"); break;
    case 167: t = QStringLiteral("varchar(") + len + QStringLiteral(")"); break;
    case 173: t = QStringLiteral("binary(") + len + QStringLiteral(")"); break;
    case 175: t = QStringLiteral("char(") + len + QStringLiteral(")"); break;
    case 189: t = QStringLiteral("timestamp"); break;
    case 231: t = QStringLiteral("nvarchar(") + halfLen + QStringLiteral(")"); break;
    case 239: t = QStringLiteral("nchar(") + halfLen + QStringLiteral(")"); break;
    case 241: t = QStringLiteral("xml"); break;
    default: break;
    }
    t += (statusLow & 1) ? QStringLiteral(" ,NOT NULL") : QStringLiteral(" ,NULL");
    return t;
}

void AddDeletedColumn2000(CSqlRecoveryTool& engine, ByteSpan page, int recordOffset, uint16_t /*fileId*/) {
    if (recordOffset < kPageHeaderSize || recordOffset >= kPageSize) return;
    ByteSpan rec = page.from(size_t(recordOffset));
    const bool longLayout = rec.u8(2) == kLongLayout;
    CTableInfo* table = FindTable(engine, rec.u32(4), true);
    if (!table) return;
    AddColumnRow(engine, *table, rec, longLayout);
}

void ReadColumns2000(CSqlRecoveryTool& engine) {
    CRecoveryState* st = CRecoveryState::Instance();
    st->ProgressCounter = 0;
    engine.ReportProgressCounter();
    engine.ProgressAndWait(1, int(engine.ColumnRowPages.size()));
    for (const CPageRef& ref : engine.ColumnRowPages) {
        SystemPage page = PrepareSystemPage(engine, ref);
        if (page.opened) {
            for (uint16_t slot : page.slots) {
                ByteSpan rec = page.record(slot);
                const uint8_t layout = rec.u8(2);
                if (!rec.empty() && !IsGhostStatus(rec.u8(0)) && (layout == kLongLayout || layout == kShortLayout)) {
                    if (CTableInfo* table = FindTable(engine, rec.u32(4), false))
                        AddColumnRow(engine, *table, rec, layout == kLongLayout);
                    st->ProgressCounter += 1;
                    engine.ReportProgressCounter();
                }
                if (engine.StopRequested()) {
                    Q_EMIT engine.THREAD_TERMINATED();
                    return;
                }
            }
            if (st->IncludeDeletedRecords) {
                engine.DeletedRecordOffsets.clear();
                FindDeletedRecords(engine, page.view, page.slots, ref.Offset);
                const QList<int16_t> offsets = engine.DeletedRecordOffsets;
                for (int16_t off : offsets) {
                    AddDeletedColumn2000(engine, page.bytes(), int(uint16_t(off)), ref.FileId);
                    if (engine.StopRequested()) {
                        Q_EMIT engine.THREAD_TERMINATED();
                        return;
                    }
                }
            }
        }
        if (engine.StopRequested()) {
            Q_EMIT engine.THREAD_TERMINATED();
            return;
        }
        engine.ProgressAndWait(2, 0);
    }
    engine.ProgressAndWait(3, 0);
    engine.ColumnRowPages.clear();
    ReadIndexRows2000(engine);
    engine.RemoveDuplicateTables();
    engine.RemoveDuplicateColumns();
}
