/*
 * Walks the data pages collected by the page pass that belong to one table, and counts, previews
 * or saves their records according to the pass number. ScannedWalk::Run copies ScannedPageList
 * and, for each entry in a known, openable data file, matches it to the table by object id
 * (7.0/2000) or by an allocation-unit id that the page header still carries (2005 on). WalkPage
 * reads the slot array and either tests status bytes or hands each record to DecodeTableRecord,
 * then does the same for deleted records when they are asked for. DecodeTableRecord picks the
 * ordinary, sparse or compressed decoder from the table's flags through DecoderHooks.
 */
#include "scanned_pages.h"

#include "catalog/carving.h"
#include "catalog/sql_recovery_tool.h"
#include "compressed_record.h"
#include "sparse_record.h"
#include "values/compression_info.h"

#include <algorithm>

namespace {

constexpr int kPage = 8192;
// Any other pass value, the save, decodes each record as the preview does but without the GUI
// handshake.
constexpr int kCountRecords = 1;
constexpr int kPreviewRecords = 2;


// Counting follows the decoders: a table with Compression 1 or 2 uses its own status mask, any
// other table the ordinary decoder's primary and forwarded masks; ghosts are counted separately.
bool StatusCounts(uint8_t s, uint8_t compression) {
    if (compression == 1 || compression == 2) return (s & 0xDF) == 0x01;
    return (s & 0x9F) == 0x10 || (s & 0xBF) == 0x32;
}

class ScannedWalk {
public:
    ScannedWalk(CSqlRecoveryTool& e, CTableInfo& t, int pass, bool is2005)
        : engine_(e), table_(t), pass_(pass), is2005_(is2005), st_(CRecoveryState::Instance()) {}

    void Run() {
        engine_.RecordHeaderPattern = 0;
        // Progress phases run 1 with the entry count, 2 after every entry including skipped ones,
        // and 3 at the end; a stop returns before phase 3.
        engine_.ProgressAndWait(1, engine_.ScannedPageList.size());
        st_->ProgressCounter = 0;
        Q_EMIT engine_.UpdateRecord(0);
        // A copy: decoders never touch the list, but the walk must not see it change.
        const QList<CScannedPageRef> entries = engine_.ScannedPageList;
        for (const CScannedPageRef& entry : entries) {
            // Entries in files not among DataFiles, or that cannot be opened, are not decoded.
            if (HasDataFile(entry.FileId) && engine_.EnsureFileOpen(entry.FileId)) {
                if (!WalkEntry(entry)) return;
                if (StopNow()) return;
            }
            engine_.ProgressAndWait(2, 0);
        }
        engine_.ProgressAndWait(3, 0);
    }

private:
    bool HasDataFile(uint16_t fileId) const {
        for (const CDbFileInfo& f : engine_.DataFiles)
            if (f.FileId == fileId) return true;
        return false;
    }

    bool StopNow() {
        if (!engine_.StopRequested()) return false;
        Q_EMIT engine_.THREAD_TERMINATED();
        return true;
    }

    // false when the walk stopped.
    bool WalkEntry(const CScannedPageRef& entry) {
        // Before 2005 the entry's object id is compared with the table's, and WalkPage gets the
        // fixed flag value 255 instead of a byte of the page.
        if (!is2005_) {
            if (entry.ObjectId == table_.ObjectId) return WalkPage(entry, 255);
            return true;
        }
        // Each allocation-unit id of the table that equals the entry's id reads the page and, if
        // it qualifies, walks it.
        for (const CAllocationUnitIdRef& id : table_.AllocationUnitIds) {
            if (id.AllocationUnitId != entry.ObjectId) continue;
            const mdf::PageView page = engine_.PageSource.pageAt(entry.FileId, entry.Offset);
            const uint8_t flags = page.bytes().u8(2);
            const uint8_t byte6 = page.bytes().u8(6);
            // On 2008-and-later layouts not upgraded from 2000, a page whose byte 6 is 1 is passed
            // over.
            const bool passOver = st_->Layout2008Plus && !st_->UpgradedFrom2000 && byte6 == 1;
            // A page whose header names another object is skipped even though the list entry
            // matched.
            if (!passOver && page.objectId() == id.AllocationUnitId && !WalkPage(entry, flags)) return false;
            if (StopNow()) return false;
        }
        return true;
    }

    bool WalkPage(const CScannedPageRef& entry, uint8_t pageFlags) {
        const mdf::PageView page = engine_.PageSource.pageAt(entry.FileId, entry.Offset);
        const QList<uint16_t> slots = ReadSlotArray(page.data());
        const bool counting = pass_ == kCountRecords;
        // Compression information is loaded only for page flags 0x80 or 0x84 and never in the
        // counting pass, so AnchorValues and DictionaryEntries hold this page's values while its
        // records are decoded.
        if (is2005_ && (pageFlags & 0xFB) == 0x80 && !counting) {
            ReadPageCompressionInfo(engine_, entry.FileId, entry.Offset);
        }
        // Start of the page in the file: an entry offset of 16400 gives base 16384.
        const int64_t base = entry.Offset - entry.Offset % kPage;
        for (uint16_t off : slots) {
            // Slots inside the 96-byte header or past the page are ignored; offset 8192 is kept,
            // and its status byte is read from the file because it lies outside the page's span.
            if (off < 96 || off > kPage) continue;
            const int64_t at = base + off;
            if (counting) {
                const uint8_t s = off < kPage ? page.bytes().u8(off) : engine_.PageSource.u8(entry.FileId, at);
                if (StatusCounts(s, table_.Compression)) {
                    // The progress signal fires every 1000 counted records.
                    const int64_t n = ++st_->ProgressCounter;
                    if (n % 1000 == 0) Q_EMIT engine_.UpdateRecord(long(n));
                }
            } else if (!Record(entry.FileId, at, pageFlags)) {
                return false;
            }
        }
        if (st_->IncludeDeletedRecords) {
            // FindDeletedRecords fills DeletedRecordOffsets, so the list is emptied first and
            // copied before decoding.
            engine_.DeletedRecordOffsets.clear();
            FindDeletedRecords(engine_, page.bytes(), slots, base);
            const QList<int16_t> found = engine_.DeletedRecordOffsets;
            // In the counting pass deleted records go to DeletedRecordCount, not ProgressCounter.
            for (int16_t off : found) {
                if (counting) {
                    ++engine_.DeletedRecordCount;
                } else if (!Record(entry.FileId, base + uint16_t(off), pageFlags)) {
                    return false;
                }
            }
        }
        return true;
    }

    // The preview or the save of one record; false when the walk stopped.
    bool Record(uint16_t fileId, int64_t at, uint8_t pageFlags) {
        Q_EMIT engine_.PeekAndPump();
        DecodeTableRecord(engine_, at, fileId, pageFlags);
        if (StopNow()) return false;
        if (pass_ == kPreviewRecords) {
            // The preview emits a heap copy of the row and waits for the GUI handshake before the
            // shared list is cleared for reuse; only non-empty rows advance the counter.
            st_->ClearGuiHandshake();
            Q_EMIT engine_.showrecords(new QList<QString>(st_->DisplayRowValues));
            st_->WaitGuiHandshake();
            if (!st_->DisplayRowValues.isEmpty()) {
                ++st_->ProgressCounter;
                engine_.ReportProgressCounter();
            }
            st_->DisplayRowValues.clear();
        }
        return true;
    }

    CSqlRecoveryTool& engine_;
    CTableInfo& table_;
    int pass_;
    bool is2005_;
    CRecoveryState* st_;
};

}  // namespace

void DecodeTableRecord(CSqlRecoveryTool& engine, int64_t at, uint16_t fileId, uint8_t pageFlags) {
    CTableInfo* current = engine.CurrentTable;
    if (!current) return;
    if (current->Compression == 0 && !current->HasSparseColumns) {
        // Without an installed ordinary-decoder hook such records are passed over.
        if (DecoderHooks().DecodeRecord) DecoderHooks().DecodeRecord(engine, at, current, fileId);
    } else if (current->Compression == 0) {
        DecodeSparseRecord(engine, at, current, fileId);
    } else if (!current->HasSparseColumns) {
        DecodeCompressedRecord(engine, at, current, fileId, pageFlags);
    }
}

void ReadPageCompressionInfo(CSqlRecoveryTool& engine, uint16_t fileId, int64_t pageOffset) {
    // Both lists are emptied first so that an earlier page's values never carry over, even when no
    // table is current.
    engine.AnchorValues.clear();
    engine.DictionaryEntries.clear();
    // An installed hook replaces the built-in reader entirely.
    if (DecoderHooks().ReadCompressionInfo) {
        DecoderHooks().ReadCompressionInfo(engine, fileId, pageOffset);
        return;
    }
    const CTableInfo* current = engine.CurrentTable;
    if (!current) return;
    const bool layout2005 = CRecoveryState::Instance()->CatalogLayout2005 != 0;
    std::vector<mdf::CompressionColumn> columns;
    for (const CColumnInfo& c : current->Columns)
        columns.push_back({c.SystemTypeId, c.PhysicalPosition, layout2005 ? int(c.RowsetOrdinal) : int(c.ColumnId)});
    mdf::ReadCompressionInfo(engine.PageSource, fileId, pageOffset, columns, engine.AnchorValues,
                             engine.DictionaryEntries);
}

QList<uint16_t> ReadSlotArray(const uint8_t* page) {
    QList<uint16_t> out;
    if (!page) return out;
    const mdf::ByteSpan p(page, kPage);
    // The slot count is read from byte 22 of the page header.
    const uint16_t n = p.u16(22);
    // Slots past the record area cannot exist; a larger count is damage.
    const int count = std::min<int>(n, (kPage - 96) / 2);
    for (int i = 0; i < count; ++i) {
        // Slot i is the 2-byte entry i + 1 places from the page end: slot 0 at 8190, slot 1 at
        // 8188.
        uint16_t v = p.u16(size_t(kPage - 2 * (i + 1)));
        // Only the first slot gets this repair, which drops its high byte.
        if (i == 0 && (v & 0xFF) == 0x60) v = 0x60;
        out.append(v);
    }
    return out;
}

void ReadScannedTableRows2000(CSqlRecoveryTool& engine, CTableInfo& table, int pass) {
    ScannedWalk(engine, table, pass, false).Run();
}

void ReadScannedTableRows2005(CSqlRecoveryTool& engine, CTableInfo& table, int pass) {
    ScannedWalk(engine, table, pass, true).Run();
}
