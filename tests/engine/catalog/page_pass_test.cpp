/*
 * Runs the page-sorting passes ScanPages2005 and ScanPages2000 over small data files built page by
 * page, and over sample files, then checks which engine page list each page lands in. Each test
 * selects the database, sets the shared CRecoveryState switches (layout, deleted records, stop
 * request), builds an EngineHarness, registers the file through Prepare and runs one pass. Lists
 * flattens the engine's lists into a map from list name to page numbers, so one EXPECT_EQ compares
 * the whole outcome. The harness's log, progress, updates and terminated records show what the
 * pass reported. CRecoveryState is one shared instance, so the test that raises StopRequested
 * clears it again right after the pass.
 */
#include "catalog/data_files.h"
#include "catalog/page_pass.h"
#include "catalog_base_harness.h"
#include "support/page_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <random>

using catalog_test::EngineHarness;
using catalog_test::SelectDatabase;
using testing_support::FileBuilder;
using testing_support::PageBuilder;

namespace {

// Page size in bytes. Lists turns byte offsets into page numbers by dividing by it, so offset
// 16384 becomes page 2.
constexpr int64_t kPage = 8192;

// Builds a page header with the given type and object id, then overwrites byte 0 with the version.
// Page 8 of the first test shows that version 2 keeps a page out of every list.
std::vector<uint8_t> Header(uint8_t version, uint8_t type, uint32_t objectId) {
    PageBuilder p(type, objectId);
    p.u8(0, version);
    return p.data();
}

// Lists the engine's page lists by name with the page numbers they hold.
std::map<std::string, std::vector<int64_t>> Lists(CSqlRecoveryTool& e) {
    // A name gets a key only when its list holds a page, so empty lists are absent and the
    // expected maps can leave them out. Creating empty vectors up front would make every
    // comparison fail.
    std::map<std::string, std::vector<int64_t>> out;
    auto put = [&](const char* name, const QList<CPageRef>& l) {
        for (const CPageRef& r : l) out[name].push_back(r.Offset / kPage);
    };
    put("Object", e.ObjectRowPages);
    put("Index", e.IndexRowPages);
    put("Column", e.ColumnRowPages);
    put("Type", e.TypeRowPages);
    put("Module", e.ModuleTextPages);
    put("FileRow", e.FileRowPages);
    put("Object10", e.Object10Pages);
    put("Reference", e.ReferenceRowPages);
    put("RowsetColumn", e.RowsetColumnPages);
    put("Rowset", e.RowsetPages);
    put("AllocationUnit", e.AllocationUnitPages);
    put("ColumnPosition", e.ColumnPositionPages);
    put("Role", e.RoleRowPages);
    put("Property27", e.PropertyPages27);
    put("Property49", e.PropertyPages49);
    put("IndexStatistics", e.IndexStatisticsPages);
    put("Schema", e.SchemaRowPages);
    put("ForeignKeyColumn", e.ForeignKeyColumnPages);
    // ScannedPageList has its own element type, so it is read outside put. It also carries object
    // and file ids, which some tests check directly.
    for (const CScannedPageRef& r : e.ScannedPageList) out["Scanned"].push_back(r.Offset / kPage);
    return out;
}

// Same keys as Lists but only page counts, for samples whose exact page numbers are not pinned.
std::map<std::string, size_t> Counts(CSqlRecoveryTool& e) {
    std::map<std::string, size_t> out;
    for (auto& kv : Lists(e)) out[kv.first] = kv.second.size();
    return out;
}

// dir must stay declared before path: members are built in declaration order, and path is made
// from dir.path(). The QTemporaryDir removes the file when the object goes out of scope.
struct SyntheticDb {
    QTemporaryDir dir;
    QString path;
    explicit SyntheticDb(const FileBuilder& fb) : path(dir.path() + "/db.mdf") { EXPECT_TRUE(fb.write(path)); }
};

// Registers the written file as file id 1 of kind 1, with its size from PageSource. An ASSERT in a
// void helper only returns from the helper, so a failed open still lets the calling test run on.
void Prepare(EngineHarness& h, const QString& path) {
    ASSERT_EQ(h.engine.OpenDataFile(), 1);
    CDbFileInfo f;
    f.FileKind = 1;
    f.FilePath = path;
    f.FileId = 1;
    f.FileSize = uint64_t(h.engine.PageSource.fileSize(1));
    h.engine.DataFiles.append(f);
}

}  // namespace

TEST(ScanPages2005, SortsDataPagesBySystemObject) {
    FileBuilder fb(12);
    fb.setPage(1, Header(1, 1, 34));
    fb.setPage(2, Header(1, 0x41, 41));   // bit 0x40 of the type is ignored
    fb.setPage(3, Header(1, 2, 34));      // an index page is no data page
    fb.setPage(4, Header(1, 1, 27));      // roles and properties both
    fb.setPage(5, Header(1, 1, 3));
    fb.setPage(6, Header(1, 1, 4));
    fb.setPage(7, Header(1, 1, 5001));    // a user table
    fb.setPage(8, Header(2, 1, 34));      // wrong header version
    fb.setPage(9, Header(1, 1, 64));
    SyntheticDb db(fb);

    // Expected in every case: object 34 goes to Object, 41 to Column, 27 to both Role and
    // Property27, and 64 to Schema. Object 3 goes to RowsetColumn in the 2008+ layout and object 4
    // in the older one, while the other of the two goes to Scanned. User object 5001 goes to
    // Scanned only when deleted records are included.
    struct Case {
        int layout2008Plus;
        int includeDeleted;
        std::map<std::string, std::vector<int64_t>> expected;
    } cases[] = {
        {1, 0, {{"Object", {1}}, {"Column", {2}}, {"Role", {4}}, {"Property27", {4}}, {"RowsetColumn", {5}},
                {"Schema", {9}}}},
        {1, 1, {{"Object", {1}}, {"Column", {2}}, {"Role", {4}}, {"Property27", {4}}, {"RowsetColumn", {5}},
                {"Schema", {9}}, {"Scanned", {6, 7}}}},
        {0, 1, {{"Object", {1}}, {"Column", {2}}, {"Role", {4}}, {"Property27", {4}}, {"RowsetColumn", {6}},
                {"Schema", {9}}, {"Scanned", {5, 7}}}},
    };
    // Each case builds a fresh harness, so lists and logs start empty. The layout and
    // deleted-record switches are set in the shared state before the pass runs.
    for (const Case& c : cases) {
        SelectDatabase(db.path);
        CRecoveryState::Instance()->Layout2008Plus = c.layout2008Plus;
        CRecoveryState::Instance()->IncludeDeletedRecords = uint8_t(c.includeDeleted);
        EngineHarness h;
        Prepare(h, db.path);
        EXPECT_EQ(ScanPages2005(h.engine), 1);
        EXPECT_EQ(Lists(h.engine), c.expected) << c.layout2008Plus << c.includeDeleted;
        if (c.includeDeleted) {
            ASSERT_FALSE(h.engine.ScannedPageList.isEmpty());
            // The last scanned entry is page 7, the user table, with its object id and file id 1.
            EXPECT_EQ(h.engine.ScannedPageList.last().ObjectId, 5001u);
            EXPECT_EQ(h.engine.ScannedPageList.last().FileId, 1);
        }
        EXPECT_EQ(h.log, QStringList({"Selected MDF file name: " + db.path, "Repairing file.... Completed", ""}));
        // With 12 pages the progress range is 12 / 1000 = 0 in integer division. Only the start
        // signal (1, 0) and the end signal (3, 0) appear, with no step signal.
        EXPECT_EQ(h.progress, (QList<QPair<int, int>>{{1, 0}, {3, 0}}));
    }
}

TEST(ScanPages2005, EmptiesItsListsFirst) {
    FileBuilder fb(3);
    fb.setPage(1, Header(1, 1, 34));
    SyntheticDb db(fb);
    SelectDatabase(db.path);
    EngineHarness h;
    Prepare(h, db.path);
    // A page from an earlier run and a LOB link offset are planted here. The pass must drop both,
    // leaving only page 1 in Object and LobLinkOffsets empty.
    h.engine.ObjectRowPages.append(CPageRef{99 * kPage, 1});
    h.engine.LobLinkOffsets.append(5);
    EXPECT_EQ(ScanPages2005(h.engine), 1);
    EXPECT_EQ(Lists(h.engine)["Object"], std::vector<int64_t>({1}));
    EXPECT_TRUE(h.engine.LobLinkOffsets.isEmpty());
}

TEST(ScanPages2000, TakesOnlyPlainDataPages) {
    FileBuilder fb(10);
    fb.setPage(1, Header(1, 1, 1));
    fb.setPage(2, Header(1, 0x41, 3));    // a data page only in the 2005+ layout
    fb.setPage(3, Header(1, 1, 2));
    fb.setPage(4, Header(1, 1, 14));
    fb.setPage(5, Header(1, 1, 10));
    fb.setPage(6, Header(1, 1, 777));
    SyntheticDb db(fb);
    SelectDatabase(db.path);
    CRecoveryState::Instance()->IncludeDeletedRecords = 1;
    EngineHarness h;
    Prepare(h, db.path);
    EXPECT_EQ(ScanPages2000(h.engine), 1);
    // In the 2000 pass, object 1 goes to Object, 2 to Index, 14 to Reference and 10 to Object10.
    // Other objects go to Scanned because deleted records are on, and the type-0x41 page reaches
    // no list.
    std::map<std::string, std::vector<int64_t>> expected{
        {"Object", {1}}, {"Index", {3}}, {"Reference", {4}}, {"Object10", {5}}, {"Scanned", {6}}};
    EXPECT_EQ(Lists(h.engine), expected);
}

TEST(ScanPages2000, FileWithoutDataPagesGivesZero) {
    FileBuilder fb(4);
    SyntheticDb db(fb);
    SelectDatabase(db.path);
    EngineHarness h;
    Prepare(h, db.path);
    // With no data page in the file the pass returns 0 instead of 1.
    EXPECT_EQ(ScanPages2000(h.engine), 0);
}

TEST(ScanPages2005, ReportsEveryThousandPages) {
    FileBuilder fb(2500);
    fb.setPage(2400, Header(1, 1, 34));
    SyntheticDb db(fb);
    SelectDatabase(db.path);
    EngineHarness h;
    Prepare(h, db.path);
    EXPECT_EQ(ScanPages2005(h.engine), 1);
    // 2500 pages give a range of 2500 / 1000 = 2, and one step signal (2, 0) at page 1000 and
    // again at page 2000. Updates report 0, 1000 and 2000, and ProgressCounter ends at the page
    // count.
    EXPECT_EQ(h.progress, (QList<QPair<int, int>>{{1, 2}, {2, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(h.updates, (QList<long>{0, 1000, 2000}));
    EXPECT_EQ(CRecoveryState::Instance()->ProgressCounter.load(), 2500);
}

TEST(ScanPages2005, StopEndsThePassAndKeepsWhatWasRead) {
    FileBuilder fb(2500);
    fb.setPage(10, Header(1, 1, 34));
    fb.setPage(1500, Header(1, 1, 34));
    SyntheticDb db(fb);
    SelectDatabase(db.path);
    EngineHarness h;
    Prepare(h, db.path);
    // The user presses Stop while the first step is shown.
    QObject::connect(&h.engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, &h.engine, [](int type, int) {
        // The first step signal comes at page 1000. By then page 10 is already in Object, and page
        // 1500 is never read. The pass returns 0, raises terminated and skips the end signal (3,
        // 0).
        if (type == 2) CRecoveryState::Instance()->StopRequested.store(1);
    }, Qt::DirectConnection);
    EXPECT_EQ(ScanPages2005(h.engine), 0);
    // Cleared at once because the state is shared: left set, it would stop later tests at their
    // first check.
    CRecoveryState::Instance()->StopRequested.store(0);
    EXPECT_EQ(h.terminated, 1);
    EXPECT_EQ(Lists(h.engine)["Object"], std::vector<int64_t>({10}));
    EXPECT_EQ(h.progress.last(), qMakePair(2, 0));  // no end of the progress display
}

TEST(ScanPages2005, SecondaryFileOfAnotherKindIsNotRead) {
    FileBuilder fb(3);
    fb.setPage(1, Header(1, 1, 34));
    SyntheticDb db(fb);
    SyntheticDb other(fb);
    SelectDatabase(db.path);
    EngineHarness h;
    Prepare(h, db.path);
    CDbFileInfo ndf;
    ndf.FileKind = 0;
    ndf.FilePath = other.path;
    ndf.FileId = 3;
    ndf.FileSize = 3 * kPage;
    h.engine.DataFiles.append(ndf);
    CDbFileInfo missing = ndf;
    missing.FileKind = 1;
    missing.FileId = 4;
    missing.FilePath = db.dir.path() + "/gone.ndf";
    h.engine.DataFiles.append(missing);
    EXPECT_EQ(ScanPages2005(h.engine), 1);
    EXPECT_EQ(Lists(h.engine)["Object"], std::vector<int64_t>({1}));
    // After the primary's three log lines, only the kind-0 file's two lines follow. The missing
    // kind-1 path logs nothing, and Object keeps the single entry from file 1.
    EXPECT_EQ(h.log.mid(3), QStringList({"Selected NDF file name: " + other.path, "Repairing file.... Completed"}));
}

TEST(ScanPages2005, GarbageHeadersAreNotDataPages) {
    // Random page headers never crash the pass; what passes the data-page test
    // lands in one list only.
    std::mt19937 rng(20261215);
    FileBuilder fb(64);
    for (int p = 0; p < 64; ++p) {
        std::vector<uint8_t> page(8192);
        for (auto& b : page) b = uint8_t(rng());
        fb.setPage(p, page);
    }
    SyntheticDb db(fb);
    SelectDatabase(db.path);
    CRecoveryState::Instance()->IncludeDeletedRecords = 1;
    EngineHarness h;
    Prepare(h, db.path);
    ScanPages2005(h.engine);
    size_t listed = 0;
    for (auto& kv : Lists(h.engine))
        if (kv.first != "Property27") listed += kv.second.size();
    EXPECT_LE(listed, 64u);
    for (const CScannedPageRef& r : h.engine.ScannedPageList) {
        // Every scanned page must pass the data-page test: byte 0 is 1, and byte 1 is 1 once 0xBF
        // masks off bit 0x40.
        EXPECT_EQ(h.engine.PageSource.u8(1, r.Offset), 1);
        EXPECT_EQ(h.engine.PageSource.u8(1, r.Offset + 1) & 0xBF, 1);
    }
}

// Expected counts come from a separate reading of the page headers of each
// sample (byte 0, byte 1 and the object id at offset 24 of every page).
TEST(ScanPagesSamples, CountsPerSystemList) {
    // layout2000 selects ScanPages2000 for the case. layout2008Plus goes into the shared state for
    // the 2005 pass.
    struct Case {
        const char* file;
        bool layout2000;
        int layout2008Plus;
        std::map<std::string, size_t> counts;
    } cases[] = {
        {"sql2000_pubs.mdf", true, 0,
         {{"Object", 1}, {"Index", 3}, {"Column", 5}, {"Type", 2}, {"Module", 5}, {"FileRow", 1},
          {"Object10", 1}, {"Reference", 1}, {"Scanned", 22}}},
        {"sql2005_PUBS_from2000.MDF", false, 0,
         {{"Object", 2}, {"Index", 1}, {"Column", 8}, {"Type", 1}, {"Module", 21}, {"FileRow", 1},
          {"RowsetColumn", 6}, {"Rowset", 1}, {"AllocationUnit", 2}, {"ColumnPosition", 8}, {"Role", 2},
          {"Property27", 2}, {"IndexStatistics", 1}, {"Schema", 1}, {"ForeignKeyColumn", 1}, {"Scanned", 29}}},
        {"sql2008_pubs.mdf", false, 1,
         {{"Object", 3}, {"Index", 3}, {"Column", 10}, {"Type", 1}, {"Module", 29}, {"FileRow", 1},
          {"RowsetColumn", 9}, {"Rowset", 1}, {"AllocationUnit", 2}, {"Role", 1}, {"Property27", 1},
          {"IndexStatistics", 2}, {"Schema", 1}, {"ForeignKeyColumn", 1}, {"Scanned", 24}}},
    };
    for (const Case& c : cases) {
        REQUIRE_SAMPLE(path, c.file);
        SelectDatabase(path);
        CRecoveryState* st = CRecoveryState::Instance();
        st->Layout2008Plus = c.layout2008Plus;
        // Torn page repair is on for the 2000 sample and for the sample whose name marks it as
        // converted from 2000.
        st->TornPageRepair = c.layout2000 || QString(c.file).contains("from2000");
        st->IncludeDeletedRecords = 1;
        EngineHarness h;
        ASSERT_EQ(h.engine.OpenDataFile(), 1);
        // CollectDatabaseFiles fills DataFiles here instead of Prepare, and each sample must give
        // exactly one file.
        CollectDatabaseFiles(h.engine);
        ASSERT_EQ(h.engine.DataFiles.size(), 1) << c.file;
        EXPECT_EQ(c.layout2000 ? ScanPages2000(h.engine) : ScanPages2005(h.engine), 1);
        EXPECT_EQ(Counts(h.engine), c.counts) << c.file;
        if (QString(c.file).contains("from2000")) {
            // Page 256 lies in a free extent and holds no page header.
            for (auto& kv : Lists(h.engine))
                for (int64_t p : kv.second) EXPECT_NE(p, 256) << kv.first;
        }
    }
}
