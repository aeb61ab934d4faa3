// Allocation-unit row (system object 7), record offsets:
//   0      status byte A
//   4..11  allocation-unit id; bytes 6..9 (bits 16..47) identify it
//   12     type: 1 in-row data (2 LOB and 3 row-overflow data make no node)
//   13..20 owning rowset id; 15..18 bits 16..47, 19..20 bits 48..63
//   39..42 page number of the first allocation-map (IAM) page, 43..44 its file
//   45..52 page count
//
// Rowset row (system object 5):
//   0      status byte A          2      end of the fixed part: 39 or 57
//   4..11  rowset id (6..9, 10..11 used)
//   13..16 object id              17..18 index id: 0 heap, 1 clustered
//   39     data compression       62..65 one variable column ending at 82:
//   66..81 the rowset's GUID
#include "allocation_units_2005.h"

#include "catalog_reader_2005.h"

#include <QHash>
#include <QSet>

namespace {

uint64_t RowsetKey(uint32_t mid, uint16_t high) { return (uint64_t(high) << 32) | mid; }

// Fills a node from bytes 1..52 of an in-row allocation-unit row.
void FillAllocationUnit(CSqlRecoveryTool& engine, CAllocationUnitNode& node, mdf::ByteSpan rec) {
    node.AllocationUnitId = rec.u32(6);
    node.RowsetIdMid = rec.u32(15);
    node.RowsetIdHigh = rec.u16(19);
    node.PageCount = rec.i64(45);
    node.MapPages = ReadMapPageChain(engine, rec.u32(39), rec.u16(43));
}

const uint16_t kLiveGuidVersions[] = {655, 661, 662, 679, 684, 700, 705, 706, 782, 826, 852, 869, 895, 904};
const uint16_t kCarvedGuidVersions[] = {655, 661, 700, 705, 706, 782, 826, 852, 869};

template <size_t N>
bool CurrentVersionIn(const uint16_t (&list)[N]) {
    uint16_t v = CRecoveryState::Instance()->DatabaseVersion;
    for (uint16_t x : list)
        if (x == v) return true;
    return false;
}

void AttachNode(const CAllocationUnitNode* n, CTableInfo& table) {
    if (!n) return;
    table.AllocationUnitIds.Append().AllocationUnitId = n->AllocationUnitId;
    table.PageCount = n->PageCount;
    table.Pages.append(n->MapPages);
}

// First node per owning rowset, as a walk of the list in order would find it.
using UnitIndex = QHash<uint64_t, const CAllocationUnitNode*>;
UnitIndex IndexUnits(const CChain<CAllocationUnitNode>& list) {
    UnitIndex index;
    for (const CAllocationUnitNode& n : list) {
        uint64_t k = RowsetKey(n.RowsetIdMid, n.RowsetIdHigh);
        if (!index.contains(k)) index.insert(k, &n);
    }
    return index;
}

// Steps shared by live and carved rowset rows once the table is known.
void ApplyRowset(const UnitIndex& units, mdf::ByteSpan rec, CTableInfo& t, bool versionKnown) {
    if (versionKnown) {
        if (rec.u16(62) == 1 && rec.u16(64) == 82) t.RowsetGuidText = GuidText(rec.sub(66, 16));
        t.Compression = rec.u8(39);
    }
    const uint32_t mid = rec.u32(6);
    const uint16_t high = rec.u16(10);
    if (!t.RowsetIdKnown) {
        t.RowsetIdMid = mid;
        t.RowsetIdKnown = 1;
        t.RowsetIdHigh = high;
    }
    AttachNode(units.value(RowsetKey(mid, high), nullptr), t);
}

bool RowsetRowAccepted(mdf::ByteSpan rec) {
    uint8_t fixedEnd = rec.u8(2);
    uint16_t indexId = rec.u16(17);
    return (fixedEnd == 39 || fixedEnd == 57) && indexId <= 1;
}

void Attach(const CChain<CAllocationUnitNode>& list, uint32_t mid, uint16_t high, CTableInfo& table) {
    for (const CAllocationUnitNode& n : list) {
        if (n.RowsetIdMid == mid && n.RowsetIdHigh == high) return AttachNode(&n, table);
    }
}

void ReadDeletedRowsetRow(CSqlRecoveryTool& engine, const UnitIndex& units, mdf::ByteSpan rec);

}  // namespace

QList<CPageRef> ReadMapPageChain(CSqlRecoveryTool& engine, uint32_t pageNumber, uint16_t fileId) {
    QList<CPageRef> pages;
    QSet<uint64_t> visited;
    while (pageNumber != 0 && fileId != 0) {
        const uint64_t id = (uint64_t(fileId) << 32) | pageNumber;
        // A damaged chain may point back into itself: it ends at the first
        // page seen twice, keeping the pages read up to there.
        if (visited.contains(id)) break;
        visited.insert(id);
        pages.append(CPageRef{int64_t(pageNumber) * 8192, fileId});
        uint32_t nextPage = 0;
        uint16_t nextFile = 0;
        if (engine.EnsureFileOpen(fileId)) {
            mdf::PageView p = engine.PageSource.page(fileId, pageNumber);
            nextPage = p.bytes().u32(16);
            nextFile = p.bytes().u16(20);
        }
        if (pages.size() > engine.TotalPageCount) return QList<CPageRef>();
        pageNumber = nextPage;
        fileId = nextFile;
    }
    return pages;
}

void ReadAllocationUnits2005(CSqlRecoveryTool& engine) {
    CRecoveryState* st = CRecoveryState::Instance();
    bool completed = WalkSystemPages(engine, engine.AllocationUnitPages, true, [&](const CSystemPage& page) {
        for (uint16_t slot : page.Slots) {
            mdf::ByteSpan rec = page.Record(slot);
            if (rec.empty() || (rec.u8(0) & 0xDF) == 0x1C || rec.u8(12) != 1) continue;
            st->ProgressCounter.fetch_add(1);
            engine.ReportProgressCounter();
            FillAllocationUnit(engine, engine.AllocationUnitList.Append(), rec);
        }
        return true;
    });
    if (!completed || !st->IncludeDeletedRecords) return;
    WalkSystemPages(engine, engine.AllocationUnitPages, true, [&](const CSystemPage& page) {
        for (int16_t offset : CarveDeletedRecords(engine, page)) {
            ReadDeletedAllocationUnit2005(engine, page.Record(uint16_t(offset)));
            if (StopCheck(engine)) return false;
        }
        return true;
    });
}

void ReadDeletedAllocationUnit2005(CSqlRecoveryTool& engine, mdf::ByteSpan rec) {
    if (rec.u8(12) != 1) return;
    CRecoveryState* st = CRecoveryState::Instance();
    st->ProgressCounter.fetch_add(1);
    engine.ReportProgressCounter();
    FillAllocationUnit(engine, engine.DeletedAllocationUnitList.Append(), rec);
}

void ReadRowsets2005(CSqlRecoveryTool& engine) {
    CRecoveryState* st = CRecoveryState::Instance();
    // First table per object id, as a walk of TableList in order would find it.
    QHash<uint32_t, CTableInfo*> byObject;
    for (CTableInfo& t : engine.TableList)
        if (!byObject.contains(t.ObjectId)) byObject.insert(t.ObjectId, &t);
    const bool versionKnown = CurrentVersionIn(kLiveGuidVersions);
    const UnitIndex units = IndexUnits(engine.AllocationUnitList);
    const UnitIndex deletedUnits = IndexUnits(engine.DeletedAllocationUnitList);
    WalkSystemPages(engine, engine.RowsetPages, true, [&](const CSystemPage& page) {
        for (uint16_t slot : page.Slots) {
            mdf::ByteSpan rec = page.Record(slot);
            if (rec.empty() || (rec.u8(0) & 0xDF) == 0x1C) continue;
            if (RowsetRowAccepted(rec)) {
                if (CTableInfo* t = byObject.value(rec.u32(13), nullptr)) ApplyRowset(units, rec, *t, versionKnown);
            }
            st->ProgressCounter.fetch_add(1);
            engine.ReportProgressCounter();
        }
        if (st->IncludeDeletedRecords) {
            for (int16_t offset : CarveDeletedRecords(engine, page)) {
                ReadDeletedRowsetRow(engine, deletedUnits, page.Record(uint16_t(offset)));
                if (StopCheck(engine)) return false;
            }
        }
        return true;
    });
}

void ReadDeletedRowset2005(CSqlRecoveryTool& engine, mdf::ByteSpan rec) {
    ReadDeletedRowsetRow(engine, IndexUnits(engine.DeletedAllocationUnitList), rec);
}

namespace {

void ReadDeletedRowsetRow(CSqlRecoveryTool& engine, const UnitIndex& units, mdf::ByteSpan rec) {
    if (!RowsetRowAccepted(rec)) return;
    const uint32_t objectId = rec.u32(13);
    for (CTableInfo& t : engine.TableList) {
        if (t.Kind != DroppedTable || t.ObjectId != objectId) continue;
        ApplyRowset(units, rec, t, CurrentVersionIn(kCarvedGuidVersions));
        return;
    }
}

}  // namespace

void AttachAllocationUnit(CSqlRecoveryTool& engine, uint32_t rowsetIdMid, uint16_t rowsetIdHigh, CTableInfo& table) {
    Attach(engine.AllocationUnitList, rowsetIdMid, rowsetIdHigh, table);
}

void AttachDeletedAllocationUnit(CSqlRecoveryTool& engine, uint32_t rowsetIdMid, uint16_t rowsetIdHigh,
                                 CTableInfo& table) {
    Attach(engine.DeletedAllocationUnitList, rowsetIdMid, rowsetIdHigh, table);
}
