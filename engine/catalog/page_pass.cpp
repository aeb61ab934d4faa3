/*
 * Walks every page of each data file once and files each data page, by the object id in its
 * header, under the system-object list that Target2000 or Target2005 maps that id to. ScanPages
 * does the walk, progress reporting and stop checks; the two entry points choose the layout, and
 * only the 2005+ one empties lists first. Files whose FileKind is not 1 are logged but not read.
 * Pages of objects without a list go to ScannedPageList only when deleted records are requested.
 */
#include "page_pass.h"

#include "io/page_layout.h"
#include "sql_recovery_tool.h"

namespace {

// Progress is reported once per this many pages; the progress range is the page count divided by
// it.
constexpr int kPagesPerStep = 1000;

// The page list of a system object id, or null for an object outside the
// system lists. A page of object 27 of the 2005+ layout goes to two lists.
struct Target {
    QList<CPageRef>* first = nullptr;
    QList<CPageRef>* second = nullptr;
};

// Maps a 7.0/2000 system object id to the engine list that gathers its pages; any other id gives
// an empty target.
Target Target2000(CSqlRecoveryTool& e, uint32_t objectId) {
    switch (objectId) {
    case 1: return {&e.ObjectRowPages};
    case 2: return {&e.IndexRowPages};
    case 3: return {&e.ColumnRowPages};
    case 4: return {&e.TypeRowPages};
    case 6: return {&e.ModuleTextPages};
    case 8: return {&e.FileRowPages};
    case 10: return {&e.Object10Pages};
    case 14: return {&e.ReferenceRowPages};
    default: return {};
    }
}

Target Target2005(CSqlRecoveryTool& e, uint32_t objectId, bool layout2008Plus) {
    switch (objectId) {
    case 34: return {&e.ObjectRowPages};
    case 55: return {&e.IndexRowPages};
    case 41: return {&e.ColumnRowPages};
    case 50: return {&e.TypeRowPages};
    case 60: return {&e.ModuleTextPages};
    case 8: return {&e.FileRowPages};
    // The rowset-column catalogue moved from object 4 to object 3 in 2008.
    case 3: return layout2008Plus ? Target{&e.RowsetColumnPages} : Target{};
    case 4: return layout2008Plus ? Target{} : Target{&e.RowsetColumnPages};
    case 5: return {&e.RowsetPages};
    case 7: return {&e.AllocationUnitPages};
    case 13: return {&e.ColumnPositionPages};
    case 27: return {&e.RoleRowPages, &e.PropertyPages27};
    case 49: return {&e.PropertyPages49};
    case 54: return {&e.IndexStatisticsPages};
    case 64: return {&e.SchemaRowPages};
    case 74: return {&e.ForeignKeyColumnPages};
    default: return {};
    }
}

enum class Layout { Sql2000, Sql2005 };

int ScanPages(CSqlRecoveryTool& engine, Layout layout) {
    CRecoveryState* st = CRecoveryState::Instance();
    const bool includeDeleted = st->IncludeDeletedRecords != 0;
    const bool layout2008Plus = st->Layout2008Plus != 0;
    bool found = false;
    // Entries appended while walking would invalidate a range-for over the list.
    const QList<CDbFileInfo> files = engine.DataFiles;
    for (const CDbFileInfo& file : files) {
        // Files of any other kind get only the log lines and are never opened or scanned.
        if (file.FileKind != 1) {
            engine.Log(QStringLiteral("Selected NDF file name: ") + file.FilePath, 1);
            engine.Log(QStringLiteral("Repairing file.... "), 1);
            engine.Log(QStringLiteral("Completed"), 0);
            continue;
        }
        if (!engine.EnsureFileOpen(file.FileId)) continue;
        engine.Log(QString(file.FileId == 1 ? "Selected MDF file name: " : "Selected NDF file name: ") +
                       file.FilePath, 1);
        engine.Log(QStringLiteral("Repairing file.... "), 1);

        // Integer division, so a trailing partial page is not scanned.
        const int64_t pages = int64_t(file.FileSize / mdf::kPageSize);
        int64_t counter = 0;
        st->ProgressCounter.store(0);
        Q_EMIT engine.UpdateRecord(0);
        // Example: 2,500 pages give a range of 2 steps; steps fire at pages 1,000 and 2,000, and
        // the last 500 are covered only by the final store and step 3.
        engine.ProgressAndWait(1, int(pages / kPagesPerStep));

        for (int64_t p = 0; p < pages; ++p) {
            mdf::PageView page = engine.PageSource.page(file.FileId, p);
            mdf::ByteSpan b = page.bytes();
            // 2000 pages need both header bytes equal to 1; 2005+ ignores bit 0x40 of the second
            // byte, so 0x41 passes while 0x81 does not.
            bool dataPage = layout == Layout::Sql2000 ? b.u16(0) == 0x0101
                                                      : (b.u8(0) == 1 && (b.u8(1) & 0xBF) == 1);
            if (dataPage) {
                found = true;
                uint32_t objectId = b.u32(mdf::kOffObjectId);
                CPageRef ref{p * mdf::kPageSize, file.FileId};
                Target t = layout == Layout::Sql2000 ? Target2000(engine, objectId)
                                                     : Target2005(engine, objectId, layout2008Plus);
                // Only object 27 fills a second list; unmatched pages are kept only when deleted
                // records are wanted.
                if (t.first) {
                    t.first->append(ref);
                    if (t.second) t.second->append(ref);
                } else if (includeDeleted) {
                    engine.ScannedPageList.append(CScannedPageRef{ref.Offset, objectId, file.FileId});
                }
            }
            ++counter;
            if (counter % kPagesPerStep == 0) {
                st->ProgressCounter.store(counter);
                Q_EMIT engine.UpdateRecord(long(counter));
                engine.ProgressAndWait(2, 0);
            }
            // Stop is checked after every page, not only at step boundaries, and the partial count
            // is stored before the stop signal.
            if (engine.StopRequested()) {
                st->ProgressCounter.store(counter);
                Q_EMIT engine.THREAD_TERMINATED();
                return 0;
            }
        }
        st->ProgressCounter.store(counter);
        engine.ProgressAndWait(3, 0);
        engine.Log(QStringLiteral("Completed"), 0);
        engine.Log(QString(), 1);
    }
    // Set by any data page of any scanned file, even one whose object has no list.
    return found ? 1 : 0;
}

}  // namespace

int ScanPages2000(CSqlRecoveryTool& engine) { return ScanPages(engine, Layout::Sql2000); }

// Only these lists are emptied before the pass; the other page lists keep their earlier entries.
int ScanPages2005(CSqlRecoveryTool& engine) {
    engine.ScannedPageList.clear();
    engine.ObjectRowPages.clear();
    engine.ColumnRowPages.clear();
    engine.TypeRowPages.clear();
    engine.PropertyPages49.clear();
    engine.PropertyPages27.clear();
    engine.RowsetColumnPages.clear();
    engine.LobLinkOffsets.clear();
    engine.LobLinkSlots.clear();
    engine.LobLinkFileIds.clear();
    return ScanPages(engine, Layout::Sql2005);
}
