/*
 * Sets up the process-wide recovery state and a ready engine so the 2005+ catalogue readers can
 * run without the engine's own file opening and page pass. FormatOf maps a sample's name prefix to
 * version numbers and layout flags, and SetFormat writes them into the CRecoveryState singleton
 * that every engine shares. NewEngine answers the engine's waiting signals at once, and
 * LoadPageLists opens the file and sorts its system pages into the engine's lists by object id.
 * SetFormat has to come before LoadPageLists, because which object id fills RowsetColumnPages
 * depends on Layout2008Plus.
 */
#include "catalog2005_harness_test.h"

#include "catalog/catalog_reader_2005.h"
#include "catalog/column_rows_2005.h"

#include <QFileInfo>

namespace catalog2005_test {

SampleFormat FormatOf(const QString& fileName) {
    struct Row {
        const char* prefix;
        SampleFormat f;
    };
    static const Row rows[] = {
        {"sql2005_PUBS_from2000", {611, 539, false, false, true}},
        {"sql2005_Database1_chinese", {611, 611, false, false, false}},
        {"sql2008_pubs", {655, 655, true, false, false}},
        {"sql2008r2_Bookshop", {661, 661, true, false, false}},
        {"sql2008r2_dnn", {661, 611, true, false, false}},
        {"sql2012_wingtiptoys", {706, 706, true, true, false}},
        {"sql2014_refactorme", {782, 782, true, true, false}},
        {"sql2016_School", {852, 706, true, true, false}},
        // Not in the table of versions: the version choice "2012 to 2019"
        // (entry 5), which stands for the pair 705/705.
        {"sql2016ctp_v851", {705, 705, true, true, false}},
        {"sql2025_v998", {705, 705, true, true, false}},
    };
    // Matches by prefix, so a sample name may carry any suffix; the first matching row wins, and
    // an unknown name gets a SampleFormat with zero versions and all flags false.
    for (const Row& r : rows)
        if (fileName.startsWith(QLatin1String(r.prefix))) return r.f;
    return SampleFormat();
}

void SetFormat(const SampleFormat& f) {
    CRecoveryState* st = CRecoveryState::Instance();
    // Clears whatever an earlier test left, since every engine in the process reads this one
    // shared state.
    st->ResetDatabaseFields();
    st->StopRequested.store(0);
    st->IncludeDeletedRecords = 0;
    st->IsVersion2005Plus = 1;
    st->CatalogLayout2005 = 1;
    st->FormatFamily = 2;
    st->DatabaseVersion = f.version;
    st->CreateVersion = f.createVersion;
    st->Layout2008Plus = f.layout2008;
    st->Layout2012Plus = f.layout2012;
    st->TornPageRepair = f.tornRepair;
    // Derived from the create version alone: sql2005_PUBS_from2000 has 539 and gets true, while
    // sql2008r2_dnn has 611 and gets false even though its version differs from its create
    // version.
    st->UpgradedFrom2000 = f.createVersion == 539 || f.createVersion == 515;
}

std::unique_ptr<CSqlRecoveryTool> NewEngine() {
    auto e = std::make_unique<CSqlRecoveryTool>();
    // Both signals wait for a handshake; with a direct connection the slot sets it in the emitting
    // thread before emit returns, so no event loop is needed.
    auto answer = [] { CRecoveryState::Instance()->SetGuiHandshake(1); };
    QObject::connect(e.get(), &CSqlRecoveryTool::SHOW_PROGRESSBAR, e.get(), answer, Qt::DirectConnection);
    QObject::connect(e.get(), &CSqlRecoveryTool::serverion, e.get(), answer, Qt::DirectConnection);
    return e;
}

bool LoadPageLists(CSqlRecoveryTool& e, const QString& path) {
    CRecoveryState* st = CRecoveryState::Instance();
    st->MdfPath = path;
    // A negative result means the file could not be opened; the engine then has no data file, and
    // no page list is filled.
    if (e.PageSource.openFile(1, path) < 0) return false;
    e.PageSource.setTornPageRepair(st->TornPageRepair != 0);
    CDbFileInfo f;
    f.FileKind = 1;
    f.FileName = QFileInfo(path).fileName();
    f.FilePath = path;
    f.FileId = 1;
    f.FileSize = uint64_t(e.PageSource.fileSize(1));
    e.DataFiles.append(f);
    e.TotalPageCount = e.PageSource.pageCount(1);
    for (int64_t p = 0; p < e.TotalPageCount; ++p) {
        mdf::PageView v = e.PageSource.page(1, p);
        // Keeps only header-version 1 pages whose type, with bit 0x40 masked off, is 1; for
        // example type 0x41 passes, while type 10 is skipped.
        if (v.headerVersion() != 1 || (v.pageType() & 0xBF) != 1) continue;
        // Offsets assume 8192-byte pages, so page 3 starts at byte 24576.
        CPageRef ref{p * 8192, 1};
        switch (v.objectId()) {
        case 34: e.ObjectRowPages.append(ref); break;
        case 41: e.ColumnRowPages.append(ref); break;
        case 5: e.RowsetPages.append(ref); break;
        case 7: e.AllocationUnitPages.append(ref); break;
        case 13: e.ColumnPositionPages.append(ref); break;
        case 64: e.SchemaRowPages.append(ref); break;
        // Object ids 3 and 4 both feed RowsetColumnPages, and Layout2008Plus picks which one, so
        // the format must already be set.
        case 3:
            if (st->Layout2008Plus) e.RowsetColumnPages.append(ref);
            break;
        case 4:
            if (!st->Layout2008Plus) e.RowsetColumnPages.append(ref);
            break;
        default: break;
        }
    }
    return true;
}

int ReadCatalogueFromLists(CSqlRecoveryTool& e) {
    // The object pass runs first because the column pass attaches columns to tables by object id;
    // the column pass result is dropped.
    int found = ReadObjectRows2005(e);
    ReadColumns2005(e);
    return found;
}

const CTableInfo* FindTable(const CSqlRecoveryTool& e, const QString& displayName) {
    // Returns the first table whose display name matches ignoring case, or null when none does.
    for (const CTableInfo& t : e.TableList)
        if (t.DisplayName.compare(displayName, Qt::CaseInsensitive) == 0) return &t;
    return nullptr;
}

}  // namespace catalog2005_test
