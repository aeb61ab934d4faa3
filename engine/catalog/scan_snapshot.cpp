/*
 * Saves the engine's scan results to a hidden file beside the selected MDF and loads them back, so
 * that a later run can take them instead of scanning the database again. One set of field
 * templates describes every record: instantiated with Writer they append little-endian bytes, and
 * with Reader they fill the same fields in the same order, so the two directions cannot drift
 * apart. WriteScanSnapshot writes a header of state flags, counters and paths, then every list as
 * tagged records, a checksum tag, a CRC-32 of all bytes before it and an end record holding the
 * item total, into a temporary file that is renamed over the final name. LoadScanSnapshotBytes
 * checks the tail, the CRC and the header, replays the records in writer order through
 * SnapshotReader, and applies the staged header to the state only when every record and the item
 * total check out. Both directions report progress and test the stop request once per top-level
 * item.
 */
#include "scan_snapshot.h"

#include "data_files.h"
#include "sql_recovery_tool.h"
#include "io/byte_reader.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using mdf::ByteReader;
using mdf::ByteSpan;

namespace {

// Record tags. Gaps are tags that were never written by any writer.
enum : uint8_t {
    // The first twelve tags run on from 161, so kTagTable is 161, kTagCheckScript 162 and so on up
    // to kTagAllocationUnitId at 172. The page-list tags in kPageLists (211 to 228) and every tag
    // here must stay distinct, because the reader chooses a loop only by comparing the lookahead
    // tag.
    kTagTable = 161, kTagCheckScript, kTagPrimaryKey2000Column, kTagPrimaryKeyColumn, kTagXmlIndexColumn,
    kTagTablePage, kTagIndex, kTagIndexKey, kTagConstraint, kTagConstraintKey, kTagColumn, kTagAllocationUnitId,
    kTagProcedureAlias = 173, kTagFunction = 174, kTagModuleText = 175, kTagView = 177, kTagTrigger = 178,
    kTagSequence = 179, kTagUserType = 180, kTagAllocationUnit = 181, kTagAllocationUnitPage = 182,
    kTagDeletedAllocationUnit = 183, kTagDeletedAllocationUnitPage = 184, kTagExtendedProperty = 185,
    kTagViewColumn = 186, kTagFunctionAlias = 187, kTagProcedureParameter = 188, kTagProcedure = 189,
    kTagIndexName = 190, kTagPrimaryKey = 191, kTagUniqueKey = 193, kTagSequenceValues = 194, kTagSynonym = 195,
    kTagSynonymTarget = 196, kTagRole = 197, kTagSchema = 198, kTagStatistics = 199, kTagStatisticsColumn = 200,
    kTagDefault = 201, kTagDefaultBinding = 202, kTagRule = 203, kTagRuleBinding = 204,
    kTagDataFile = 209, kTagScannedPage = 210, kTagForeignKeyScript = 229, kTagForeignKey = 230,
    kTagCheckConstraint = 231, kTagForeignKeyColumnPage = 232, kTagForeignKey2000 = 233,
    kTagChecksum = 254, kTagEnd = 255,
};

// The header's size when all eight strings are empty: 13 one-byte flags, two 2-byte versions and
// twelve 4-byte counters give 13 + 4 + 48 = 65.
constexpr size_t kHeaderFixedSize = 65;
// The reader holds the whole file; a file beyond this is not one this
// program wrote for any database it can scan.
constexpr qint64 kMaxSnapshotSize = qint64(1) << 30;

// Table-driven CRC-32 with the reflected polynomial 0xEDB88320; the table is filled on the first
// call. Passing an earlier result as crc continues the computation, so Crc32(b, nb, Crc32(a, na))
// equals the CRC of a followed by b, which lets SnapshotWriter::raw accumulate it chunk by chunk.
uint32_t Crc32(const uint8_t* data, size_t n, uint32_t crc = 0) {
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    // Inverting on entry and on exit is what makes chaining work: the inversion applied to the
    // previous result undoes its final inversion.
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// --- One description of every record, used for writing and for reading ----

// Appends fields to a record buffer; fails on a string too long for its count.
struct Writer {
    QByteArray buf;
    bool ok = true;
    // Writes the low n bytes of v, least significant first; for v = 0x1234 and n = 2 the buffer
    // gets 0x34 then 0x12.
    void put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) buf.append(char((v >> (8 * i)) & 0xFF));
    }
    // The parameters are const references so the same field templates, which pass non-const
    // lvalues, bind to both Writer and Reader. Any nonzero flag is written as the single byte 1.
    void flag(const int32_t& v) { put(v ? 1 : 0, 1); }
    void byte(const uint8_t& v) { put(v, 1); }
    void n2(const uint16_t& v) { put(v, 2); }
    void n4(const uint32_t& v) { put(v, 4); }
    // A signed value is cast to its two's-complement bit pattern, so -1 goes out as eight 0xFF
    // bytes and Reader::n8 casts it back.
    void n8(const int64_t& v) { put(uint64_t(v), 8); }
    void n8u(const uint64_t& v) { put(v, 8); }
    // A string goes out as a 2-byte UTF-8 byte count followed by the bytes, so 65535 bytes is the
    // longest that fits; on a longer one nothing is appended and ok stays false for the caller to
    // check.
    void str(const QString& s) {
        const QByteArray u = s.toUtf8();
        if (u.size() > 0xFFFF) {
            ok = false;
            return;
        }
        put(uint64_t(u.size()), 2);
        buf.append(u);
    }
};

// Reads fields from the file's bytes; every read is bounds-checked and a
// short read marks the reader as failed.
struct Reader {
    ByteReader r;
    explicit Reader(ByteSpan s) : r(s) {}
    bool ok() const { return !r.overrun(); }
    // Any nonzero stored byte reads back as 1, the same normalising the writer applies.
    void flag(int32_t& v) { v = r.u8() ? 1 : 0; }
    void byte(uint8_t& v) { v = r.u8(); }
    void n2(uint16_t& v) { v = r.u16(); }
    void n4(uint32_t& v) { v = r.u32(); }
    void n8(int64_t& v) { v = int64_t(r.u64()); }
    void n8u(uint64_t& v) { v = r.u64(); }
    // Reads the 2-byte count, then that many bytes; if either read runs past the end the string is
    // left empty and ok() reports the overrun.
    void str(QString& s) {
        const uint16_t n = r.u16();
        ByteSpan b = r.bytes(n);
        s = ok() ? QString::fromUtf8(reinterpret_cast<const char*>(b.data()), int(b.size())) : QString();
    }
};

// Each of these templates fixes one record's field order and widths for both writing and reading.
// Changing an order or a width changes the file format: a file written before the change would be
// read field by field in the new layout.
template <class A> void TableFields(A& a, CTableInfo& t) {
    a.flag(t.HasSparseColumns); a.flag(t.RowsetIdKnown); a.flag(t.HasIdentity);
    a.flag(t.IdentityNotForReplication); a.flag(t.PrimaryKeyClustered);
    a.byte(t.Kind); a.byte(t.Compression);
    a.n2(t.RowsetIdHigh); a.n2(t.SchemaId);
    a.n4(t.ObjectId); a.n4(t.ColumnCount); a.n4(t.RowsetIdMid);
    a.n8(t.PageCount);
    a.str(t.BracketedName); a.str(t.DisplayName); a.str(t.PrimaryKeyName2000); a.str(t.SchemaName);
    a.str(t.PrimaryKeyName); a.str(t.RowsetGuidText);
}
template <class A> void KeyRefFields(A& a, CKeyColumnRef& k) { a.n2(k.ColumnId); a.flag(k.Descending); }
template <class A> void XmlIndexFields(A& a, CXmlIndexColumn& x) { a.n2(x.ColumnId); a.byte(x.Flag); a.str(x.IndexName); }
template <class A> void PageFields(A& a, CPageRef& p) { a.n8(p.Offset); a.n2(p.FileId); }
template <class A> void IndexFields(A& a, CIndexDescriptor& d) {
    a.flag(d.IgnoreDupKey); a.flag(d.IsClustered); a.flag(d.IsUnique); a.flag(d.NoRecompute); a.flag(d.PadIndex);
    a.flag(d.RowLocksOff); a.flag(d.PageLocksOff); a.byte(d.FillFactor); a.n2(d.IncludedColumnCount);
    a.n4(d.IndexId); a.str(d.Name);
}
template <class A> void KeyColumnFields(A& a, CIndexKeyColumn& k) { a.flag(k.IsDescending); a.flag(k.Reserved); a.n4(k.ColumnId); }
template <class A> void ConstraintFields(A& a, CConstraintDescriptor& d) {
    a.flag(d.IsClustered); a.flag(d.IgnoreDupKey); a.flag(d.NoRecompute); a.flag(d.PadIndex);
    a.flag(d.RowLocksOff); a.flag(d.PageLocksOff); a.byte(d.FillFactor); a.str(d.Name);
}
template <class A> void ColumnFields(A& a, CColumnInfo& c) {
    a.flag(c.PositionResolved);
    a.byte(c.IsSparse); a.byte(c.IsFilestream); a.byte(c.IsColumnSet); a.byte(c.IsComputed); a.byte(c.StatusBit40);
    a.byte(c.IsRowGuidCol); a.byte(c.SystemTypeId); a.byte(c.StatusLow); a.byte(c.UserTypeIdLow);
    a.byte(c.Precision); a.byte(c.Scale); a.byte(c.BitIndex); a.byte(c.ColumnStatusLow);
    a.n2(c.MaxInRowLength); a.n2(c.MaxLength); a.n2(c.ColumnId); a.n2(c.Number); a.n2(c.PhysicalPosition);
    a.n2(c.LayoutOrdinal); a.n2(c.RowsetOrdinal);
    a.n4(c.UserTypeId); a.n4(c.CollationId); a.n4(c.NullBit); a.n4(c.TypeWord2000);
    a.str(c.Name); a.str(c.IdentityIncrement); a.str(c.IdentitySeed); a.str(c.TypeText); a.str(c.ColumnGuidText);
}
template <class A> void ProcedureFields(A& a, CProcedureNode& n) { a.n4(n.ObjectId); a.str(n.Name); a.str(n.SchemaName); }
template <class A> void ModuleTextFields(A& a, CModuleTextNode& n) { a.n2(n.Piece); a.n4(n.ObjectId); a.str(n.Text); }
template <class A> void ViewFields(A& a, CViewNode& n) { a.n2(n.SchemaId); a.n4(n.ObjectId); a.str(n.Name); }
template <class A> void TriggerFields(A& a, CTriggerNode& n) { a.byte(n.StatusByte); a.n4(n.ParentObjectId); a.n4(n.ObjectId); a.str(n.Name); }
template <class A> void SequenceFields(A& a, CSequenceNode& n) {
    a.n2(n.SchemaId); a.n4(n.PropertyValue); a.n4(n.ObjectId); a.n4(n.Status); a.str(n.Name);
}
// Every element of Values goes out as 4 bytes, so the record's length follows from the size of
// that member.
template <class A> void UserTypeFields(A& a, CUserTypeNode& n) { for (uint32_t& v : n.Values) a.n4(v); a.str(n.Name); }
template <class A> void AllocationUnitFields(A& a, CAllocationUnitNode& n) {
    a.n2(n.RowsetIdHigh); a.n4(n.RowsetIdMid); a.n4(n.AllocationUnitId); a.n8(n.PageCount);
}
template <class A> void ExtendedPropertyFields(A& a, CExtendedPropertyNode& n) {
    a.byte(n.Class); a.n4(n.MajorId); a.n4(n.MinorId); a.str(n.Name); a.str(n.Value);
}
template <class A> void ViewColumnFields(A& a, CViewColumnNode& n) { a.n4(n.ColumnId); a.n4(n.ObjectId); a.str(n.Name); }
template <class A> void ProcedureParameterFields(A& a, CProcedureParameterNode& n) { a.n4(n.ObjectId); a.n4(n.ColumnId); a.str(n.Name); }
template <class A> void IndexNameFields(A& a, CIndexNameNode& n) { a.n4(n.ObjectId); a.n4(n.IndexId); a.str(n.Name); }
template <class A> void KeyFields(A& a, CKeyNode& n) { a.n4(n.ObjectId); a.n4(n.ParentObjectId); a.str(n.Name); }
template <class A> void SequenceValuesFields(A& a, CSequenceValuesNode& n) {
    a.byte(n.TypeId); a.byte(n.Precision); a.byte(n.Scale); a.n4(n.ObjectId);
    for (int64_t& v : n.Values) a.n8(v);
    a.str(n.MinimumText); a.str(n.MaximumText); a.str(n.IncrementText); a.str(n.StartText);
}
template <class A> void SynonymFields(A& a, CSynonymNode& n) { a.n4(n.ObjectId); a.n2(n.SchemaId); a.str(n.Name); }
template <class A> void SynonymTargetFields(A& a, CSynonymTargetNode& n) { a.n4(n.ObjectId); a.str(n.Text); }
template <class A> void RoleFields(A& a, CRoleNode& n) { a.n2(n.PrincipalId); a.str(n.Name); }
template <class A> void SchemaFields(A& a, CSchemaNode& n) { a.n2(n.SchemaId); a.str(n.Name); }
template <class A> void StatisticsFields(A& a, CStatisticsNode& n) { a.n4(n.ObjectId); a.n4(n.IndexId); a.str(n.Name); }
template <class A> void StatisticsColumnFields(A& a, CStatisticsColumnNode& n) {
    a.n4(n.ColumnId); a.n4(n.ObjectId); a.n4(n.Ordinal); a.n4(n.IndexId); a.n4(n.Status);
}
template <class A> void DefaultFields(A& a, CDefaultNode& n) {
    a.n2(n.StatusWord); a.n2(n.SchemaId); a.n4(n.ParentObjectId); a.n4(n.ObjectId); a.str(n.Name);
}
template <class A> void DefaultBindingFields(A& a, CDefaultBinding& b) {
    a.n4(b.DefaultObjectId); a.str(b.ColumnName); a.str(b.SchemaName); a.str(b.TableName);
}
template <class A> void RuleFields(A& a, CRuleNode& n) { a.n4(n.ObjectId); a.str(n.Name); }
template <class A> void RuleBindingFields(A& a, CRuleBinding& b) { a.str(b.ColumnName); a.str(b.TableName); }
template <class A> void DataFileFields(A& a, CDbFileInfo& f) {
    a.n2(f.FileKind); a.n2(f.FileId); a.n8u(f.FileSize); a.str(f.FileName); a.str(f.FilePath);
}
template <class A> void ScannedPageFields(A& a, CScannedPageRef& p) { a.n8(p.Offset); a.n4(p.ObjectId); a.n2(p.FileId); }
// Check-constraint scripts and foreign-key scripts are stored as bare strings with only the tag
// telling them apart.
template <class A> void ScriptFields(A& a, QString& s) { a.str(s); }
template <class A> void ForeignKeyFields(A& a, CForeignKeyInfo& k) {
    a.byte(k.StatusByte); a.n4(k.ParentObjectId2); a.n4(k.ObjectId); a.n4(k.Status); a.n4(k.ParentObjectId); a.str(k.Name);
}
template <class A> void CheckConstraintFields(A& a, CCheckConstraintInfo& k) {
    a.byte(k.StatusByte); a.n4(k.ObjectId); a.n4(k.ParentObjectId); a.str(k.Name);
}
template <class A> void ForeignKey2000Fields(A& a, CForeignKeyInfo2000& k) {
    a.byte(k.StatusByte); a.n4(k.ParentObjectId); a.n4(k.ObjectId); a.n4(k.Status); a.str(k.Name);
}

// The state fields the header carries, staged so that a refused file changes nothing.
struct HeaderFields {
    // Flags are int32_t here but travel as one byte each; counters travel as 4 bytes each and
    // strings in the Writer::str form.
    int32_t flags[13] = {0};
    uint16_t databaseVersion = 0, createVersion = 0;
    uint32_t counters[12] = {0};
    QString strings[8];
};

// Copies the state into a HeaderFields value so that the writer can stream it and so that a loaded
// header can be checked before anything is applied. The flag order here is the order ApplyHeader
// reads back by index, so both must change together.
HeaderFields HeaderFromState(const CRecoveryState& st) {
    HeaderFields h;
    const int32_t f[13] = {st.CatalogLayout2005, st.Layout2008Plus, st.Layout2012Plus, st.UpgradedFrom2000,
                           st.Version515Layout, st.IsVersion2005Plus, st.CatalogLayout2000, st.IsVersion2000,
                           st.UserChose2005Plus, st.TornPageRepair, st.FormatFamily, st.HasFilestream,
                           int32_t(st.IncludeDeletedRecords)};
    std::copy(f, f + 13, h.flags);
    h.databaseVersion = st.DatabaseVersion;
    h.createVersion = st.CreateVersion;
    for (int i = 0; i < 12; ++i) h.counters[i] = uint32_t(st.ObjectCounters[i]);
    const QString s[8] = {st.ScanFileName, st.FilestreamFolder, st.VersionName, st.CollationName,
                          st.MdfPath, st.MdfFileName, st.MdfFolder, st.NewDatabaseFolder};
    std::copy(s, s + 8, h.strings);
    return h;
}

// Shared by writing and reading like the record templates; the flags, then the two versions,
// twelve counters and eight strings, in that order.
template <class A> void HeaderRecord(A& a, HeaderFields& h) {
    for (int32_t& f : h.flags) {
        uint8_t b = uint8_t(f);
        a.byte(b);
        // Writing sends the low byte of the flag and reading stores the byte read back into the
        // int, so each flag holds 0 to 255 after a load.
        f = b;
    }
    a.n2(h.databaseVersion);
    a.n2(h.createVersion);
    for (uint32_t& c : h.counters) a.n4(c);
    for (QString& s : h.strings) a.str(s);
}

// The selected database's paths are kept: a resumed scan reads the files the
// user selected now, not the ones of the earlier scan.
void ApplyHeader(CRecoveryState& st, const HeaderFields& h) {
    // The first four flags are normalised to 0 or 1; the rest are taken as the stored byte.
    auto bit = [](int32_t v) { return v ? 1 : 0; };
    st.CatalogLayout2005 = bit(h.flags[0]);
    st.Layout2008Plus = bit(h.flags[1]);
    st.Layout2012Plus = bit(h.flags[2]);
    st.UpgradedFrom2000 = bit(h.flags[3]);
    st.Version515Layout = h.flags[4];
    st.IsVersion2005Plus = h.flags[5];
    st.CatalogLayout2000 = h.flags[6];
    st.IsVersion2000 = h.flags[7];
    st.UserChose2005Plus = h.flags[8];
    st.TornPageRepair = h.flags[9];
    st.FormatFamily = h.flags[10];
    st.HasFilestream = h.flags[11];
    st.IncludeDeletedRecords = uint8_t(h.flags[12]);
    st.DatabaseVersion = h.databaseVersion;
    st.CreateVersion = h.createVersion;
    // Counters go back through int32_t, so a stored 0xFFFFFFFF becomes -1.
    for (int i = 0; i < 12; ++i) st.ObjectCounters[i] = int32_t(h.counters[i]);
    st.ScanFileName = h.strings[0];
    st.FilestreamFolder = h.strings[1];
    st.VersionName = h.strings[2];
    st.CollationName = h.strings[3];
    st.NewDatabaseFolder = h.strings[7];
}

// The engine page lists of tags 211 to 228 (224 never used) and 232, in file order.
struct PageListTag {
    uint8_t tag;
    // A pointer to member, so that the writer, the reader, ItemTotal and ClearLoadedLists all walk
    // the same table and cannot disagree on which list a tag belongs to.
    QList<CPageRef> CSqlRecoveryTool::*list;
};
const PageListTag kPageLists[] = {
    {211, &CSqlRecoveryTool::FileRowPages},        {212, &CSqlRecoveryTool::RowsetPages},
    {213, &CSqlRecoveryTool::AllocationUnitPages}, {214, &CSqlRecoveryTool::ColumnPositionPages},
    {215, &CSqlRecoveryTool::IndexStatisticsPages}, {216, &CSqlRecoveryTool::SchemaRowPages},
    {217, &CSqlRecoveryTool::RoleRowPages},        {218, &CSqlRecoveryTool::ObjectRowPages},
    {219, &CSqlRecoveryTool::ColumnRowPages},      {220, &CSqlRecoveryTool::IndexRowPages},
    {221, &CSqlRecoveryTool::ReferenceRowPages},   {222, &CSqlRecoveryTool::ModuleTextPages},
    {223, &CSqlRecoveryTool::Object10Pages},       {225, &CSqlRecoveryTool::TypeRowPages},
    {226, &CSqlRecoveryTool::RowsetColumnPages},   {227, &CSqlRecoveryTool::PropertyPages49},
    {228, &CSqlRecoveryTool::PropertyPages27},
};

// --- Writing ------------------------------------------------------------------

class SnapshotWriter {
public:
    // Does not own the FILE; WriteScanSnapshot flushes and closes it.
    SnapshotWriter(CSqlRecoveryTool& engine, FILE* file) : engine_(engine), file_(file) {}

    bool failed() const { return failed_; }
    bool stopped() const { return stopped_; }
    uint32_t crc() const { return crc_; }

    // Once a write has failed, every later write is dropped, so a partly written file is never
    // extended after an error.
    void raw(const QByteArray& bytes) {
        if (failed_) return;
        if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file_) != size_t(bytes.size())) failed_ = true;
        // The CRC covers every byte handed to raw in order, from the header through the checksum
        // tag byte.
        crc_ = Crc32(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), crc_);
    }
    // Builds one record (tag byte, then fields) in memory and writes it in one piece.
    template <class T, class F> void record(uint8_t tag, T& item, F fields) {
        Writer w;
        w.byte(tag);
        fields(w, item);
        // A string longer than 65535 bytes marks the whole snapshot as failed and records the
        // reason for the log message in WriteScanSnapshot.
        if (!w.ok) tooLong_ = failed_ = true;
        raw(w.buf);
    }
    // One item done: progress, and the stop test the list loops end on.
    bool step() {
        // One step per top-level item: the counter rises by one and the stop request is sampled
        // here, so the file stops growing at the next item after a stop.
        CRecoveryState* st = CRecoveryState::Instance();
        engine_.ProgressAndWait(2, 0);
        st->ProgressCounter += 1;
        engine_.ReportProgressCounter();
        if (engine_.StopRequested()) stopped_ = true;
        return !stopped_ && !failed_;
    }
    bool tooLong() const { return tooLong_; }
    void markTooLong() { tooLong_ = failed_ = true; }

private:
    CSqlRecoveryTool& engine_;
    FILE* file_;
    uint32_t crc_ = 0;
    bool failed_ = false;
    bool stopped_ = false;
    bool tooLong_ = false;
};

// Counts exactly the items that get one step() each: tables, list nodes, allocation units,
// defaults, rules and the entries of the plain lists. Sub-records add nothing, so one table with 5
// columns and 2 pages plus 3 views gives 4. The reader counts the same way and a load fails unless
// the two totals match.
uint32_t ItemTotal(const CSqlRecoveryTool& e) {
    uint64_t n = e.TableList.Count();
    n += e.FunctionList.Count() + e.ModuleTextList.Count() + e.ViewList.Count() + e.TriggerList.Count() +
         e.SequenceList.Count() + e.UserTypeList.Count() + e.AllocationUnitList.Count() +
         e.DeletedAllocationUnitList.Count() + e.ExtendedPropertyList.Count() + e.ViewColumnList.Count() +
         e.ProcedureParameterList.Count() + e.ProcedureList.Count() + e.IndexNameList.Count() +
         e.PrimaryKeyList.Count() + e.UniqueKeyList.Count() + e.SequenceValueList.Count() + e.SynonymList.Count() +
         e.SynonymTargetList.Count() + e.RoleList.Count() + e.SchemaList.Count() + e.StatisticsList.Count() +
         e.StatisticsColumnList.Count() + e.DefaultList.Count() + e.RuleList.Count();
    // DataFiles, ScannedPageList, the page lists and the foreign-key lists are QLists whose size()
    // is added; the chains above use Count().
    n += uint64_t(e.DataFiles.size()) + uint64_t(e.ScannedPageList.size());
    for (const PageListTag& p : kPageLists) n += uint64_t((e.*(p.list)).size());
    n += uint64_t(e.ForeignKeyScripts.size()) + uint64_t(e.ForeignKeyList.size()) +
         uint64_t(e.CheckConstraintList.size()) + uint64_t(e.ForeignKeyColumnPages.size()) +
         uint64_t(e.ForeignKeyList2000.size());
    // The sum is kept in 64 bits and cut to 32 only here, where it is stored in the end record.
    return uint32_t(n);
}

// Wraps a field template in a generic lambda, since a function template's name cannot be passed as
// an object without choosing its arguments; the lambda instantiates it for Writer or Reader at the
// call.
#define SNAPSHOT_FIELDS(fn) [](auto& a, auto& x) { fn(a, x); }

// Record order here is the order SnapshotReader::run expects; adding, removing or moving a group
// needs the same change there and in ItemTotal.
void WriteRecords(SnapshotWriter& w, CSqlRecoveryTool& e) {
    // Each table is followed by its own sub-records in a fixed order that SnapshotReader::tables
    // expects; only the table itself counts as a step.
    for (CTableInfo& t : e.TableList) {
        w.record(kTagTable, t, SNAPSHOT_FIELDS(TableFields));
        for (QString& s : t.CheckConstraintScripts) w.record(kTagCheckScript, s, SNAPSHOT_FIELDS(ScriptFields));
        for (CKeyColumnRef& k : t.PrimaryKeyColumns2000) w.record(kTagPrimaryKey2000Column, k, SNAPSHOT_FIELDS(KeyRefFields));
        for (CKeyColumnRef& k : t.PrimaryKeyColumns) w.record(kTagPrimaryKeyColumn, k, SNAPSHOT_FIELDS(KeyRefFields));
        for (CXmlIndexColumn& x : t.XmlIndexColumns) w.record(kTagXmlIndexColumn, x, SNAPSHOT_FIELDS(XmlIndexFields));
        for (CPageRef& p : t.Pages) w.record(kTagTablePage, p, SNAPSHOT_FIELDS(PageFields));
        for (CIndexDescriptor& d : t.IndexDescriptors) {
            w.record(kTagIndex, d, SNAPSHOT_FIELDS(IndexFields));
            for (CIndexKeyColumn& k : d.KeyColumns) w.record(kTagIndexKey, k, SNAPSHOT_FIELDS(KeyColumnFields));
        }
        for (CConstraintDescriptor& d : t.ConstraintDescriptors) {
            w.record(kTagConstraint, d, SNAPSHOT_FIELDS(ConstraintFields));
            for (CIndexKeyColumn& k : d.KeyColumns) w.record(kTagConstraintKey, k, SNAPSHOT_FIELDS(KeyColumnFields));
        }
        for (CColumnInfo& c : t.Columns) w.record(kTagColumn, c, SNAPSHOT_FIELDS(ColumnFields));
        // An allocation unit reference has a single 4-byte field, written through an inline lambda
        // instead of a named template.
        for (CAllocationUnitIdRef& a : t.AllocationUnitIds) w.record(kTagAllocationUnitId, a.AllocationUnitId, [](auto& ar, uint32_t& v) { ar.n4(v); });
        if (!w.step()) return;
    }
    // Writes one chain, one record and one step per node; returning false on stop or failure lets
    // the && sequence below end at the first such list.
    auto list = [&](uint8_t tag, auto& chain, auto fields) {
        for (auto& node : chain) {
            w.record(tag, node, fields);
            if (!w.step()) return false;
        }
        return true;
    };
    // An allocation unit record is followed by its map-page records, and the unit counts as one
    // step however many pages it has.
    auto units = [&](uint8_t tag, uint8_t pageTag, CChain<CAllocationUnitNode>& chain) {
        for (CAllocationUnitNode& n : chain) {
            w.record(tag, n, SNAPSHOT_FIELDS(AllocationUnitFields));
            for (CPageRef& p : n.MapPages) w.record(pageTag, p, SNAPSHOT_FIELDS(PageFields));
            if (!w.step()) return false;
        }
        return true;
    };
    bool go = list(kTagFunction, e.FunctionList, SNAPSHOT_FIELDS(ProcedureFields)) &&
              list(kTagModuleText, e.ModuleTextList, SNAPSHOT_FIELDS(ModuleTextFields)) &&
              list(kTagView, e.ViewList, SNAPSHOT_FIELDS(ViewFields)) &&
              list(kTagTrigger, e.TriggerList, SNAPSHOT_FIELDS(TriggerFields)) &&
              list(kTagSequence, e.SequenceList, SNAPSHOT_FIELDS(SequenceFields)) &&
              list(kTagUserType, e.UserTypeList, SNAPSHOT_FIELDS(UserTypeFields)) &&
              units(kTagAllocationUnit, kTagAllocationUnitPage, e.AllocationUnitList) &&
              units(kTagDeletedAllocationUnit, kTagDeletedAllocationUnitPage, e.DeletedAllocationUnitList) &&
              list(kTagExtendedProperty, e.ExtendedPropertyList, SNAPSHOT_FIELDS(ExtendedPropertyFields)) &&
              list(kTagViewColumn, e.ViewColumnList, SNAPSHOT_FIELDS(ViewColumnFields)) &&
              list(kTagProcedureParameter, e.ProcedureParameterList, SNAPSHOT_FIELDS(ProcedureParameterFields)) &&
              list(kTagProcedure, e.ProcedureList, SNAPSHOT_FIELDS(ProcedureFields)) &&
              list(kTagIndexName, e.IndexNameList, SNAPSHOT_FIELDS(IndexNameFields)) &&
              list(kTagPrimaryKey, e.PrimaryKeyList, SNAPSHOT_FIELDS(KeyFields)) &&
              list(kTagUniqueKey, e.UniqueKeyList, SNAPSHOT_FIELDS(KeyFields)) &&
              list(kTagSequenceValues, e.SequenceValueList, SNAPSHOT_FIELDS(SequenceValuesFields)) &&
              list(kTagSynonym, e.SynonymList, SNAPSHOT_FIELDS(SynonymFields)) &&
              list(kTagSynonymTarget, e.SynonymTargetList, SNAPSHOT_FIELDS(SynonymTargetFields)) &&
              list(kTagRole, e.RoleList, SNAPSHOT_FIELDS(RoleFields)) &&
              list(kTagSchema, e.SchemaList, SNAPSHOT_FIELDS(SchemaFields)) &&
              list(kTagStatistics, e.StatisticsList, SNAPSHOT_FIELDS(StatisticsFields)) &&
              list(kTagStatisticsColumn, e.StatisticsColumnList, SNAPSHOT_FIELDS(StatisticsColumnFields));
    if (!go) return;
    // Each default and each rule is followed by its binding records, which are not counted as
    // steps.
    for (CDefaultNode& n : e.DefaultList) {
        w.record(kTagDefault, n, SNAPSHOT_FIELDS(DefaultFields));
        for (CDefaultBinding& b : n.Bindings) w.record(kTagDefaultBinding, b, SNAPSHOT_FIELDS(DefaultBindingFields));
        if (!w.step()) return;
    }
    for (CRuleNode& n : e.RuleList) {
        w.record(kTagRule, n, SNAPSHOT_FIELDS(RuleFields));
        for (CRuleBinding& b : n.Bindings) w.record(kTagRuleBinding, b, SNAPSHOT_FIELDS(RuleBindingFields));
        if (!w.step()) return;
    }
    auto qlist = [&](uint8_t tag, auto& items, auto fields) {
        for (auto& item : items) {
            w.record(tag, item, fields);
            if (!w.step()) return false;
        }
        return true;
    };
    if (!qlist(kTagDataFile, e.DataFiles, SNAPSHOT_FIELDS(DataFileFields))) return;
    if (!qlist(kTagScannedPage, e.ScannedPageList, SNAPSHOT_FIELDS(ScannedPageFields))) return;
    // The page lists go out in the array's order, each record carrying that list's tag.
    for (const PageListTag& p : kPageLists)
        if (!qlist(p.tag, e.*(p.list), SNAPSHOT_FIELDS(PageFields))) return;
    // The result is not needed: a stop or failure is already held in the SnapshotWriter, which
    // WriteScanSnapshot checks.
    qlist(kTagForeignKeyScript, e.ForeignKeyScripts, SNAPSHOT_FIELDS(ScriptFields)) &&
        qlist(kTagForeignKey, e.ForeignKeyList, SNAPSHOT_FIELDS(ForeignKeyFields)) &&
        qlist(kTagCheckConstraint, e.CheckConstraintList, SNAPSHOT_FIELDS(CheckConstraintFields)) &&
        qlist(kTagForeignKeyColumnPage, e.ForeignKeyColumnPages, SNAPSHOT_FIELDS(PageFields)) &&
        qlist(kTagForeignKey2000, e.ForeignKeyList2000, SNAPSHOT_FIELDS(ForeignKey2000Fields));
}

// --- Reading ----------------------------------------------------------------------

void ClearLoadedLists(CSqlRecoveryTool& e) {
    // Undoes a partial load: ReleaseEngineLists, then each list this file fills directly, so that
    // a refused file leaves none of its records behind in those lists.
    e.ReleaseEngineLists();
    e.CheckConstraintList.clear();
    e.ForeignKeyList.clear();
    e.ForeignKeyList2000.clear();
    e.ForeignKeyScripts.clear();
    e.DataFiles.clear();
    e.ScannedPageList.clear();
    for (const PageListTag& p : kPageLists) (e.*(p.list)).clear();
    e.ForeignKeyColumnPages.clear();
}

class SnapshotReader {
public:
    // body runs from the first record through the checksum tag byte, which ends the reader's work
    // as its final lookahead tag.
    SnapshotReader(CSqlRecoveryTool& engine, ByteSpan body) : engine_(engine), in_(body) {}

    // Takes every record of the file in the order the writer wrote them.
    bool run(QString* why);
    uint32_t items() const { return items_; }

private:
    // The tag of the next record is read ahead into tag_, and every loop decides what to parse by
    // comparing it; false means the body ended before a tag.
    bool next() {
        tag_ = in_.r.u8();
        return in_.ok();
    }
    bool step() {
        ++items_;
        CRecoveryState* st = CRecoveryState::Instance();
        engine_.ProgressAndWait(2, 0);
        st->ProgressCounter += 1;
        engine_.ReportProgressCounter();
        return !engine_.StopRequested();
    }
    // Fills the fields, then reads the following tag. A well-formed body always has the checksum
    // tag after the last record, so the lookahead never needs to run past the end.
    template <class T, class F> bool read(T& item, F fields) {
        fields(in_, item);
        return in_.ok() && next();
    }
    // Every node of one catalogue list: append, fill, next tag, progress.
    template <class Chain, class F> bool chain(uint8_t tag, Chain& list, F fields) {
        // The node is appended before it is read, so a failed read leaves a partly filled node at
        // the end of the list; LoadScanSnapshotBytes then calls ClearLoadedLists.
        while (tag_ == tag) {
            if (!read(list.Append(), fields) || !step()) return false;
        }
        return true;
    }
    template <class List, class F> bool qlist(uint8_t tag, List& list, F fields) {
        while (tag_ == tag) {
            // Value-initialised and appended only after the whole record has been read.
            typename List::value_type item{};
            if (!read(item, fields)) return false;
            list.append(item);
            if (!step()) return false;
        }
        return true;
    }
    bool tables();
    bool units(uint8_t tag, uint8_t pageTag, CChain<CAllocationUnitNode>& list);

    CSqlRecoveryTool& engine_;
    Reader in_;
    uint8_t tag_ = 0;
    uint32_t items_ = 0;
};

// Sub-records must come in the writer's order; a tag out of place ends the inner loops and then
// the table loop, and run finally refuses it at the checksum-tag test. Only the table itself
// counts as an item.
bool SnapshotReader::tables() {
    while (tag_ == kTagTable) {
        CTableInfo& t = engine_.AppendTable();
        if (!read(t, SNAPSHOT_FIELDS(TableFields))) return false;
        // These inner loops do not step, matching the writer, which counts a table once with all
        // its sub-records.
        while (tag_ == kTagCheckScript) {
            QString s;
            if (!read(s, SNAPSHOT_FIELDS(ScriptFields))) return false;
            t.CheckConstraintScripts.append(s);
        }
        auto keys = [&](uint8_t tag, QList<CKeyColumnRef>& list) {
            while (tag_ == tag) {
                CKeyColumnRef k;
                if (!read(k, SNAPSHOT_FIELDS(KeyRefFields))) return false;
                list.append(k);
            }
            return true;
        };
        if (!keys(kTagPrimaryKey2000Column, t.PrimaryKeyColumns2000) || !keys(kTagPrimaryKeyColumn, t.PrimaryKeyColumns))
            return false;
        while (tag_ == kTagXmlIndexColumn) {
            CXmlIndexColumn x;
            if (!read(x, SNAPSHOT_FIELDS(XmlIndexFields))) return false;
            t.XmlIndexColumns.append(x);
        }
        while (tag_ == kTagTablePage) {
            CPageRef p;
            if (!read(p, SNAPSHOT_FIELDS(PageFields))) return false;
            t.Pages.append(p);
        }
        auto keyColumns = [&](uint8_t tag, QList<CIndexKeyColumn>& list) {
            while (tag_ == tag) {
                CIndexKeyColumn k;
                if (!read(k, SNAPSHOT_FIELDS(KeyColumnFields))) return false;
                list.append(k);
            }
            return true;
        };
        while (tag_ == kTagIndex) {
            CIndexDescriptor d;
            // An index's key-column records follow the index record directly, so they are read
            // before the next index or constraint tag.
            if (!read(d, SNAPSHOT_FIELDS(IndexFields)) || !keyColumns(kTagIndexKey, d.KeyColumns)) return false;
            t.IndexDescriptors.append(d);
        }
        while (tag_ == kTagConstraint) {
            CConstraintDescriptor d;
            if (!read(d, SNAPSHOT_FIELDS(ConstraintFields)) || !keyColumns(kTagConstraintKey, d.KeyColumns)) return false;
            t.ConstraintDescriptors.append(d);
        }
        while (tag_ == kTagColumn) {
            CColumnInfo c;
            if (!read(c, SNAPSHOT_FIELDS(ColumnFields))) return false;
            // Columns are placed in the slot that InsertColumnOrdered returns for the column's
            // ColumnId rather than appended in file order.
            CSqlRecoveryTool::InsertColumnOrdered(t, c.ColumnId) = c;
        }
        while (tag_ == kTagAllocationUnitId) {
            if (!read(t.AllocationUnitIds.Append().AllocationUnitId, [](auto& ar, uint32_t& v) { ar.n4(v); }))
                return false;
        }
        if (!step()) return false;
    }
    return true;
}

bool SnapshotReader::units(uint8_t tag, uint8_t pageTag, CChain<CAllocationUnitNode>& list) {
    while (tag_ == tag) {
        CAllocationUnitNode& n = list.Append();
        if (!read(n, SNAPSHOT_FIELDS(AllocationUnitFields))) return false;
        while (tag_ == pageTag) {
            CPageRef p;
            if (!read(p, SNAPSHOT_FIELDS(PageFields))) return false;
            n.MapPages.append(p);
        }
        if (!step()) return false;
    }
    return true;
}

// An empty list produces no records, so each loop runs zero times when its tag does not appear.
// Tag 173 records, when present, are taken into ProcedureList before the functions, and tag 187
// records into FunctionList after the view columns.
bool SnapshotReader::run(QString* why) {
    CSqlRecoveryTool& e = engine_;
    auto fail = [&](const char* where) {
        if (why) *why = QString::fromLatin1(where);
        return false;
    };
    if (!next()) return fail("no record");
    if (!tables()) return fail("table records");
    bool ok = chain(kTagProcedureAlias, e.ProcedureList, SNAPSHOT_FIELDS(ProcedureFields)) &&
              chain(kTagFunction, e.FunctionList, SNAPSHOT_FIELDS(ProcedureFields)) &&
              chain(kTagModuleText, e.ModuleTextList, SNAPSHOT_FIELDS(ModuleTextFields)) &&
              chain(kTagView, e.ViewList, SNAPSHOT_FIELDS(ViewFields)) &&
              chain(kTagTrigger, e.TriggerList, SNAPSHOT_FIELDS(TriggerFields)) &&
              chain(kTagSequence, e.SequenceList, SNAPSHOT_FIELDS(SequenceFields)) &&
              chain(kTagUserType, e.UserTypeList, SNAPSHOT_FIELDS(UserTypeFields)) &&
              units(kTagAllocationUnit, kTagAllocationUnitPage, e.AllocationUnitList) &&
              units(kTagDeletedAllocationUnit, kTagDeletedAllocationUnitPage, e.DeletedAllocationUnitList) &&
              chain(kTagExtendedProperty, e.ExtendedPropertyList, SNAPSHOT_FIELDS(ExtendedPropertyFields)) &&
              chain(kTagViewColumn, e.ViewColumnList, SNAPSHOT_FIELDS(ViewColumnFields)) &&
              chain(kTagFunctionAlias, e.FunctionList, SNAPSHOT_FIELDS(ProcedureFields)) &&
              chain(kTagProcedureParameter, e.ProcedureParameterList, SNAPSHOT_FIELDS(ProcedureParameterFields)) &&
              chain(kTagProcedure, e.ProcedureList, SNAPSHOT_FIELDS(ProcedureFields)) &&
              chain(kTagIndexName, e.IndexNameList, SNAPSHOT_FIELDS(IndexNameFields)) &&
              chain(kTagPrimaryKey, e.PrimaryKeyList, SNAPSHOT_FIELDS(KeyFields)) &&
              chain(kTagUniqueKey, e.UniqueKeyList, SNAPSHOT_FIELDS(KeyFields)) &&
              chain(kTagSequenceValues, e.SequenceValueList, SNAPSHOT_FIELDS(SequenceValuesFields)) &&
              chain(kTagSynonym, e.SynonymList, SNAPSHOT_FIELDS(SynonymFields)) &&
              chain(kTagSynonymTarget, e.SynonymTargetList, SNAPSHOT_FIELDS(SynonymTargetFields)) &&
              chain(kTagRole, e.RoleList, SNAPSHOT_FIELDS(RoleFields)) &&
              chain(kTagSchema, e.SchemaList, SNAPSHOT_FIELDS(SchemaFields)) &&
              chain(kTagStatistics, e.StatisticsList, SNAPSHOT_FIELDS(StatisticsFields)) &&
              chain(kTagStatisticsColumn, e.StatisticsColumnList, SNAPSHOT_FIELDS(StatisticsColumnFields));
    if (!ok) return fail("catalogue records");
    // Defaults and rules carry their bindings as the records that follow; only the default or rule
    // counts as an item.
    while (tag_ == kTagDefault) {
        CDefaultNode& n = e.DefaultList.Append();
        if (!read(n, SNAPSHOT_FIELDS(DefaultFields))) return fail("default record");
        while (tag_ == kTagDefaultBinding)
            if (!read(n.Bindings.Append(), SNAPSHOT_FIELDS(DefaultBindingFields))) return fail("default binding");
        // A stop request during loading fails the load, which clears the lists.
        if (!step()) return fail("stopped");
    }
    while (tag_ == kTagRule) {
        CRuleNode& n = e.RuleList.Append();
        if (!read(n, SNAPSHOT_FIELDS(RuleFields))) return fail("rule record");
        while (tag_ == kTagRuleBinding)
            if (!read(n.Bindings.Append(), SNAPSHOT_FIELDS(RuleBindingFields))) return fail("rule binding");
        if (!step()) return fail("stopped");
    }
    if (!qlist(kTagDataFile, e.DataFiles, SNAPSHOT_FIELDS(DataFileFields)) ||
        !qlist(kTagScannedPage, e.ScannedPageList, SNAPSHOT_FIELDS(ScannedPageFields)))
        return fail("data file or page records");
    for (const PageListTag& p : kPageLists)
        if (!qlist(p.tag, e.*(p.list), SNAPSHOT_FIELDS(PageFields))) return fail("page list records");
    ok = qlist(kTagForeignKeyScript, e.ForeignKeyScripts, SNAPSHOT_FIELDS(ScriptFields)) &&
         qlist(kTagForeignKey, e.ForeignKeyList, SNAPSHOT_FIELDS(ForeignKeyFields)) &&
         qlist(kTagCheckConstraint, e.CheckConstraintList, SNAPSHOT_FIELDS(CheckConstraintFields)) &&
         qlist(kTagForeignKeyColumnPage, e.ForeignKeyColumnPages, SNAPSHOT_FIELDS(PageFields)) &&
         qlist(kTagForeignKey2000, e.ForeignKeyList2000, SNAPSHOT_FIELDS(ForeignKey2000Fields));
    if (!ok) return fail("engine list records");
    // The writer wrote every record in this order; any other tag here means
    // the file is not one it finished.
    if (tag_ != kTagChecksum) return fail("unexpected record");
    return true;
}

// Compares the canonical folder of path with folder; canonicalFilePath is empty when the folder
// does not exist, which counts as a mismatch.
bool SameFolder(const QString& path, const QString& folder) {
    const QString a = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    return !a.isEmpty() && a == folder;
}

// Data files of the earlier scan are kept only where they lie in the folder
// of the file selected now, with the MDF itself as file 1.
bool DataFilesBelongToSelection(const CSqlRecoveryTool& e, const QString& mdfPath) {
    // With no recorded data files the answer is false, so the files are listed again.
    const QString folder = QFileInfo(QFileInfo(mdfPath).absolutePath()).canonicalFilePath();
    const QString mdf = QFileInfo(mdfPath).canonicalFilePath();
    if (folder.isEmpty() || mdf.isEmpty() || e.DataFiles.isEmpty()) return false;
    for (const CDbFileInfo& f : e.DataFiles) {
        // File 1 must resolve to the selected MDF itself, and every file must lie in its folder;
        // with the MDF at /a/db.mdf, a recorded /b/db_log.ldf returns false.
        if (f.FileId == 1 && QFileInfo(f.FilePath).canonicalFilePath() != mdf) return false;
        if (!SameFolder(f.FilePath, folder)) return false;
    }
    return true;
}

int OpenSnapshotForReading(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from waiting on a FIFO, which the fstat test below then turns away as not a regular file.
    int fd = ::open(p.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat sb;
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// The snapshot is a dot-file beside the MDF: /data/db/x.mdf gives /data/db/.x.mdf_MSSQL. With no
// slash, lastIndexOf gives -1, so x.mdf gives .x.mdf_MSSQL.
QString ScanSnapshotPath(const QString& mdfPath) {
    const int slash = mdfPath.lastIndexOf(QLatin1Char('/'));
    return mdfPath.left(slash + 1) + QLatin1Char('.') + mdfPath.mid(slash + 1) + QStringLiteral("_MSSQL");
}

// Only tells whether a regular file exists at the snapshot path; its contents are checked when it
// is loaded.
bool HasScanSnapshot(CSqlRecoveryTool&) {
    int fd = OpenSnapshotForReading(ScanSnapshotPath(CRecoveryState::Instance()->MdfPath));
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool WriteScanSnapshot(CSqlRecoveryTool& engine) {
    CRecoveryState* st = CRecoveryState::Instance();
    const QString finalPath = ScanSnapshotPath(st->MdfPath);
    // A fresh name of our own in the same folder, created exclusively and never
    // through a link, so that nothing else can be written through this path.
    QString tempPath;
    int fd = -1;
    // Up to eight random hex suffixes are tried; only a name collision (EEXIST) leads to another
    // try, any other error ends the attempts.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tempPath = finalPath + QStringLiteral(".tmp") + QString::number(QRandomGenerator::global()->generate(), 16);
        // O_CREAT with O_EXCL fails when the name already exists, and mode 0600 gives access to
        // the owner only.
        fd = ::open(QFile::encodeName(tempPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return false;
    // On success the FILE owns the descriptor and fclose below closes it; on failure the
    // descriptor and the empty temporary file are removed here.
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        ::unlink(QFile::encodeName(tempPath).constData());
        return false;
    }

    SnapshotWriter w(engine, file);
    // A header string over 65535 bytes marks the writer failed, so raw writes nothing more and
    // WriteRecords is skipped.
    HeaderFields header = HeaderFromState(*st);
    Writer h;
    HeaderRecord(h, header);
    if (!h.ok) w.markTooLong();
    w.raw(h.buf);

    // The total is fixed before any record is written; it sets the progress range and is stored in
    // the end record for the loader to compare.
    const uint32_t total = ItemTotal(engine);
    engine.ProgressAndWait(1, int(total));
    st->ProgressCounter = 0;
    engine.ReportProgressCounter();
    // The progress counter is reset so each step() moves it from 0 towards total.
    if (!w.failed()) WriteRecords(w, engine);
    engine.ProgressAndWait(3, 0);

    // The checksum tag goes through raw and so is inside the CRC; the CRC value and the end record
    // are written after crc() is taken, so they lie outside it. The file therefore ends with the
    // bytes 254, the 4-byte CRC, 255 and the 4-byte total.
    Writer tail;
    tail.byte(kTagChecksum);
    w.raw(tail.buf);
    Writer check;
    check.n4(w.crc());
    Writer end;
    end.byte(kTagEnd);
    end.n4(total);
    w.raw(check.buf + end.buf);

    // A stopped write is refused as well as a failed one, so only a complete file can reach the
    // final name.
    bool ok = !w.failed() && !w.stopped();
    // The data is flushed and synced before the rename, so the final name never points at a file
    // whose contents have not reached the disk.
    if (std::fflush(file) != 0 || ::fsync(fileno(file)) != 0) ok = false;
    if (std::fclose(file) != 0) ok = false;
    // rename replaces any earlier snapshot at finalPath in one step, so a reader sees either the
    // old file or the complete new one.
    if (ok && ::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(finalPath).constData()) != 0)
        ok = false;
    // The temporary file is removed on any failure; a user's stop that is not a too-long failure
    // logs nothing.
    if (!ok) {
        ::unlink(QFile::encodeName(tempPath).constData());
        if (w.tooLong())
            engine.Log(QStringLiteral("The scan-result file was not written: a name or text is too long for it."), 1);
        else if (!w.stopped())
            engine.Log(QStringLiteral("The scan-result file could not be written."), 1);
    }
    return ok;
}

// With verifyChecksum false the CRC comparison is skipped but the tail, header, record and
// item-total checks still apply.
bool LoadScanSnapshotBytes(CSqlRecoveryTool& engine, const QByteArray& bytes, bool verifyChecksum, QString* why) {
    CRecoveryState* st = CRecoveryState::Instance();
    const ByteSpan all(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    auto fail = [&](const char* where) {
        if (why) *why = QString::fromLatin1(where);
        return false;
    };
    // The last nine bytes: checksum tag's value and the end record.
    constexpr size_t kTailSize = 4 + 1 + 4;
    // The smallest file holds a header with eight empty strings, no records, the checksum tag and
    // the tail: 65 + 16 + 1 + 9 = 91 bytes.
    if (all.size() < kHeaderFixedSize + 8 * 2 + 1 + kTailSize) return fail("too short");
    const size_t bodyEnd = all.size() - kTailSize;
    // The end record's value is the file's last four bytes.
    const uint32_t total = all.u32(all.size() - 4);
    // The end tag sits five bytes from the end, and the checksum tag is the last byte before the
    // nine-byte tail.
    if (all.u8(all.size() - 5) != kTagEnd || all.u8(bodyEnd - 1) != kTagChecksum) return fail("no end record");
    // The CRC runs over bytes 0 to bodyEnd - 1, the header through the checksum tag, exactly what
    // the writer passed through raw.
    if (verifyChecksum && Crc32(all.data(), bodyEnd) != all.u32(bodyEnd)) return fail("check value differs");

    // Reading is bounded at bodyEnd, so a header whose strings claim more bytes runs into the
    // overrun check rather than into the tail.
    Reader header(all.sub(0, bodyEnd));
    HeaderFields h;
    HeaderRecord(header, h);
    if (!header.ok()) return fail("header");
    // flags[10] is FormatFamily, which must be 1 or 2.
    if (h.flags[10] != 1 && h.flags[10] != 2) return fail("format family");

    st->ProgressCounter += 1;
    engine.ReportProgressCounter();
    engine.ProgressAndWait(1, int(total));

    // Records start where the header reader stopped and run up to and including the checksum tag
    // byte.
    SnapshotReader reader(engine, all.sub(header.r.pos(), bodyEnd - header.r.pos()));
    QString where;
    bool ok = reader.run(&where);
    // Every record parsed but the item count still has to match the writer's total.
    if (ok && reader.items() != total) {
        ok = false;
        where = QStringLiteral("item total");
    }
    engine.ProgressAndWait(3, 0);
    if (!ok) {
        // On any failure the loaded lists are cleared and the state is left as it was, since the
        // header has not been applied.
        ClearLoadedLists(engine);
        if (why) *why = where;
        return false;
    }
    // The staged header reaches the state only here, after the whole file has been accepted.
    ApplyHeader(*st, h);
    return true;
}

bool LoadScanSnapshot(CSqlRecoveryTool& engine) {
    CRecoveryState* st = CRecoveryState::Instance();
    const QString path = ScanSnapshotPath(st->MdfPath);
    const int fd = OpenSnapshotForReading(path);
    if (fd < 0) return false;
    QFile file;
    QByteArray bytes;
    // The 1 GiB limit is tested before readAll, and a short read is refused. With AutoCloseHandle
    // the QFile closes the descriptor; if QFile could not take it, it is closed here instead.
    bool readOk = file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) && file.size() <= kMaxSnapshotSize;
    if (readOk) {
        bytes = file.readAll();
        readOk = bytes.size() == file.size();
    } else if (!file.isOpen()) {
        ::close(fd);
    }
    file.close();

    // A blank line, then the selected path, start this load's part of the log.
    engine.Log(QString(), 1);
    engine.Log(QStringLiteral("Selected MDF file name: ") + st->MdfPath, 1);
    QString why;
    // A file that fails to read or to load is treated the same way: it is logged and false tells
    // the caller to scan again.
    if (!readOk || !LoadScanSnapshotBytes(engine, bytes, true, &why)) {
        engine.Log(QStringLiteral("The scan-result file is damaged or incomplete and was not used; the database "
                                  "will be scanned again."),
                   1);
        return false;
    }
    // The page source takes the torn-page repair setting restored from the file's header.
    engine.PageSource.setTornPageRepair(st->TornPageRepair != 0);
    // Recorded data files that do not belong to the current selection are dropped and the files
    // are listed again from the selected MDF.
    if (!DataFilesBelongToSelection(engine, st->MdfPath)) {
        engine.Log(QStringLiteral("The data files recorded in the scan-result file are not beside the selected "
                                  "file; they are listed again."),
                   1);
        engine.DataFiles.clear();
        CollectDatabaseFiles(engine);
    }
    return true;
}
