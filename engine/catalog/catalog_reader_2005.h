// The catalogue reader of the SQL Server 2005 and later layout, and the page
// walk that every reader of its system tables shares.
#pragma once

#include "sql_recovery_tool.h"

#include "io/byte_reader.h"

#include <QList>

#include <vector>

// The object-row pass: every row of ObjectRowPages becomes a table or a node
// of its catalogue list, and the object counters are counted anew. Returns 1
// when a row of a known type was read, 0 when none was or the pass was stopped.
int ReadObjectRows2005(CSqlRecoveryTool& engine);

// The deleted-object pass: deleted "U " rows on the object pages become
// dropped tables. Returns 0 when stopped, else 1.
int ReadDeletedObjectRows2005(CSqlRecoveryTool& engine);

// One carved object row (record bytes from its start to the end of its page).
void AddDroppedTable2005(CSqlRecoveryTool& engine, mdf::ByteSpan record);

// The text of a name stored in a record: `length` bytes of UTF-16LE at `start`,
// empty when the length is above `limit` or the bytes do not lie in the record.
QString RecordNameText(mdf::ByteSpan record, int64_t start, int64_t end, int64_t limit);

// --- Shared page walk -------------------------------------------------------

// One page of a system object as a reader sees it.
struct CSystemPage {
    CPageRef Ref;
    mdf::ByteSpan Bytes;           // the whole page (8192 bytes)
    std::vector<uint16_t> Slots;   // record offsets in slot order
    // A record's bytes, from its start to the end of the page; empty when the
    // slot points into the header or off the page.
    mdf::ByteSpan Record(uint16_t slotOffset) const;
    // Absolute file offset of a page offset.
    int64_t FileOffset(size_t pageOffset) const { return Ref.Offset + int64_t(pageOffset); }
};

// Visits the pages of a list with the progress display of every catalogue
// pass: SHOW_PROGRESSBAR(1, pages) (followed by a wait when waitAtStart), one
// step and wait per page, the end and its wait. A page whose file cannot be
// opened only gets its step. When a stop is requested after a page,
// THREAD_TERMINATED is emitted and the walk returns false. `visit` may return
// false itself to end the walk as stopped (it emits nothing then).
template <class Visit>
bool WalkSystemPages(CSqlRecoveryTool& engine, const QList<CPageRef>& pages, bool waitAtStart, Visit&& visit);

// The page offsets of the deleted records of one page, in ascending order.
QList<int16_t> CarveDeletedRecords(CSqlRecoveryTool& engine, const CSystemPage& page);

// True when StopRequested is set; emits THREAD_TERMINATED then.
bool StopCheck(CSqlRecoveryTool& engine);

// Whether the database version is one of the list.
bool VersionIn(std::initializer_list<uint16_t> versions);

// Lower-case text form of a GUID whose first three groups are little-endian.
QString GuidText(mdf::ByteSpan g);

// --- Template body ------------------------------------------------------------

bool LoadSystemPage(CSqlRecoveryTool& engine, const CPageRef& ref, CSystemPage* page, mdf::PageView* keep);

template <class Visit>
bool WalkSystemPages(CSqlRecoveryTool& engine, const QList<CPageRef>& pages, bool waitAtStart, Visit&& visit) {
    CRecoveryState* st = CRecoveryState::Instance();
    st->ProgressCounter.store(0);
    engine.ReportProgressCounter();
    if (waitAtStart) {
        engine.ProgressAndWait(1, pages.size());
    } else {
        Q_EMIT engine.SHOW_PROGRESSBAR(1, pages.size());
    }
    // A copy: a visitor may not change the list under the walk.
    const QList<CPageRef> list = pages;
    for (const CPageRef& ref : list) {
        CSystemPage page;
        mdf::PageView keep;
        if (LoadSystemPage(engine, ref, &page, &keep)) {
            if (!visit(page)) return false;
            if (StopCheck(engine)) return false;
        }
        engine.ProgressAndWait(2, 0);
    }
    engine.ProgressAndWait(3, 0);
    return true;
}
