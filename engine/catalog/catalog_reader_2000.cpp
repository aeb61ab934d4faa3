// Object rows of the 7.0/2000 catalogue (sysobjects).
//
// Object row, offsets from the record start (little-endian):
//   0   1  status byte A (ghost rows skipped)
//   2   1  low byte of the fixed-part length: always 42 for these rows
//   4   4  id
//   8   2  xtype: two ASCII characters ("U ", "P ", "TR" ...)
//   16  4  status; byte 17 = bits 8..15, byte 19 = bits 24..31
//   28  4  parent_obj
//   42  2  column count; its high four bits move the name's end offset
//   48/50  end offset of the name (first variable column)
//   50/52  name, UTF-16LE
#include "catalog_reader_2000.h"

#include "column_rows_2000.h"
#include "sql_recovery_tool.h"
#include "io/text_util.h"

#include "carving.h"
#include "data_files.h"
#include "page_pass.h"

#include <cstdio>

using namespace mdf;

namespace catalog2000 {

namespace {

// ReadCatalog2000 skips any object row whose byte 2 is not this value.
constexpr uint8_t kObjectRowFixedLength = 42;
constexpr int kRowObjectId = 4;
constexpr int kRowTypeCode = 8;
constexpr int kRowStatus = 16;
constexpr int kRowParent = 28;

// The comparison ignores case, and it excludes the name from both the live table list and the
// carved dropped-table list.
bool IsReservedTableName(const QString& name) {
    return QString::compare(name, QStringLiteral("dtproperties"), Qt::CaseInsensitive) == 0;
}

// The size text of the log line: megabytes up to 900, gigabytes above.
QString SizeText(int64_t totalPages) {
    // The division truncates to whole megabytes. For example, 1562 MB is over 900 and prints as
    // 1562/1024 = "1.53 GB", while 900 MB prints as "900 MB".
    int64_t mb = totalPages * kPageSize / 1048576;
    char buf[64];
    if (mb > 900)
        std::snprintf(buf, sizeof buf, "%2.2f GB", double(float(mb) * 0.0009765625f));
    else
        std::snprintf(buf, sizeof buf, "%d MB", int(mb));
    return QString::fromLatin1(buf);
}

}  // namespace

// An offset inside the page header or past the page gives an empty span. Otherwise the record runs
// to the end of the page, and its real bounds come from its own fields.
ByteSpan SystemPage::record(uint16_t slotOffset) const {
    if (slotOffset < kPageHeaderSize || slotOffset >= kPageSize) return ByteSpan();
    return bytes().from(slotOffset);
}

// TornBits are cleared first, so a page that cannot be opened leaves zeros rather than the
// previous page's bytes. The page is marked opened only when the offset is non-negative and its
// file could be opened, and callers must test that flag.
SystemPage PrepareSystemPage(CSqlRecoveryTool& engine, const CPageRef& ref) {
    SystemPage p;
    CRecoveryState* st = CRecoveryState::Instance();
    for (uint8_t& b : st->TornBits) b = 0;
    if (ref.Offset < 0 || !engine.EnsureFileOpen(ref.FileId)) return p;
    p.opened = true;
    p.view = engine.PageSource.pageAt(ref.FileId, ref.Offset);
    ByteSpan b = p.view.bytes();
    for (int i = 0; i < 4; ++i) st->TornBits[i] = b.u8(size_t(kOffTornBits + i));
    p.slots = p.view.slots();
    return p;
}

// The high four bits of byte 42 pick the layout. For example, 0x1A is shifted, so the end offset
// is read at 50 and the name starts at 52. The function returns false when those two bytes are
// missing or the end lies before the start or past the record. An end equal to the start gives an
// empty name.
bool ReadObjectRowName(ByteSpan record, QString& name) {
    const bool shifted = (record.u8(42) >> 4) != 0;
    const size_t endAt = shifted ? 50 : 48;
    const size_t start = shifted ? 52 : 50;
    if (!record.has(endAt, 2)) return false;
    const size_t end = record.u16(endAt);
    if (end < start || end > record.size()) return false;
    name = Utf16BytesToText(record.sub(start, end - start));
    return true;
}

// Only 'U ' rows become tables. A carved row is dropped when its object id matches any listed
// table, including dropped tables added from earlier carved copies, or when its name equals a
// table's DisplayName, ignoring case.
void AddDroppedTable2000(CSqlRecoveryTool& engine, ByteSpan page, int recordOffset) {
    if (recordOffset < kPageHeaderSize || recordOffset >= kPageSize) return;
    ByteSpan rec = page.from(size_t(recordOffset));
    const uint32_t objectId = rec.u32(kRowObjectId);
    if (rec.u16(kRowTypeCode) != TypeCode('U', ' ')) return;
    QString name;
    if (!ReadObjectRowName(rec, name) || IsReservedTableName(name)) return;
    for (const CTableInfo& t : engine.TableList)
        if (t.ObjectId == objectId || QString::compare(t.DisplayName, name, Qt::CaseInsensitive) == 0) return;
    CTableInfo& t = engine.AppendTable();
    t.Kind = DroppedTable;
    t.SchemaName = QStringLiteral("dbo");
    t.SchemaId = 1;
    t.ObjectId = objectId;
    t.ColumnCount = 0;
    // Every dropped table is placed under dbo with schema id 1, and its names carry the "_delete"
    // and "(delete)" suffixes.
    t.BracketedName = QStringLiteral("[dbo].[") + name + QStringLiteral("_delete]");
    t.DisplayName = name + QStringLiteral("(delete)");
    CRecoveryState::Instance()->ObjectCounters[CounterTables] += 1;
}

}  // namespace catalog2000

using namespace catalog2000;

// The function returns 1 once any system-table row or any accepted object row was seen, and 0
// otherwise. A stop request returns the value reached so far, while a failed page scan returns 0
// without emitting THREAD_TERMINATED.
int CSqlRecoveryTool::ReadCatalog2000() {
    CRecoveryState* st = CRecoveryState::Instance();
    CollectDatabaseFiles(*this);
    if (StopRequested()) {
        Q_EMIT THREAD_TERMINATED();
        return 0;
    }
    TotalPageCount = 0;
    // Partial pages at a file's end are dropped by the integer division. ReadMapPageChain uses
    // this total as the longest chain it accepts.
    for (const CDbFileInfo& f : DataFiles) TotalPageCount += int64_t(f.FileSize / uint64_t(kPageSize));
    Log(QStringLiteral("Detected database size : ") + SizeText(TotalPageCount), 1);
    Log(QString(), 1);

    if (ScanPages2000(*this) == 0) return 0;
    if (StopRequested()) {
        Q_EMIT THREAD_TERMINATED();
        return 0;
    }

    Log(QStringLiteral("Reading System Structures.... "), 1);
    // The loop resets every counter from CounterTables through CounterForeignKeys, so it relies on
    // their enum order.
    for (int c = CounterTables; c <= CounterForeignKeys; ++c) st->ObjectCounters[c] = 0;

    int found = 0;
    // Each pass follows the same sequence: ProgressAndWait(1, page count) before the loop, (2, 0)
    // after each page and (3, 0) at the end.
    ProgressAndWait(1, int(ObjectRowPages.size()));
    st->ProgressCounter = 0;
    ReportProgressCounter();
    for (const CPageRef& ref : ObjectRowPages) {
        SystemPage page = PrepareSystemPage(*this, ref);
        if (page.opened) {
            for (uint16_t slot : page.slots) {
                if (StopRequested()) {
                    Q_EMIT THREAD_TERMINATED();
                    return found;
                }
                ByteSpan rec = page.record(slot);
                // The loop skips empty records, ghosts and rows whose fixed part is not 42 bytes.
                if (rec.empty() || IsGhostStatus(rec.u8(0)) || rec.u8(2) != kObjectRowFixedLength) continue;
                const uint32_t objectId = rec.u32(kRowObjectId);
                const uint16_t type = rec.u16(kRowTypeCode);
                const uint32_t status = rec.u32(kRowStatus);
                const uint8_t status17 = rec.u8(17);
                const uint8_t status19 = rec.u8(19);
                const uint32_t parent = rec.u32(kRowParent);
                QString name;
                // A row whose name runs outside its page is not trusted for anything
                // but the progress count.
                const bool named = ReadObjectRowName(rec, name);
                // This test comes before the name check, so a system-table row sets found even
                // when its name cannot be read. Unnamed rows of other types fall into the empty
                // branch and only count toward progress.
                if (type == TypeCode('S', ' ')) {
                    found = 1;
                } else if (!named) {
                } else if (type == TypeCode('U', ' ')) {
                    if (!IsReservedTableName(name)) {
                        CTableInfo& t = AppendTable();
                        t.ObjectId = objectId;
                        t.DisplayName = name;
                        t.ColumnCount = 0;
                        st->ObjectCounters[CounterTables] += 1;
                        found = 1;
                    }
                } else if (type == TypeCode('P', ' ')) {
                    CProcedureNode& n = ProcedureList.Append();
                    n.Name = name;
                    n.ObjectId = objectId;
                    st->ObjectCounters[CounterProcedures] += 1;
                    found = 1;
                } else if (type == TypeCode('F', 'N') || type == TypeCode('I', 'F') || type == TypeCode('T', 'F')) {
                    CFunctionNode& n = FunctionList.Append();
                    n.Name = name;
                    n.ObjectId = objectId;
                    st->ObjectCounters[CounterFunctions] += 1;
                    found = 1;
                } else if (type == TypeCode('D', ' ')) {
                    CDefaultNode& n = DefaultList.Append();
                    n.Name = name;
                    n.ObjectId = objectId;
                    n.ParentObjectId = parent;
                    // Only the low 16 bits of the status word are kept.
                    n.StatusWord = uint16_t(status & 0xFFFF);
                    st->ObjectCounters[CounterDefaults] += 1;
                    found = 1;
                } else if (type == TypeCode('R', ' ')) {
                    CRuleNode& n = RuleList.Append();
                    n.Name = name;
                    n.ObjectId = objectId;
                    st->ObjectCounters[CounterRules] += 1;
                    found = 1;
                } else if (type == TypeCode('V', ' ')) {
                    // Bit 31 marks the server's own views (the INFORMATION_SCHEMA ones).
                    if (status19 < 0x80) {
                        CViewNode& n = ViewList.Append();
                        n.Name = name;
                        n.ObjectId = objectId;
                        st->ObjectCounters[CounterViews] += 1;
                        found = 1;
                    }
                } else if (type == TypeCode('T', 'R')) {
                    CTriggerNode& n = TriggerList.Append();
                    n.Name = name;
                    n.ObjectId = objectId;
                    // Triggers keep byte 19 (status bits 24..31), while foreign keys and check
                    // constraints keep byte 17.
                    n.StatusByte = status19;
                    st->ObjectCounters[CounterTriggers] += 1;
                    found = 1;
                } else if (type == TypeCode('F', ' ')) {
                    CForeignKeyInfo2000 fk;
                    fk.Name = name;
                    fk.ObjectId = objectId;
                    fk.StatusByte = status17;
                    fk.ParentObjectId = parent;
                    fk.Status = status;
                    ForeignKeyList2000.append(fk);
                    st->ObjectCounters[CounterForeignKeys] += 1;
                    found = 1;
                } else if (type == TypeCode('C', ' ')) {
                    CCheckConstraintInfo ck;
                    ck.Name = name;
                    ck.ObjectId = objectId;
                    ck.ParentObjectId = parent;
                    ck.StatusByte = status17;
                    CheckConstraintList.append(ck);
                    found = 1;
                }
                // Every row that passed the first filter counts toward progress, including unnamed
                // rows and rows of unknown types.
                st->ProgressCounter += 1;
                ReportProgressCounter();
            }
        }
        if (StopRequested()) {
            Q_EMIT THREAD_TERMINATED();
            return found;
        }
        ProgressAndWait(2, 0);
    }
    ProgressAndWait(3, 0);

    // The carving pass opens each object-row page again; here progress is counted per page, not
    // per row.
    if (st->IncludeDeletedRecords) {
        st->ProgressCounter = 0;
        ReportProgressCounter();
        ProgressAndWait(1, int(ObjectRowPages.size()));
        for (const CPageRef& ref : ObjectRowPages) {
            SystemPage page = PrepareSystemPage(*this, ref);
            if (page.opened) {
                // FindDeletedRecords only appends, so the list is emptied for each page or it
                // would carry earlier pages' offsets.
                DeletedRecordOffsets.clear();
                FindDeletedRecords(*this, page.view, page.slots, ref.Offset);
                // The loop walks a copy, so it does not depend on the member list staying
                // unchanged while AddDroppedTable2000 runs.
                const QList<int16_t> offsets = DeletedRecordOffsets;
                for (int16_t off : offsets) {
                    // The uint16_t cast turns the stored int16 back into an unsigned page offset
                    // for AddDroppedTable2000's range check.
                    AddDroppedTable2000(*this, page.bytes(), int(uint16_t(off)));
                    if (StopRequested()) {
                        Q_EMIT THREAD_TERMINATED();
                        return found;
                    }
                }
            }
            if (StopRequested()) {
                Q_EMIT THREAD_TERMINATED();
                return found;
            }
            ProgressAndWait(2, 0);
            st->ProgressCounter += 1;
            ReportProgressCounter();
        }
        ProgressAndWait(3, 0);
    }

    // Columns are read only after both passes, so TableList already holds the dropped tables added
    // by carving.
    ReadColumns2000(*this);
    return found;
}
