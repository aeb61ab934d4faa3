// Index rows of the 7.0/2000 catalogue (sysindexes).
//
// Index row, offsets from the record start (little-endian):
//   2   1  low byte of the fixed-part length: 82 for these rows
//   4   4  id of the table          8  2 status
//   18  2  indid: 0 heap, 1 clustered, higher: other indexes
//   28  2  keycnt                   36 4 dpages (page count)
//   68  4  first IAM page number    72 2 its file id
//   90  2  end of the key descriptions (first variable column)
//   92  2  end of the index name (second variable column)
//   112 (104 in the 5.15 layout): first key entry, one every 32 (24) bytes:
//          2-byte column id, 12 bytes, 2-byte key flags
#include "index_rows_2000.h"

#include "catalog_reader_2000.h"
#include "sql_recovery_tool.h"
#include "io/text_util.h"

#include <set>
#include <utility>

using namespace mdf;
using namespace catalog2000;

namespace {

constexpr uint8_t kIndexRowFixedLength = 82;
constexpr uint16_t kPrimaryKeyMask = 0x0F0F;
constexpr uint16_t kPrimaryKeyStatus = 0x0802;
// IAM chains of real tables are a handful of pages per 4 GB of data; a chain
// longer than this has looped through pages the visited set did not catch.
constexpr int kMaxIamChain = 1 << 20;

void ReadPrimaryKey(CTableInfo& table, ByteSpan rec, uint16_t status, uint16_t indexId, bool layout515) {
    if (status == 0x4812 && indexId == 1)
        table.PrimaryKeyClustered = 1;
    else if (status == 0x0802 && indexId != 1)
        table.PrimaryKeyClustered = 0;
    const size_t keysEnd = rec.u16(90);
    const size_t nameEnd = rec.u16(92);
    if (nameEnd >= keysEnd && nameEnd <= rec.size())
        table.PrimaryKeyName2000 = Utf16BytesToText(rec.sub(keysEnd, nameEnd - keysEnd));
    const size_t first = layout515 ? 104 : 112;
    const size_t stride = layout515 ? 24 : 32;
    const uint16_t keyCount = rec.u16(28);
    auto flagsAt = [&](size_t entry) { return rec.u16(entry + 14); };
    if (flagsAt(first) & 0x3) return;
    size_t entry = first;
    for (uint16_t visited = 0;;) {
        const uint16_t flags = flagsAt(entry);
        if (!(flags & 0x3)) table.PrimaryKeyColumns2000.append({rec.u16(entry), flags == 4 ? 1 : 0});
        ++visited;
        if (visited >= keyCount) break;
        entry += stride;
        if (entry >= keysEnd + 2 || !rec.has(entry, 16)) break;
    }
}

void ReadIamChain(CSqlRecoveryTool& engine, CTableInfo& table, uint32_t page, uint16_t fileId) {
    std::set<std::pair<uint16_t, uint32_t>> visited;
    while (page != 0 && fileId != 0 && int(visited.size()) < kMaxIamChain) {
        if (!visited.insert({fileId, page}).second) break;
        const int64_t offset = int64_t(page) * kPageSize;
        table.Pages.append({offset, fileId});
        if (!engine.EnsureFileOpen(fileId)) break;
        PageView iam = engine.PageSource.pageAt(fileId, offset);
        page = iam.bytes().u32(kOffNextPage);
        fileId = iam.bytes().u16(kOffNextFile);
    }
}

}  // namespace

void ReadIndexRows2000(CSqlRecoveryTool& engine) {
    CRecoveryState* st = CRecoveryState::Instance();
    const bool layout515 = st->Version515Layout != 0;
    st->ProgressCounter = 0;
    engine.ReportProgressCounter();
    engine.ProgressAndWait(1, int(engine.IndexRowPages.size()));
    for (const CPageRef& ref : engine.IndexRowPages) {
        SystemPage page = PrepareSystemPage(engine, ref);
        if (page.opened) {
            for (uint16_t slot : page.slots) {
                ByteSpan rec = page.record(slot);
                if (!rec.empty() && !IsGhostStatus(rec.u8(0)) && rec.u8(2) == kIndexRowFixedLength) {
                    const uint32_t objectId = rec.u32(4);
                    CTableInfo* table = nullptr;
                    for (CTableInfo& t : engine.TableList)
                        if (t.ObjectId == objectId) {
                            table = &t;
                            break;
                        }
                    if (table) {
                        const uint16_t status = rec.u16(8);
                        const uint16_t indexId = rec.u16(18);
                        if ((status & kPrimaryKeyMask) == kPrimaryKeyStatus)
                            ReadPrimaryKey(*table, rec, status, indexId, layout515);
                        if (indexId == 0 || indexId == 1) {
                            table->PageCount = int64_t(rec.u32(36));
                            ReadIamChain(engine, *table, rec.u32(68), rec.u16(72));
                        }
                    }
                    st->ProgressCounter += 1;
                    engine.ReportProgressCounter();
                }
                if (engine.StopRequested()) {
                    Q_EMIT engine.THREAD_TERMINATED();
                    return;
                }
            }
        }
        if (engine.StopRequested()) {
            Q_EMIT engine.THREAD_TERMINATED();
            return;
        }
        engine.ProgressAndWait(2, 0);
    }
    engine.ProgressAndWait(3, 0);
}
