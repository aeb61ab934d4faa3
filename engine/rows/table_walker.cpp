/*
 * Walks one table from its IAM pages to its data pages and hands each record on a page to a
 * decoder, for one of three passes: counting, preview or save. Run checks each IAM page the table
 * lists and accepts it by owner. IamPage expands its header and bitmap records into page numbers.
 * ReachedPage keeps pages of the table that are not yet visited. DataPage walks the live slots or
 * the carved deleted records, and Decode picks the plain, sparse or compressed decoder. The
 * engine's SlotOffsets and DeletedRecordOffsets are shared scratch lists, filled and read within
 * one DataPage call.
 */
#include "table_walker.h"

#include "record_decoder.h"

#include "catalog/sql_recovery_tool.h"
#include "io/page_layout.h"

#include "catalog/carving.h"

#include "compressed_record.h"
#include "scanned_pages.h"
#include "sparse_record.h"

#include <unordered_set>

namespace rows {

namespace {

constexpr uint16_t kIamHeaderMarker = 94;
constexpr size_t kIamBitmapBytes = 7988;
constexpr uint16_t kDataPage = 0x0101;
constexpr uint16_t kIamPage = 0x0A01;

// State of one walk over one table; RunWalk builds it by aggregate initialisation, so the order of
// its fields is the order of RunWalk's initialiser.
struct Walk {
    CSqlRecoveryTool& engine;
    CTableInfo& table;
    CRecoveryState* st;
    int pass;
    uint8_t deletedFlag;
    bool is2005;
    TablePlan plan;
    bool usePlainDecoder = false;
    uint16_t fileId = 0;       // of the data page being walked
    int64_t pageNumber = 0;
    std::unordered_set<uint64_t> visited;
    bool stopped = false;

    // Emits THREAD_TERMINATED only the first time a stop is seen, however many later checks also
    // return true.
    bool Stop() {
        if (!st->StopRequested.load(std::memory_order_relaxed)) return false;
        if (!stopped) Q_EMIT engine.THREAD_TERMINATED();
        stopped = true;
        return true;
    }

    // The file id sits above bit 40, so page numbers below 2^40 never collide with it: file 1,
    // page 5 gives 0x10000000005.
    static uint64_t Key(uint16_t fileId, int64_t page) { return (uint64_t(fileId) << 40) ^ uint64_t(page); }

    // Sparse-column and compressed tables go to their own decoders; a table
    // with both has none and its records give no values.
    RecordResult Decode(const mdf::PageView& page, uint16_t off) {
        // usePlainDecoder and plan are set only outside the counting pass; Decode is called only
        // from PreviewOne and SaveOne.
        if (usePlainDecoder) return DecodeRecordOnPage(engine, plan, page, off);
        // The record's byte offset within its data file, for example page 3 slot offset 0x60 gives
        // 3 * kPageSize + 96.
        const int64_t recordOffset = pageNumber * mdf::kPageSize + off;
        if (table.Compression == 0 && table.HasSparseColumns == 1) {
            DecodeSparseRecord(engine, recordOffset, &table, fileId);
            return RecordResult::Decoded;
        }
        if (table.Compression != 0 && table.HasSparseColumns == 0) {
            // The page's byte 2 is passed only for the 2005 family; the 2000 family gets 255.
            DecodeCompressedRecord(engine, recordOffset, &table, fileId, is2005 ? page.bytes().u8(2) : 255);
            return RecordResult::Decoded;
        }
        (void)page;
        return RecordResult::Empty;
    }

    // Preview: the row goes to the grid and the walker waits until it is shown.
    bool PreviewOne(const mdf::PageView& page, uint16_t off) {
        Q_EMIT engine.PeekAndPump();
        st->DisplayRowValues.clear();
        RecordResult r = Decode(page, off);
        // A Refused record shows nothing but keeps the walk going; a Stopped record or a stop
        // request ends it.
        if (r == RecordResult::Stopped || Stop()) return false;
        if (r == RecordResult::Refused) return true;
        st->ClearGuiHandshake();
        // The grid gets its own heap copy, because DisplayRowValues is cleared below after the
        // handshake.
        Q_EMIT engine.showrecords(new QList<QString>(st->DisplayRowValues));
        st->WaitGuiHandshake();
        // Only rows that produced values advance the progress counter.
        if (!st->DisplayRowValues.isEmpty()) {
            st->ProgressCounter.fetch_add(1);
            engine.ReportProgressCounter();
        }
        st->DisplayRowValues.clear();
        return true;
    }

    bool SaveOne(const mdf::PageView& page, uint16_t off) {
        Q_EMIT engine.PeekAndPump();
        // The decode result is not used here; only a stop request ends the walk.
        Decode(page, off);
        return !Stop();
    }

    bool Counts(uint8_t s) const {
        // Compression values 1 and 2 use one status mask, and every other value uses the other two
        // masks.
        if (table.Compression == 1 || table.Compression == 2) return (s & 0xDF) == 0x01;
        return (s & 0x9F) == 0x10 || (s & 0xBF) == 0x32;
    }

    // One data page of the table: its slots, then the deleted records carving finds.
    bool DataPage(uint16_t pageFileId, int64_t number, const mdf::PageView& page) {
        fileId = pageFileId;
        pageNumber = number;
        const mdf::ByteSpan bytes = page.bytes();
        // The slot count is capped at kMaxSlots.
        int n = std::min<int>(page.slotCount(), mdf::kMaxSlots);
        engine.SlotOffsets.clear();
        for (int i = 0; i < n; ++i) engine.SlotOffsets.append(page.slot(i));
        // A first slot whose low byte is 0x60 is read as exactly 0x60; IamPage applies the same
        // rule to its slot 0.
        if (!engine.SlotOffsets.isEmpty() && (engine.SlotOffsets[0] & 0xFF) == 0x60) engine.SlotOffsets[0] = 0x60;
        // A page-compressed page carries the anchor values and dictionary its records are built from.
        if (is2005 && pass != CountRecords && (bytes.u8(mdf::kOffTypeFlagBits) & 0xFB) == 0x80) {
            // The anchor values and dictionary are read before any record of the page, because the
            // compressed value cases read them during decoding.
            ReadPageCompressionInfo(engine, pageFileId, number * mdf::kPageSize);
        }
        // With deletedFlag 0 the live slots are walked; with 1 only the carved records below are
        // shown or saved.
        if (deletedFlag == 0) {
            for (uint16_t off : engine.SlotOffsets) {
                // Offsets inside the page header or past the page are skipped.
                if (off < mdf::kPageHeaderSize || off >= mdf::kPageSize) continue;
                uint8_t s = bytes.u8(off);
                if (pass == CountRecords) {
                    if (Counts(s)) {
                        int64_t c = st->ProgressCounter.fetch_add(1, std::memory_order_relaxed) + 1;
                        // Progress is reported once every 1000 counted records, to keep signal
                        // traffic down.
                        if (c % 1000 == 0) engine.ReportProgressCounter();
                    }
                    continue;
                }
                // A ghost still in the slot array belongs to the deleted-records copy,
                // which carving fills; the live table shows and saves live records only.
                if ((s & 0xDF) == 0x1C) continue;
                if (pass == PreviewRecords ? !PreviewOne(page, off) : !SaveOne(page, off)) return false;
            }
        }
        if (st->IncludeDeletedRecords) {
            engine.DeletedRecordOffsets.clear();
            // FindDeletedRecords takes the live SlotOffsets, so the live slots must be filled
            // before this call.
            FindDeletedRecords(engine, bytes, engine.SlotOffsets, pageNumber * mdf::kPageSize);
            for (int16_t found : engine.DeletedRecordOffsets) {
                uint16_t off = uint16_t(found);
                if (off < mdf::kPageHeaderSize || off >= mdf::kPageSize) continue;
                if (pass == CountRecords) {
                    // During counting, deleted records are tallied only in the live-table walk
                    // (deletedFlag 0).
                    if (deletedFlag == 0) ++engine.DeletedRecordCount;
                } else if (deletedFlag == 1) {
                    if (pass == PreviewRecords ? !PreviewOne(page, off) : !SaveOne(page, off)) return false;
                }
            }
        }
        // The slot list is cleared so that a later page or another caller does not see this page's
        // offsets.
        engine.SlotOffsets.clear();
        return true;
    }

    // A page named by an IAM page: walked once, when it is a data page of the table.
    bool ReachedPage(uint16_t fileId, int64_t pageNumber, uint32_t iamObjectId) {
        // A page reached again through overlapping IAM entries returns true at once, so the walk
        // goes on without reading it again.
        if (!visited.insert(Key(fileId, pageNumber)).second) return true;
        mdf::PageView page = engine.PageSource.page(fileId, pageNumber);
        mdf::ByteSpan b = page.bytes();
        if (b.u16(0) != kDataPage) return true;
        // In the 2005 family, a page whose byte 6 is 1 is skipped when the layout is 2008-or-later
        // and not upgraded from 2000.
        if (is2005 && b.u8(6) == 1 && st->Layout2008Plus && !st->UpgradedFrom2000) return true;
        uint32_t owner = b.u32(mdf::kOffObjectId);
        // In the 2005 family a page belongs to the table when its owner matches the IAM page's
        // owner id; in the 2000 family it must match the table's ObjectId.
        bool ours = is2005 ? owner == iamObjectId : owner == table.ObjectId;
        if (ours && !DataPage(fileId, pageNumber, page)) return false;
        // Progress stage 2 is reported for every page reached, whether or not it belongs to the
        // table.
        engine.ProgressAndWait(2, 0);
        return !Stop();
    }

    bool IamPage(const CPageRef& ref, const mdf::PageView& iam, uint32_t iamObjectId) {
        const mdf::ByteSpan b = iam.bytes();
        int n = std::min<int>(iam.slotCount(), mdf::kMaxSlots);
        // The header record sets the interval for the bitmap records after it; a bitmap record
        // that comes before any header uses page 0 of file 0.
        int64_t startPage = 0;
        uint16_t startFile = 0;
        for (int i = 0; i < n; ++i) {
            uint16_t off = iam.slot(i);
            if (i == 0 && (off & 0xFF) == 0x60) off = 0x60;
            if (off == 0 || off >= mdf::kPageSize) continue;
            mdf::ByteSpan rec = b.from(off);
            if ((rec.u8(0) & 0xDF) == 0x1C) continue;
            if (rec.u16(2) == kIamHeaderMarker) {
                // The low 8 bits of the start page are cleared, so page 0x1234 gives interval
                // start 0x1200.
                startPage = int64_t(rec.u32(40) & ~uint32_t(0xFF));
                startFile = rec.u16(44);
                for (int k = 0; k < 8; ++k) {
                    uint32_t p = rec.u32(46 + 6 * size_t(k));
                    uint16_t f = rec.u16(50 + 6 * size_t(k));
                    // An empty single-page slot has page number 0, and a slot whose file cannot be
                    // opened is skipped.
                    if (p == 0) continue;
                    if (!engine.EnsureFileOpen(f)) continue;
                    if (!ReachedPage(f, p, iamObjectId)) return false;
                }
                continue;
            }
            if (!engine.EnsureFileOpen(startFile)) continue;
            mdf::ByteSpan bitmap = rec.sub(4, kIamBitmapBytes);
            const int64_t filePages = engine.PageSource.pageCount(startFile);
            for (size_t i8 = 0; i8 < bitmap.size(); ++i8) {
                uint8_t bits = bitmap.u8(i8);
                if (!bits) continue;
                for (int bit = 0; bit < 8; ++bit) {
                    if (!(bits & (1 << bit))) continue;
                    // Bit e gives extent e, made of 8 pages: byte 2 bit 3 gives extent 19, which
                    // is pages startPage+152 to startPage+159.
                    int64_t first = startPage + 8 * (int64_t(i8) * 8 + bit);
                    if (first >= filePages) continue;  // beyond the file: nothing to read
                    // All 8 pages of the extent are tried; ReachedPage itself drops those that are
                    // not data pages of the table.
                    for (int k = 0; k < 8; ++k)
                        if (!ReachedPage(startFile, first + k, iamObjectId)) return false;
                    if (Stop()) return false;
                }
            }
        }
        (void)ref;
        return true;
    }

    void Run() {
        // The engine counters are reset at the start of each pass, so every pass starts from zero.
        engine.RecordHeaderPattern = 0;
        engine.DamagedRecordCount = 0;
        // Progress stage 1 announces the table's page count as the total.
        engine.ProgressAndWait(1, int(table.PageCount));
        st->ProgressCounter.store(0);
        engine.ReportProgressCounter();
        if (pass != CountRecords) {
            plan = BuildTablePlan(table, is2005);
            usePlainDecoder = table.Compression == 0 && table.HasSparseColumns == 0;
        }
        std::unordered_set<uint64_t> iamSeen;
        for (const CPageRef& ref : table.Pages) {
            int64_t pageNumber = ref.Offset / mdf::kPageSize;
            // An IAM page listed twice, or one whose file cannot be opened, is skipped; a stop is
            // still checked.
            if (!engine.EnsureFileOpen(ref.FileId) || !iamSeen.insert(Key(ref.FileId, pageNumber)).second) {
                if (Stop()) return;
                continue;
            }
            mdf::PageView iam = engine.PageSource.page(ref.FileId, pageNumber);
            mdf::ByteSpan b = iam.bytes();
            uint32_t owner = b.u32(mdf::kOffObjectId);
            bool accepted = false;
            if (is2005) {
                // In the 2005 family, an IAM page is accepted when its owner is any of the table's
                // allocation unit ids, with no page-type check.
                for (const CAllocationUnitIdRef& au : table.AllocationUnitIds)
                    if (au.AllocationUnitId == owner) accepted = true;
            } else {
                accepted = b.u16(0) == kIamPage && owner == table.ObjectId;
            }
            if (accepted && !IamPage(ref, iam, owner)) return;
            if (Stop()) return;
        }
        // Stage 3 is reported only when the loop ends without a stop or a failed page.
        engine.ProgressAndWait(3, 0);
    }
};

void RunWalk(CSqlRecoveryTool& engine, CTableInfo& table, int pass, uint8_t flag, bool is2005) {
    Walk w{engine, table, CRecoveryState::Instance(), pass, flag, is2005, {}, false, 0, 0, {}, false};
    w.Run();
}

}  // namespace

void ReadTableRows2000(CSqlRecoveryTool& engine, CTableInfo& table, int pass, uint8_t deletedRecordsFlag) {
    RunWalk(engine, table, pass, deletedRecordsFlag, false);
}

void ReadTableRows2005(CSqlRecoveryTool& engine, CTableInfo& table, int pass, uint8_t deletedRecordsFlag) {
    RunWalk(engine, table, pass, deletedRecordsFlag, true);
}

void ReadTableRows(CSqlRecoveryTool& engine, CTableInfo& table, int pass, uint8_t deletedRecordsFlag) {
    // FormatFamily is read from the shared recovery state; other families walk nothing.
    int family = CRecoveryState::Instance()->FormatFamily;
    if (family == Format2000)
        ReadTableRows2000(engine, table, pass, deletedRecordsFlag);
    else if (family == Format2005)
        ReadTableRows2005(engine, table, pass, deletedRecordsFlag);
}

}  // namespace rows
