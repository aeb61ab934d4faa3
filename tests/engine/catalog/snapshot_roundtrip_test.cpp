// The scan-result file: a scan written and resumed gives the same catalogue,
// and a file that is damaged, incomplete or points elsewhere is not trusted.
#include "catalog_base_harness.h"
#include "snapshot_dump.h"

#include "catalog/scan_snapshot.h"
#include "catalog/sql_recovery_tool.h"
#include "support/page_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using catalog_test::EngineHarness;
using catalog_test::SelectDatabase;
using snapshot_test::DumpCatalogue;

namespace {

// Returns an empty array when the file cannot be opened, so a missing snapshot compares unequal to
// any written content instead of stopping the test here.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncate leaves no tail of a longer earlier file, so the loader sees exactly these bytes. The
// ASSERT ends only this helper, not the calling test.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QStringList FolderEntries(const QString& folder) {
    // Hidden is needed because the snapshot name starts with a dot. Sorting by name gives a fixed
    // order, so the result can be compared with a literal list that has the dotted snapshot before
    // the database file.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Reads the last four bytes as a little-endian unsigned total, so trailing bytes 0x36 0x00 0x00
// 0x00 give 54. The array must hold at least four bytes.
uint32_t ByteSpanTotal(const QByteArray& b) {
    const int n = b.size();
    return uint32_t(uint8_t(b[n - 4])) | uint32_t(uint8_t(b[n - 3])) << 8 | uint32_t(uint8_t(b[n - 2])) << 16 |
           uint32_t(uint8_t(b[n - 1])) << 24;
}

// The state fields that a resume restores, as text.
QStringList DumpState() {
    // Reads the one shared state object, so the dump shows whatever the last write, reset or load
    // left there. The fixed order of fields lets two dumps be compared element by element.
    CRecoveryState* st = CRecoveryState::Instance();
    QStringList out;
    // The list holds plain ints, so the last three fields are cast explicitly. Each value becomes
    // one decimal string.
    for (int v : {st->CatalogLayout2005, st->Layout2008Plus, st->Layout2012Plus, st->UpgradedFrom2000,
                  st->Version515Layout, st->IsVersion2005Plus, st->CatalogLayout2000, st->IsVersion2000,
                  st->UserChose2005Plus, st->TornPageRepair, st->FormatFamily, st->HasFilestream,
                  int(st->IncludeDeletedRecords), int(st->DatabaseVersion), int(st->CreateVersion)})
        out << QString::number(v);
    // Each counter gets its own string after the scalar fields, so a counter restored into the
    // wrong slot changes the dump.
    for (int c : st->ObjectCounters) out << QString::number(c);
    // Paths and names are appended as they stand, so a resume that rebuilt a path in a different
    // form fails the comparison.
    out << st->ScanFileName << st->FilestreamFolder << st->VersionName << st->CollationName << st->MdfPath
        << st->MdfFileName << st->MdfFolder << st->NewDatabaseFolder;
    return out;
}

// A catalogue with an entry in every list the file holds, names outside
// ASCII, and columns whose ids arrive out of order.
void FillModel(CSqlRecoveryTool& e, const QString& mdfPath) {
    // State fields are set on the shared object as well as in the catalogue, so DumpState after a
    // resume checks that the file carried them.
    CRecoveryState* st = CRecoveryState::Instance();
    st->FormatFamily = 2;
    st->CatalogLayout2005 = 1;
    st->Layout2008Plus = 1;
    st->IsVersion2005Plus = 1;
    st->DatabaseVersion = 661;
    st->CreateVersion = 611;
    st->IncludeDeletedRecords = 1;
    st->VersionName = "SQL Server 2008 R2";
    st->CollationName = "Latin1_General_CI_AS";
    // Counters 1 to 12 are all different, so any shift between slots shows up.
    for (int i = 0; i < 12; ++i) st->ObjectCounters[i] = i + 1;

    CTableInfo& t = e.AppendTable();
    t.BracketedName = "[dbo].[Müller]";
    t.DisplayName = "dbo.Müller";
    t.SchemaName = "dbo";
    t.SchemaId = 1;
    // This object id is reused below by the trigger, key, index name and statistics entries, which
    // ties them to this table.
    t.ObjectId = 0x7F000001;
    t.Kind = CatalogueTable;
    t.HasSparseColumns = 1;
    t.RowsetIdKnown = 1;
    t.HasIdentity = 1;
    t.PrimaryKeyClustered = 1;
    t.Compression = 2;
    // These values sit at the edges of their ranges, and the page count of 2^40 needs more than 32
    // bits, so any narrowing on the way through the file shows as a difference.
    t.RowsetIdHigh = 0xFFFF;
    t.RowsetIdMid = 0x80000000u;
    t.PageCount = int64_t(1) << 40;
    t.PrimaryKeyName = "PK_Müller";
    t.RowsetGuidText = "0a1b2c3d-0000-0000-0000-000000000000";
    t.CheckConstraintScripts << "ALTER TABLE [dbo].[Müller] ADD CHECK ([a]>(0))";
    t.PrimaryKeyColumns << CKeyColumnRef{1, 0} << CKeyColumnRef{3, 1};
    t.PrimaryKeyColumns2000 << CKeyColumnRef{2, 1};
    t.XmlIndexColumns << CXmlIndexColumn{4, "xi", 1};
    // The later offset is listed first, so the list order itself must come back.
    t.Pages << CPageRef{8192 * 20, 1} << CPageRef{8192 * 5, 3};
    CIndexDescriptor d;
    d.Name = "IX_ä";
    d.IsUnique = 1;
    d.FillFactor = 80;
    d.IncludedColumnCount = 1;
    d.IndexId = 2;
    d.KeyColumns << CIndexKeyColumn{2, 1, 0} << CIndexKeyColumn{3, 0, 1};
    t.IndexDescriptors << d;
    CConstraintDescriptor u;
    u.Name = "UQ_x";
    u.IsClustered = 1;
    u.PageLocksOff = 1;
    u.KeyColumns << CIndexKeyColumn{1, 0, 0};
    t.ConstraintDescriptors << u;
    // Ids 3, 1, 2, 2 arrive out of order with one duplicate, and InsertColumnOrdered places each
    // one by id. The name comes from the column count after insertion, so it records arrival
    // order: id 3 is col1_ö, id 1 col2_ö, the first 2 col3_ö and the second 2 col4_ö.
    for (uint16_t id : {3, 1, 2, 2}) {
        CColumnInfo& c = CSqlRecoveryTool::InsertColumnOrdered(t, id);
        c.ColumnId = id;
        c.Name = QString("col%1_ö").arg(t.Columns.size());
        c.SystemTypeId = 56;
        c.MaxInRowLength = 4;
        c.MaxLength = 0xFFFF;
        // uint16_t(~1) is 0xFFFE, another value near the maximum.
        c.PhysicalPosition = uint16_t(~1);
        c.IdentitySeed = "-1";
        c.IdentityIncrement = "1";
        c.TypeText = "int ,NULL";
        c.CollationId = 0x3400d008;
        c.NullBit = 7;
        c.IsSparse = 1;
        c.ColumnGuidText = "guid";
    }
    t.AllocationUnitIds.Append().AllocationUnitId = 0xDEADBEEF;
    // A table with no fields set checks that default values survive the file.
    CTableInfo& empty = e.AppendTable();
    empty.DisplayName = "dbo.empty";
    // A dropped table whose display and bracketed names differ, so neither can be rebuilt from the
    // other.
    CTableInfo& dropped = e.AppendTable();
    dropped.Kind = DroppedTable;
    dropped.DisplayName = "dbo.gone(delete)";
    dropped.BracketedName = "[dbo].[gone_delete]";

    // Each list from here on receives one entry, and names such as Müller and Ω put non-ASCII text
    // into several record kinds.
    e.ProcedureList.Append() = {"proc", "dbo", 11};
    e.FunctionList.Append() = {"fn", "s", 12};
    CDefaultNode& def = e.DefaultList.Append();
    def.Name = "df";
    def.ObjectId = 13;
    def.StatusWord = 0x8001;
    CDefaultBinding& db = def.Bindings.Append();
    db = {"dbo.Müller", "col1", 13, "dbo"};
    e.ViewList.Append() = {"v", 14, 5};
    CRuleNode& rule = e.RuleList.Append();
    rule.Name = "r";
    rule.ObjectId = 15;
    rule.Bindings.Append() = {"dbo.Müller", "col2"};
    e.TriggerList.Append() = {"tr", 16, 0x7F000001, 0x80};
    e.SequenceList.Append() = {"seq", 17, 1, 99, 3};
    e.SynonymList.Append() = {"syn", 18, 1};
    e.PrimaryKeyList.Append() = {19, 0x7F000001, "PK"};
    e.UniqueKeyList.Append() = {20, 0x7F000001, "UQ_ü"};
    e.ExtendedPropertyList.Append() = {1, 21, 2, "MS_Description", "Ω text"};
    e.ViewColumnList.Append() = {14, 1, "vc"};
    e.ProcedureParameterList.Append() = {11, 1, "@p"};
    CSequenceValuesNode& sv = e.SequenceValueList.Append();
    sv.TypeId = 127;
    sv.ObjectId = 17;
    // The lowest and highest 64-bit values, with the other slots left at their defaults.
    sv.Values[0] = INT64_MIN;
    sv.Values[3] = INT64_MAX;
    sv.MinimumText = "-9223372036854775808";
    e.SynonymTargetList.Append() = {18, "[db].[dbo].[t]"};
    e.IndexNameList.Append() = {0x7F000001, 2, "IX_ä"};
    CUserTypeNode& ut = e.UserTypeList.Append();
    ut.Name = "id";
    ut.Values[0] = 167;
    ut.Values[3] = 11;
    e.SchemaList.Append() = {1, "dbo"};
    e.RoleList.Append() = {0, "public"};
    // 3000 copies of one non-ASCII character: a long text, yet far shorter than the 70000
    // characters StoppedOrRefusedWriteLeavesNoFinishedFile uses to make a write fail.
    e.ModuleTextList.Append() = {11, 1, QString(3000, QChar(0x4E2D))};
    CStatisticsNode& stats = e.StatisticsList.Append();
    stats.ObjectId = 0x7F000001;
    stats.Name = "_WA_Sys";
    stats.IndexId = 3;
    e.StatisticsColumnList.Append() = {0x7F000001, 3, 1, 2, 0};
    CAllocationUnitNode& au = e.AllocationUnitList.Append();
    au.RowsetIdMid = 5;
    au.RowsetIdHigh = 6;
    au.PageCount = 7;
    au.AllocationUnitId = 8;
    au.MapPages << CPageRef{8192 * 9, 1};
    e.DeletedAllocationUnitList.Append().AllocationUnitId = 9;
    CDbFileInfo mdf;
    mdf.FileKind = 1;
    // Name and path come from the argument, so DataFilesOutsideTheSelectedFolderAreListedAgain can
    // record a file outside the selected folder.
    mdf.FileName = QFileInfo(mdfPath).fileName();
    mdf.FilePath = mdfPath;
    mdf.FileId = 1;
    // 2^33 bytes also needs more than 32 bits.
    mdf.FileSize = uint64_t(1) << 33;
    e.DataFiles << mdf;
    e.ScannedPageList << CScannedPageRef{8192 * 30, 0x12345678, 1};
    int n = 1;
    // Eighteen page lists each get one page at 8192 times the list's place: 8192 for the first, up
    // to 8192 * 18 for the last. If two lists were exchanged in the file, their offsets would
    // differ.
    for (QList<CPageRef>* l : {&e.FileRowPages, &e.RowsetPages, &e.AllocationUnitPages, &e.ColumnPositionPages,
                               &e.IndexStatisticsPages, &e.SchemaRowPages, &e.RoleRowPages, &e.ObjectRowPages,
                               &e.ColumnRowPages, &e.IndexRowPages, &e.ReferenceRowPages, &e.ModuleTextPages,
                               &e.Object10Pages, &e.TypeRowPages, &e.RowsetColumnPages, &e.PropertyPages49,
                               &e.PropertyPages27, &e.ForeignKeyColumnPages})
        *l << CPageRef{8192 * int64_t(n++), 1};
    e.ForeignKeyScripts << "ALTER TABLE [a] ADD FOREIGN KEY ([b]) REFERENCES [c]";
    CForeignKeyInfo fk;
    fk.Name = "FK";
    fk.ObjectId = 22;
    // Every status bit is set, so no dropped bit goes unnoticed.
    fk.Status = 0xFFFFFFFFu;
    fk.ParentObjectId2 = 1;
    e.ForeignKeyList << fk;
    e.CheckConstraintList << CCheckConstraintInfo{"CK", 23, 0x7F000001, 4};
    e.ForeignKeyList2000 << CForeignKeyInfo2000{"FK2000", 24, 1, 0x7F000001, 0x203};
}

// A selected database in a folder of its own (a copy of a real file when the
// sample exists, else an empty stand-in file).
struct Selected {
    // QTemporaryDir removes its folder when it is destroyed, so each test starts with no snapshot
    // beside the database.
    QTemporaryDir dir;
    QString mdf;
    Selected() {
        // canonicalPath resolves links in the temporary folder path. The file name has a space and
        // a non-ASCII letter, which the hidden snapshot name then carries too.
        mdf = QDir(dir.path()).canonicalPath() + "/Sales ü.mdf";
        testing_support::FileBuilder fb(16);
        fb.write(mdf);
        // The database is selected only after its file exists on disk.
        SelectDatabase(mdf);
    }
    // The snapshot lies in the same folder as the database, as PathIsHiddenBesideTheDatabaseFile
    // shows.
    QString snapshot() const { return ScanSnapshotPath(mdf); }
};

}  // namespace

TEST(ScanSnapshot, PathIsHiddenBesideTheDatabaseFile) {
    // A dot goes before the file name and _MSSQL after it, in the same folder; a bare name stays
    // bare.
    EXPECT_EQ(ScanSnapshotPath("/data/db/Sales.mdf"), "/data/db/.Sales.mdf_MSSQL");
    EXPECT_EQ(ScanSnapshotPath("Sales.mdf"), ".Sales.mdf_MSSQL");
}

TEST(ScanSnapshot, HandFilledCatalogueComesBackFieldByField) {
    Selected sel;
    EngineHarness writer;
    FillModel(writer.engine, sel.mdf);
    const QStringList before = DumpCatalogue(writer.engine);
    const QStringList stateBefore = DumpState();
    ASSERT_TRUE(WriteScanSnapshot(writer.engine));
    // Exactly two entries: the write leaves no temporary file beside the finished snapshot.
    EXPECT_EQ(FolderEntries(sel.dir.path()), (QStringList{".Sales ü.mdf_MSSQL", "Sales ü.mdf"}));
    // Item total: 3 tables + 27 catalogue nodes + 1 file + 1 scanned page + 18 page lists + 4 entries.
    const QByteArray bytes = ReadAll(sel.snapshot());
    ASSERT_GE(bytes.size(), 4);
    const uint32_t total = ByteSpanTotal(bytes);
    // The first progress report is step 1, carrying the item total stored at the end of the file.
    EXPECT_EQ(writer.progress.first(), qMakePair(1, int(total)));
    // Each item then reports one step 2 with value 0, so the number of such reports must equal the
    // stored total.
    const int steps = std::count(writer.progress.begin(), writer.progress.end(), qMakePair(2, 0));
    EXPECT_EQ(uint32_t(steps), total);

    CRecoveryState* st = CRecoveryState::Instance();
    // Clearing the shared state before the load means that equal dumps afterwards can only come
    // from the file.
    st->ResetDatabaseFields();
    // The order follows a fresh start: select the database, then build the engine and resume.
    SelectDatabase(sel.mdf);
    EngineHarness reader;
    EXPECT_TRUE(HasScanSnapshot(reader.engine));
    ASSERT_TRUE(LoadScanSnapshot(reader.engine));
    EXPECT_EQ(DumpCatalogue(reader.engine), before);
    EXPECT_EQ(DumpState(), stateBefore);
    // The load logs the selected file with its full path.
    EXPECT_TRUE(reader.log.contains("Selected MDF file name: " + sel.mdf));
    // Columns came back in column-id order, the equal ids in file order.
    QList<uint16_t> ids;
    for (const CColumnInfo& c : reader.engine.TableList.First()->Columns) ids << c.ColumnId;
    EXPECT_EQ(ids, (QList<uint16_t>{1, 2, 2, 3}));
}

TEST(ScanSnapshot, Pubs2000ScanAndResumeGiveTheSameCatalogue) {
    REQUIRE_SAMPLE(path, "sql2000_pubs.mdf");
    SelectDatabase(path);
    CRecoveryState* st = CRecoveryState::Instance();
    // The flags for the 2000 layout are set before the engine reads the catalogue.
    st->FormatFamily = 1;
    st->CatalogLayout2000 = 1;
    st->IsVersion2000 = 1;
    st->TornPageRepair = 1;
    EngineHarness scan;
    // OpenDataFile and ReadCatalog2000 both report success as 1.
    ASSERT_EQ(scan.engine.OpenDataFile(), 1);
    // Torn-page repair is turned on in the page source as well as in the state flag.
    scan.engine.PageSource.setTornPageRepair(true);
    ASSERT_EQ(scan.engine.ReadCatalog2000(), 1);
    ASSERT_FALSE(scan.engine.TableList.IsEmpty());
    const QStringList before = DumpCatalogue(scan.engine);
    const QStringList stateBefore = DumpState();
    ASSERT_TRUE(WriteScanSnapshot(scan.engine));

    // The resume starts from cleared state and a fresh harness, as after a restart.
    st->ResetDatabaseFields();
    SelectDatabase(path);
    EngineHarness resume;
    ASSERT_TRUE(HasScanSnapshot(resume.engine));
    ASSERT_TRUE(LoadScanSnapshot(resume.engine));
    EXPECT_EQ(DumpCatalogue(resume.engine), before);
    EXPECT_EQ(DumpState(), stateBefore);
    // The resumed engine reads the table pages from the selected file.
    const CTableInfo* t = resume.engine.TableList.First();
    ASSERT_FALSE(t->Pages.isEmpty());
    // The file holding the first page must be opened before that page can be read.
    ASSERT_TRUE(resume.engine.EnsureFileOpen(t->Pages.first().FileId));
    EXPECT_EQ(resume.engine.PageSource.pageAt(t->Pages.first().FileId, t->Pages.first().Offset).pageType(), 10);
}

TEST(ScanSnapshot, TruncatedOrFlippedFileIsRefusedAndChangesNothing) {
    Selected sel;
    {
        // The writer lives only in this block, so every load below runs in a harness of its own.
        EngineHarness writer;
        FillModel(writer.engine, sel.mdf);
        ASSERT_TRUE(WriteScanSnapshot(writer.engine));
    }
    const QByteArray good = ReadAll(sel.snapshot());
    CRecoveryState* st = CRecoveryState::Instance();
    st->ResetDatabaseFields();
    SelectDatabase(sel.mdf);
    // A marker value set after the reset: a refused load must leave it, and every other state
    // field, unchanged.
    st->ObjectCounters[0] = 4242;
    const QStringList stateBefore = DumpState();

    // One attempt writes the bytes as the snapshot and loads them into a new harness. It passes
    // only if the load fails, catalogue and state stay unchanged, and the last log line calls the
    // file damaged or incomplete.
    auto refused = [&](const QByteArray& bytes) {
        WriteAll(sel.snapshot(), bytes);
        EngineHarness h;
        const bool loaded = LoadScanSnapshot(h.engine);
        const bool empty = DumpCatalogue(h.engine).isEmpty() && DumpState() == stateBefore;
        const bool said = !h.log.isEmpty() && h.log.last().contains("damaged or incomplete");
        return !loaded && empty && said;
    };
    // Prefixes of every length from 0 to 199 are tried, then every 37th length up to the full
    // size. The prefix one byte short is tried next, because this stepping may pass it by.
    for (int n = 0; n < good.size(); n += (n < 200 ? 1 : 37)) EXPECT_TRUE(refused(good.left(n))) << "length " << n;
    EXPECT_TRUE(refused(good.left(good.size() - 1)));
    for (int pos = 0; pos < good.size(); pos += 13) {
        QByteArray bad = good;
        // Flips one bit in every 13th byte, choosing the bit by position modulo 8, so at position
        // 13 the mask is 0x20.
        bad[pos] = char(bad[pos] ^ (1 << (pos % 8)));
        EXPECT_TRUE(refused(bad)) << "bit flip at " << pos;
    }
    // One extra trailing byte is refused as well.
    EXPECT_TRUE(refused(good + QByteArray(1, 0)));
    // The intact file still loads.
    WriteAll(sel.snapshot(), good);
    EngineHarness h;
    // The good file still loads after all the refusals, which shows they came from the bytes
    // themselves.
    EXPECT_TRUE(LoadScanSnapshot(h.engine));
}

TEST(ScanSnapshot, RecordsOutOfOrderAreRefusedEvenWithAValidCheckValue) {
    Selected sel;
    EngineHarness writer;
    // Two records are enough here: one view and one function, written with format family 2.
    writer.engine.ViewList.Append() = {"v", 1, 1};
    writer.engine.FunctionList.Append() = {"f", "", 2};
    CRecoveryState::Instance()->FormatFamily = 2;
    // Written the right way, then bytes in which the function record (174)
    // follows the view record (177): the parser must not take it.
    ASSERT_TRUE(WriteScanSnapshot(writer.engine));
    QByteArray bytes = ReadAll(sel.snapshot());
    // The first byte 174 is taken as the function record's tag, and the next 177 after it as the
    // view record's tag.
    const int f = bytes.indexOf(char(174));
    const int v = bytes.indexOf(char(177), f);
    ASSERT_GT(f, 0);
    ASSERT_GT(v, f);
    const QByteArray fn = bytes.mid(f, v - f);
    // The view record's ten bytes are moved in front of the function record, so the file keeps its
    // length and content but loses its order.
    QByteArray swapped = bytes.left(f) + bytes.mid(v, 1 + 2 + 4 + 2 + 1) + fn + bytes.mid(v + 10);
    ASSERT_EQ(swapped.size(), bytes.size());
    EngineHarness h;
    QString why;
    // The swapped bytes are refused and leave the catalogue empty. The original bytes then load
    // into the same engine, and why holds the reason if they do not.
    EXPECT_FALSE(LoadScanSnapshotBytes(h.engine, swapped, false, &why));
    EXPECT_TRUE(DumpCatalogue(h.engine).isEmpty());
    EXPECT_TRUE(LoadScanSnapshotBytes(h.engine, bytes, true, &why)) << why.toStdString();
}

TEST(ScanSnapshot, DataFilesOutsideTheSelectedFolderAreListedAgain) {
    REQUIRE_SAMPLE(path, "sql2000_pubs.mdf");
    SelectDatabase(path);
    EngineHarness writer;
    // The catalogue records its database file outside the selected folder, and a second file with
    // id 3 is added in the parent folder.
    FillModel(writer.engine, "/elsewhere/pubs.mdf");
    writer.engine.DataFiles.append(writer.engine.DataFiles.first());
    writer.engine.DataFiles.last().FileId = 3;
    writer.engine.DataFiles.last().FilePath = QFileInfo(path).absolutePath() + "/../x.ndf";
    ASSERT_TRUE(WriteScanSnapshot(writer.engine));

    SelectDatabase(path);
    EngineHarness h;
    ASSERT_TRUE(LoadScanSnapshot(h.engine));
    // Only the selected file remains after the load, with its path taken from the current
    // selection.
    ASSERT_EQ(h.engine.DataFiles.size(), 1);
    EXPECT_EQ(QFileInfo(h.engine.DataFiles.first().FilePath).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
    EXPECT_EQ(CRecoveryState::Instance()->MdfPath, QFileInfo(path).absoluteFilePath());
    // The message that the file was listed again appears either as the last log line or exactly
    // once in the log.
    EXPECT_TRUE(h.log.last().contains("listed again") || h.log.filter("listed again").size() == 1);
}

TEST(ScanSnapshot, StoppedOrRefusedWriteLeavesNoFinishedFile) {
    Selected sel;
    CRecoveryState* st = CRecoveryState::Instance();
    {
        // An earlier complete file stays untouched by a write that cannot finish.
        EngineHarness first;
        // A first snapshot holding one table; its bytes are what the failed writes must leave
        // unchanged.
        first.engine.AppendTable().DisplayName = "t";
        st->FormatFamily = 1;
        ASSERT_TRUE(WriteScanSnapshot(first.engine));
    }
    const QByteArray earlier = ReadAll(sel.snapshot());

    EngineHarness tooLong;
    tooLong.engine.AppendTable().DisplayName = "t";
    // A module text of 70000 characters makes this write fail, with a view record still queued
    // after it.
    tooLong.engine.ModuleTextList.Append().Text = QString(70000, 'x');
    tooLong.engine.ViewList.Append().Name = "after";
    EXPECT_FALSE(WriteScanSnapshot(tooLong.engine));
    // The earlier snapshot is unchanged byte for byte, and no second file was added.
    EXPECT_EQ(ReadAll(sel.snapshot()), earlier);
    EXPECT_EQ(FolderEntries(sel.dir.path()).size(), 2);
    EXPECT_TRUE(tooLong.log.last().contains("too long"));

    // Removing the snapshot lets the next checks tell whether a stopped write left a finished
    // file.
    QFile::remove(sel.snapshot());
    EngineHarness stopped;
    FillModel(stopped.engine, sel.mdf);
    // The direct connection runs the slot inside the emitting call, so the stop is requested as
    // soon as record 2 is reported.
    QObject::connect(&stopped.engine, &CSqlRecoveryTool::UpdateRecord, &stopped.engine,
                     [](long n) { if (n == 2) CRecoveryState::Instance()->StopRequested.store(1); },
                     Qt::DirectConnection);
    EXPECT_FALSE(WriteScanSnapshot(stopped.engine));
    // The stop flag lives in the shared state, so it is cleared before anything else runs.
    st->StopRequested.store(0);
    EXPECT_FALSE(HasScanSnapshot(stopped.engine));
    // Only the database remains: neither a snapshot nor a partial file is left behind.
    EXPECT_EQ(FolderEntries(sel.dir.path()), QStringList{"Sales ü.mdf"});
}

TEST(ScanSnapshot, LinkInPlaceOfTheFileIsNotFollowed) {
    Selected sel;
    // The link target sits in another temporary folder, outside the database folder.
    QTemporaryDir other;
    const QString target = other.path() + "/target";
    {
        EngineHarness w;
        CRecoveryState::Instance()->FormatFamily = 1;
        ASSERT_TRUE(WriteScanSnapshot(w.engine));
        // Moving the written snapshot away leaves real snapshot bytes as the link's target.
        QFile::rename(sel.snapshot(), target);
    }
    ASSERT_TRUE(QFile::link(target, sel.snapshot()));
    EngineHarness h;
    // A link at the snapshot path counts as no snapshot, and a load through it is refused.
    EXPECT_FALSE(HasScanSnapshot(h.engine));
    EXPECT_FALSE(LoadScanSnapshot(h.engine));
    // A new write replaces the link itself and leaves its target alone.
    const QByteArray targetBytes = ReadAll(target);
    h.engine.AppendTable().DisplayName = "new";
    ASSERT_TRUE(WriteScanSnapshot(h.engine));
    EXPECT_FALSE(QFileInfo(sel.snapshot()).isSymLink());
    // The write replaced the link with a regular file, and the target's bytes are as they were.
    EXPECT_EQ(ReadAll(target), targetBytes);
}

TEST(ScanSnapshot, EmptyCatalogueIsHeaderChecksumAndEndRecord) {
    Selected sel;
    EngineHarness w;
    CRecoveryState::Instance()->FormatFamily = 1;
    ASSERT_TRUE(WriteScanSnapshot(w.engine));
    const QByteArray bytes = ReadAll(sel.snapshot());
    // For an empty catalogue the file ends with byte 255 followed by a zero total, and byte 254
    // sits five bytes before the 255.
    EXPECT_EQ(uint8_t(bytes[bytes.size() - 5]), 255);
    EXPECT_EQ(ByteSpanTotal(bytes), 0u);
    EXPECT_EQ(uint8_t(bytes[bytes.size() - 10]), 254);
    EngineHarness h;
    EXPECT_TRUE(LoadScanSnapshot(h.engine));
    // Such a file loads successfully with no tables.
    EXPECT_TRUE(h.engine.TableList.IsEmpty());
}

// Writes the seeds of fuzz/corpus/snapshot/ (run with --gtest_also_run_disabled_tests
// and SNAPSHOT_SEED_DIR set) after a change of the file layout.
TEST(ScanSnapshotSeeds, DISABLED_Write) {
    // The output folder comes from the environment and must be set.
    const QString out = qEnvironmentVariable("SNAPSHOT_SEED_DIR");
    ASSERT_FALSE(out.isEmpty());
    Selected sel;
    {
        EngineHarness w;
        FillModel(w.engine, sel.mdf);
        ASSERT_TRUE(WriteScanSnapshot(w.engine));
        // QFile::copy does not replace an existing file, so the seed folder must not already hold
        // these names.
        QFile::copy(sel.snapshot(), out + "/full_model.bin");
    }
    // The snapshot is removed between seeds, so each write starts with no file beside the
    // database.
    QFile::remove(sel.snapshot());
    {
        EngineHarness w;
        CRecoveryState::Instance()->FormatFamily = 1;
        CTableInfo& t = w.engine.AppendTable();
        t.DisplayName = "t";
        // The smallest table with a column, one page, and a rule binding that names that column.
        CColumnInfo& c = CSqlRecoveryTool::InsertColumnOrdered(t, 1);
        c.ColumnId = 1;
        c.Name = "a";
        t.Pages << CPageRef{8192, 1};
        w.engine.RuleList.Append().Bindings.Append().ColumnName = "a";
        ASSERT_TRUE(WriteScanSnapshot(w.engine));
        QFile::copy(sel.snapshot(), out + "/small_table.bin");
    }
    QFile::remove(sel.snapshot());
    {
        EngineHarness w;
        CRecoveryState::Instance()->FormatFamily = 2;
        // An empty catalogue in format family 2, whereas the empty catalogue in
        // EmptyCatalogueIsHeaderChecksumAndEndRecord used family 1.
        ASSERT_TRUE(WriteScanSnapshot(w.engine));
        QFile::copy(sel.snapshot(), out + "/empty.bin");
    }
}
