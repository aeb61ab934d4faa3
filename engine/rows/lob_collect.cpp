/*
 * Rebuilds a large value by walking its tree of large-value records breadth first from a root
 * reference. The data of small-root and data records is appended in the order the records are
 * reached. Internal nodes and large roots only queue their links, and a set of visited references
 * keeps shared or cyclic links from being read twice. CollectPointerBytes passes each reference of
 * an in-row pointer to CollectLobBytes in turn, all into the same output.
 */
#include "lob_collect.h"

#include "catalog/sql_recovery_tool.h"
#include "io/page_layout.h"

#include <deque>
#include <unordered_set>

namespace rows {

namespace {

// Large-value record (the type at record byte 12):
//   0 small root: 14 2 data length, data from 20
//   2 internal node: 16 2 link count, links from 28, 16 bytes apart
//   3 data: 2 2 record length, data from 14 to the record end
//   4, 5 large roots: 16 2 link count, links from 28, 12 bytes apart
//   8 NULL value
constexpr int kMaxLobRecords = 25856;
// Caps on the walk: at most kMaxLobRecords records are visited and at most 1 GiB is collected, so
// a damaged or huge tree ends with what was gathered by then.
constexpr int64_t kMaxLobBytes = int64_t(1) << 30;

// Packs a reference into one key for the visited set: fileId goes into the top 16 bits, and page
// and slot are combined by XOR below it.
uint64_t RefKey(const LobRef& r) { return (uint64_t(r.fileId) << 48) ^ (uint64_t(r.page) << 16) ^ r.slot; }

}  // namespace

bool CollectLobBytes(CSqlRecoveryTool& engine, const LobRef& root, QByteArray& out) {
    std::deque<LobRef> queue{root};
    std::unordered_set<uint64_t> seen{RefKey(root)};
    bool notNull = true;
    int handled = 0;
    while (!queue.empty() && handled < kMaxLobRecords) {
        LobRef ref = queue.front();
        queue.pop_front();
        ++handled;
        // Unreadable files, slots past the page's slot count and offsets outside the page body are
        // skipped rather than ending the walk, so the other branches are still collected.
        if (!engine.EnsureFileOpen(ref.fileId)) continue;
        mdf::PageView page = engine.PageSource.page(ref.fileId, ref.page);
        if (ref.slot >= page.slotCount()) continue;
        uint16_t off = page.slot(ref.slot);
        if (off < mdf::kPageHeaderSize || off >= mdf::kPageSize) continue;
        mdf::ByteSpan rec = page.bytes().from(off);
        auto queueLinks = [&](size_t first, size_t step) {
            // Both node kinds read their link count at offset 16. Links are taken until the count
            // is reached or the next link would pass the record's bytes, and only references not
            // seen before are queued.
            uint16_t n = rec.u16(16);
            for (size_t i = 0; i < n; ++i) {
                size_t at = first + i * step;
                if (!rec.has(at, 8)) break;
                LobRef link = LobRefAt(rec, at);
                if (seen.insert(RefKey(link)).second) queue.push_back(link);
            }
        };
        mdf::ByteSpan data;
        switch (rec.u16(12)) {
        case 0:
            data = rec.sub(20, rec.u16(14));
            break;
        case 3: {
            uint16_t len = rec.u16(2);
            if (len > 14) data = rec.sub(14, size_t(len) - 14);
            break;
        }
        case 2:
            queueLinks(28, 16);
            break;
        case 4:
        case 5:
            queueLinks(28, 12);
            break;
        case 8:
            // Only a NULL root makes the whole value NULL; a NULL record reached through a link
            // adds nothing.
            if (handled == 1) notNull = false;
            break;
        default:
            break;
        }
        if (data.size()) {
            // A record that would push the total past 1 GiB ends the walk, and the bytes gathered
            // so far stay in out.
            if (int64_t(out.size()) + int64_t(data.size()) > kMaxLobBytes) break;
            out.append(reinterpret_cast<const char*>(data.data()), int(data.size()));
        }
    }
    return notNull;
}

bool CollectPointerBytes(CSqlRecoveryTool& engine, mdf::ByteSpan pointer, size_t firstRef, int64_t remaining,
                         QByteArray& out) {
    bool anyNull = false;
    bool any = false;
    size_t p = firstRef;
    // References sit 12 bytes apart from firstRef, and one is read while at least 8 bytes of
    // remaining are left: remaining 20 reads two (at 20, then 8), and remaining 24 also reads two.
    while (remaining >= 8 && pointer.has(p, 8)) {
        any = true;
        if (!CollectLobBytes(engine, LobRefAt(pointer, p), out)) anyNull = true;
        p += 12;
        remaining -= 12;
    }
    // Returns false only when some reference was a NULL value and out is still empty; partial data
    // counts as a value.
    return !(any && anyNull && out.isEmpty());
}

}  // namespace rows
