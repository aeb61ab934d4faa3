// Object rows of the 2005+ catalogue (system object 34): tables, routines,
// views, constraints and the other schema objects.
//
// Object row, record offsets (with the 2012+ layout every offset from 44 on
// is 4 higher, the fixed part being 4 bytes longer):
//   0      status byte A          13..16 status (14: status byte, 15: kind byte)
//   2      end of the fixed part  17..18 type, two ASCII characters ("U ", "P ")
//   4..7   object id              19..22 parent object id
//   8..9   schema id              24..27 property value (sequences)
//   44     column count (low)     48..49 variable-column count
//   50..51 end of the name when the column count is below 16, name from 52;
//   52..53 otherwise, name from 54.
#include "catalog_reader_2005.h"

#include "column_rows_2005.h"

#include "data_files.h"
#include "page_pass.h"

#include "carving.h"
#include "schemas_roles.h"

#include "io/page_layout.h"
#include "io/text_util.h"

#include <QSet>

#include <cstdio>

namespace {

// Packs two ASCII characters low byte first, so Type('U', ' ') is 0x2055 and compares directly
// with the u16 read at record offset 17.
constexpr uint16_t Type(char a, char b) { return uint16_t(uint8_t(a) | (uint8_t(b) << 8)); }

// Limits, in bytes of UTF-16 text, passed to RecordNameText; a name span longer than its limit
// gives an empty name rather than a failure.
constexpr int kNameLimit = 4096;
constexpr int kShortNameLimit = 999;  // procedures and foreign keys

// Case-insensitive match against a Latin-1 list. Used to drop diagram support objects and to write
// built-in schemas as dbo.
bool IsOneOf(const QString& name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool IsSkippedTableName(const QString& name) {
    return IsOneOf(name, {"dtproperties", "sysdiagrams", "trace_xe_action_map", "trace_xe_event_map"});
}

bool IsSkippedProcedureName(const QString& name) {
    return IsOneOf(name, {"sp_upgraddiagrams", "sp_helpdiagrams", "sp_helpdiagramdefinition", "sp_creatediagram",
                          "sp_renamediagram", "sp_dropdiagram", "sp_alterdiagram"});
}

bool IsReservedSchemaName(const QString& name) {
    return IsOneOf(name, {"PRIMARY", "db_accessadmin", "db_backupoperator", "db_datareader", "db_datawriter",
                          "db_ddladmin", "db_denydatareader", "db_denydatawriter", "db_owner", "db_securityadmin",
                          "dbo", "guest", "INFORMATION_SCHEMA", "sys"});
}

// One object row as ParseObjectRow reads it. nameStart and nameEnd are record offsets held as
// int64 so RecordNameText can subtract them without unsigned wrap.
struct ObjectRow {
    uint32_t objectId = 0;
    uint16_t schemaId = 0;
    uint32_t status = 0;
    uint8_t statusByte = 0;
    uint8_t kindByte = 0;
    uint16_t statusWord = 0;  // bytes 15..16
    uint16_t type = 0;
    uint32_t parentId = 0;
    uint32_t propertyValue = 0;
    uint16_t varCount = 0;
    int64_t nameStart = 0;
    int64_t nameEnd = 0;
};

// Reads fixed offsets without checking the fixed-part length. The live pass only parses rows whose
// byte 2 is 44 or 48; carved rows are parsed as they stand. status spans bytes 13..16 and so
// overlaps statusByte, kindByte and statusWord.
ObjectRow ParseObjectRow(mdf::ByteSpan rec) {
    ObjectRow r;
    r.objectId = rec.u32(4);
    r.schemaId = rec.u16(8);
    r.status = rec.u32(13);
    r.statusByte = rec.u8(14);
    r.kindByte = rec.u8(15);
    r.statusWord = rec.u16(15);
    r.type = rec.u16(17);
    r.parentId = rec.u32(19);
    r.propertyValue = rec.u32(24);
    // The shift is read from the process-wide state on every row, so it applies to all rows of a
    // pass alike.
    const size_t shift = CRecoveryState::Instance()->Layout2012Plus ? 4 : 0;
    uint8_t columnCount = rec.u8(44 + shift);
    r.varCount = rec.u16(48 + shift);
    // Example, 2012+ layout with 10 columns: the count is at 48, varCount at 52, the name end at
    // 54 and the name from 56. From 16 columns on, the end and start both move 2 bytes later.
    if (columnCount < 16) {
        r.nameEnd = rec.u16(50 + shift);
        r.nameStart = 52 + int64_t(shift);
    } else {
        r.nameEnd = rec.u16(52 + shift);
        r.nameStart = 54 + int64_t(shift);
    }
    return r;
}

// Linear search of SchemaList, which LoadSchemas fills before the object pass. An unknown id gives
// an empty string, which NewTable turns into dbo.
QString SchemaNameOf(const CSqlRecoveryTool& engine, uint16_t schemaId) {
    for (const CSchemaNode& s : engine.SchemaList)
        if (s.SchemaId == schemaId) return s.Name;
    return QString();
}

// Built-in and unknown schemas are written as dbo. Example: schema "guest" with name Orders gives
// [dbo].[Orders] and dbo.Orders. Columns are added later by the column pass.
void NewTable(CSqlRecoveryTool& engine, const ObjectRow& row, const QString& name) {
    QString schema = SchemaNameOf(engine, row.schemaId);
    CTableInfo& t = engine.AppendTable();
    t.SchemaName = (schema.isEmpty() || IsReservedSchemaName(schema)) ? QStringLiteral("dbo") : schema;
    t.ObjectId = row.objectId;
    t.SchemaId = row.schemaId;
    t.BracketedName = "[" + t.SchemaName + "].[" + name + "]";
    t.DisplayName = t.SchemaName + "." + name;
    t.ColumnCount = 0;
}

// Handles one live row by its type; returns whether it set the found flag.
bool HandleObjectRow(CSqlRecoveryTool& engine, mdf::ByteSpan rec) {
    CRecoveryState* st = CRecoveryState::Instance();
    int32_t* counters = st->ObjectCounters;
    const ObjectRow row = ParseObjectRow(rec);
    // The name is decoded only inside a case, so rows rejected by a status test never read their
    // name bytes.
    auto name = [&](int limit) { return RecordNameText(rec, row.nameStart, row.nameEnd, limit); };
    // The result feeds the pass's found flag. It is true for every recognised type, even when the
    // row is passed over by name (a sysdiagrams "U " row). It is false for unknown types and for
    // rows rejected by status tests.
    switch (row.type) {
    // System tables count as found but add no entry.
    case Type('S', ' '):
        return true;
    case Type('U', ' '): {
        QString n = name(kNameLimit);
        if (IsSkippedTableName(n)) return true;
        NewTable(engine, row, n);
        counters[CounterTables] += 1;
        return true;
    }
    case Type('P', ' '): {
        // A row with bit 0 of status set is passed over, does not count as found and adds nothing;
        // functions are treated the same way below.
        if (row.status & 1) return false;
        QString n = name(kShortNameLimit);
        if (!IsSkippedProcedureName(n)) {
            CProcedureNode& p = engine.ProcedureList.Append();
            p.ObjectId = row.objectId;
            p.Name = n;
            p.SchemaName = SchemaNameOf(engine, row.schemaId);
        }
        // Counted even when the name is a diagram procedure and no node was added.
        counters[CounterProcedures] += 1;
        return true;
    }
    case Type('F', ' '): {
        CForeignKeyInfo fk;
        fk.Name = name(kShortNameLimit);
        fk.ObjectId = row.objectId;
        fk.StatusByte = row.statusByte;
        fk.Status = row.status;
        fk.ParentObjectId = row.parentId;
        // Both parent fields get the same id here.
        fk.ParentObjectId2 = row.parentId;
        engine.ForeignKeyList.append(fk);
        counters[CounterForeignKeys] += 1;
        return true;
    }
    case Type('C', ' '): {
        CCheckConstraintInfo c;
        c.Name = name(kNameLimit);
        c.ObjectId = row.objectId;
        c.ParentObjectId = row.parentId;
        c.StatusByte = row.statusByte;
        engine.CheckConstraintList.append(c);
        return true;
    }
    case Type('F', 'N'):
    case Type('F', 'I'):
    case Type('T', 'F'):
    case Type('I', 'F'): {
        if (row.status & 1) return false;
        QString n = name(kNameLimit);
        if (n.compare(QLatin1String("fn_diagramobjects"), Qt::CaseInsensitive) != 0) {
            CFunctionNode& f = engine.FunctionList.Append();
            f.ObjectId = row.objectId;
            f.Name = n;
            f.SchemaName = SchemaNameOf(engine, row.schemaId);
        }
        counters[CounterFunctions] += 1;
        return true;
    }
    case Type('D', ' '): {
        // A default with more than two variable columns is rejected.
        if (row.varCount > 2) return false;
        CDefaultNode& d = engine.DefaultList.Append();
        d.ObjectId = row.objectId;
        d.SchemaId = row.schemaId;
        d.ParentObjectId = row.parentId;
        d.StatusWord = row.statusWord;
        d.Name = name(kNameLimit);
        // A default whose kind byte is 2 is listed but not counted.
        if (row.kindByte != 2) counters[CounterDefaults] += 1;
        return true;
    }
    case Type('R', ' '): {
        CRuleNode& r = engine.RuleList.Append();
        r.ObjectId = row.objectId;
        r.Name = name(kNameLimit);
        counters[CounterRules] += 1;
        return true;
    }
    case Type('V', ' '): {
        // Only a status of exactly 1 rejects a view, unlike procedures and functions, which test
        // bit 0.
        if (row.status == 1) return false;
        CViewNode& v = engine.ViewList.Append();
        v.ObjectId = row.objectId;
        v.SchemaId = row.schemaId;
        v.Name = name(kNameLimit);
        counters[CounterViews] += 1;
        return true;
    }
    case Type('T', 'R'): {
        CTriggerNode& t = engine.TriggerList.Append();
        t.ObjectId = row.objectId;
        t.ParentObjectId = row.parentId;
        // The trigger's StatusByte takes byte 15 (kindByte), not byte 14.
        t.StatusByte = row.kindByte;
        t.Name = name(kNameLimit);
        counters[CounterTriggers] += 1;
        return true;
    }
    case Type('S', 'N'): {
        CSynonymNode& s = engine.SynonymList.Append();
        s.ObjectId = row.objectId;
        s.SchemaId = row.schemaId;
        s.Name = name(kNameLimit);
        counters[CounterSynonyms] += 1;
        return true;
    }
    case Type('S', 'O'): {
        CSequenceNode& s = engine.SequenceList.Append();
        s.ObjectId = row.objectId;
        s.SchemaId = row.schemaId;
        s.Status = row.status;
        s.PropertyValue = row.propertyValue;
        s.Name = name(kNameLimit);
        counters[CounterSequences] += 1;
        return true;
    }
    case Type('P', 'K'):
    case Type('U', 'Q'): {
        // Keys are listed but no counter is raised for them.
        CKeyNode& k = row.type == Type('P', 'K') ? engine.PrimaryKeyList.Append() : engine.UniqueKeyList.Append();
        k.ObjectId = row.objectId;
        k.ParentObjectId = row.parentId;
        k.Name = name(kNameLimit);
        return true;
    }
    default:
        return false;
    }
}

// Example with 8192-byte pages: 200000 pages are 1562 MB by integer division. That is above 900,
// so it prints 1562/1024 as "1.53 GB"; 100000 pages give "781 MB".
QString SizeText(int64_t totalPages) {
    int64_t megabytes = (totalPages * mdf::kPageSize) / 1048576;
    char buf[64];
    if (megabytes > 900) {
        std::snprintf(buf, sizeof buf, "%2.2f GB", double(float(megabytes) * (1.0f / 1024.0f)));
    } else {
        std::snprintf(buf, sizeof buf, "%d MB", int(megabytes));
    }
    return QString::fromLatin1(buf);
}

}  // namespace

// --- Shared helpers -----------------------------------------------------------

mdf::ByteSpan CSystemPage::Record(uint16_t slotOffset) const {
    // A slot pointing into the header or past the page gives an empty span, which the readers
    // skip.
    if (slotOffset < mdf::kPageHeaderSize || slotOffset >= mdf::kPageSize) return mdf::ByteSpan();
    return Bytes.from(slotOffset);
}

// Bytes is a span into the view returned through `keep`, so the caller holds `keep` alive for as
// long as it uses `page`.
bool LoadSystemPage(CSqlRecoveryTool& engine, const CPageRef& ref, CSystemPage* page, mdf::PageView* keep) {
    // A negative offset or a file that cannot be opened gives false; the walk then only advances
    // the progress step.
    if (ref.Offset < 0 || !engine.EnsureFileOpen(ref.FileId)) return false;
    *keep = engine.PageSource.pageAt(ref.FileId, ref.Offset);
    if (!keep->valid()) return false;
    page->Ref = ref;
    page->Bytes = keep->bytes();
    page->Slots = keep->slots();
    return true;
}

// FindDeletedRecords fills the engine-wide DeletedRecordOffsets, so the list is cleared first and
// returned by value. Carving the next page then cannot change the list a caller is iterating.
QList<int16_t> CarveDeletedRecords(CSqlRecoveryTool& engine, const CSystemPage& page) {
    QList<uint16_t> slots;
    slots.reserve(int(page.Slots.size()));
    for (uint16_t s : page.Slots) slots.append(s);
    engine.DeletedRecordOffsets.clear();
    FindDeletedRecords(engine, page.Bytes, slots, page.Ref.Offset);
    return engine.DeletedRecordOffsets;
}

bool StopCheck(CSqlRecoveryTool& engine) {
    if (!engine.StopRequested()) return false;
    Q_EMIT engine.THREAD_TERMINATED();
    return true;
}

bool VersionIn(std::initializer_list<uint16_t> versions) {
    uint16_t v = CRecoveryState::Instance()->DatabaseVersion;
    for (uint16_t x : versions)
        if (x == v) return true;
    return false;
}

QString GuidText(mdf::ByteSpan g) {
    // The first three groups (4, 2, 2 bytes) are byte-reversed and the last eight bytes stay in
    // order. Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 form.
    static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    QString out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += QString::asprintf("%02x", unsigned(g.u8(size_t(order[i]))));
    }
    return out;
}

QString RecordNameText(mdf::ByteSpan record, int64_t start, int64_t end, int64_t limit) {
    // An end before the start, or a span longer than `limit`, gives an empty string; callers then
    // treat the name as empty.
    if (end < start || end - start > limit) return QString();
    // A name can only lie inside its record's page; what would run off it is cut.
    return mdf::Utf16BytesToText(record.sub(size_t(start), size_t(end - start)));
}

// --- Object rows ----------------------------------------------------------------

int ReadObjectRows2005(CSqlRecoveryTool& engine) {
    CRecoveryState* st = CRecoveryState::Instance();
    // Every counter is reset on each run of the pass, so the counts reflect only this pass and the
    // deleted-row pass after it.
    for (int i = 0; i < CounterStatistics; ++i) st->ObjectCounters[i] = 0;
    bool found = false;
    bool completed = WalkSystemPages(engine, engine.ObjectRowPages, false, [&](const CSystemPage& page) {
        for (uint16_t slot : page.Slots) {
            if (StopCheck(engine)) return false;
            mdf::ByteSpan rec = page.Record(slot);
            if (rec.empty()) continue;
            uint8_t a = rec.u8(0);
            // Status byte A of 0x1C or 0x3C (bit 5 ignored) and 0x2A are skipped before parsing;
            // these rows neither count as found nor advance the progress counter.
            if ((a & 0xDF) == 0x1C || a == 0x2A) continue;
            uint8_t fixedEnd = rec.u8(2);
            // Only rows whose fixed part ends at 44 or 48 are parsed; other rows still advance the
            // progress counter.
            if ((fixedEnd == 44 || fixedEnd == 48) && HandleObjectRow(engine, rec)) found = true;
            st->ProgressCounter.fetch_add(1);
            engine.ReportProgressCounter();
        }
        return true;
    });
    // A stopped walk returns 0 even when rows were already found.
    if (!completed) return 0;
    return found ? 1 : 0;
}

int ReadDeletedObjectRows2005(CSqlRecoveryTool& engine) {
    // Walks with a wait at the start. Each carved offset is read as a record from that offset to
    // the page end, and a stop is checked after every row.
    return WalkSystemPages(engine, engine.ObjectRowPages, true, [&](const CSystemPage& page) {
               for (int16_t offset : CarveDeletedRecords(engine, page)) {
                   // The int16 offset is reinterpreted as uint16; Record gives an empty span for
                   // offsets in the header or past the page.
                   AddDroppedTable2005(engine, page.Record(uint16_t(offset)));
                   if (StopCheck(engine)) return false;
               }
               return true;
           })
               ? 1
               : 0;
}

void AddDroppedTable2005(CSqlRecoveryTool& engine, mdf::ByteSpan rec) {
    const ObjectRow row = ParseObjectRow(rec);
    // Only user tables become dropped tables. A table already listed by object id, or by display
    // name dbo.<name> in any case, is not added again.
    if (row.type != Type('U', ' ')) return;
    const QString name = RecordNameText(rec, row.nameStart, row.nameEnd, kNameLimit);
    if (IsSkippedTableName(name)) return;
    const QString display = "dbo." + name;
    for (const CTableInfo& t : engine.TableList)
        if (t.ObjectId == row.objectId || t.DisplayName.compare(display, Qt::CaseInsensitive) == 0) return;
    // Example: a dropped Orders becomes [dbo].[Orders_delete] and dbo.Orders(delete). The schema
    // is always dbo with id 1, whatever the row's schema id.
    CTableInfo& t = engine.AppendTable();
    t.Kind = DroppedTable;
    t.SchemaName = QStringLiteral("dbo");
    t.ObjectId = row.objectId;
    t.SchemaId = 1;
    t.ColumnCount = 0;
    t.BracketedName = "[dbo].[" + name + "_delete]";
    t.DisplayName = "dbo." + name + "(delete)";
    CRecoveryState::Instance()->ObjectCounters[CounterTables] += 1;
}

// --- The reader -------------------------------------------------------------------

int CSqlRecoveryTool::ReadCatalog2005() {
    // Order matters: files and size first, then the page scan that fills the page lists. Roles and
    // schemas come before object rows because NewTable looks up schema names, then deleted rows,
    // then columns of the tables found.
    CRecoveryState* st = CRecoveryState::Instance();
    CollectDatabaseFiles(*this);
    if (StopCheck(*this)) return 0;
    TotalPageCount = 0;
    // FileSize >> 13 turns bytes into 8192-byte pages; for example, 10485760 bytes give 1280
    // pages.
    for (const CDbFileInfo& f : DataFiles) TotalPageCount += int64_t(f.FileSize >> 13);
    Log("Detected database size : " + SizeText(TotalPageCount), 1);
    Log(QString(), 1);
    if (StopCheck(*this)) return 0;
    ScanPages2005(*this);
    if (StopCheck(*this)) return 0;
    Log("Reading database structures...", 1);
    LoadRoles(*this);
    LoadSchemas(*this);
    bool stopped = false;
    int found = ReadObjectRows2005(*this);
    // Stops only when nothing was found; if some rows were found, the reader goes on to the later
    // passes.
    if (found == 0 && StopRequested()) return 0;
    // The deleted-row pass runs only with IncludeDeletedRecords; its 0 means it was stopped.
    if (st->IncludeDeletedRecords && !ReadDeletedObjectRows2005(*this)) stopped = true;
    if (stopped) return 0;
    ReadColumns2005(*this);
    if (StopRequested()) return 0;
    return found;
}
