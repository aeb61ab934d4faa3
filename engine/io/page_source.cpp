/*
 * Serves pages and byte-offset reads of a database's open data files from a small per-file cache
 * of extent-sized blocks. openFile or adoptDescriptor registers a descriptor with the size it had
 * at that moment. page() maps a page number to its block through block(), which either finds the
 * block in the cache or fills one with pread, zero-filling what the file lacks and repairing torn
 * sectors while tornRepair_ is set. A PageView shares ownership of its block, so the page stays
 * readable after the block leaves the cache. read() and the u8..u64 helpers split a byte range
 * into per-page copies taken from page().
 */
#include "page_source.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mdf {

namespace {
// Blocks are read and cached an extent at a time: 8 pages, 65536 bytes per fill.
constexpr int kPagesPerBlock = 8;  // one extent
constexpr int kBlockSize = kPagesPerBlock * kPageSize;
// Per-file cap: at 65536 bytes per block, one file's cache holds at most 2 MiB.
constexpr size_t kCachedBlocks = 32;
}  // namespace

struct CPageSource::Block {
    // -1 marks a block not yet filled; it never equals a real block number, because page() never
    // asks for a negative one.
    int64_t number = -1;
    // Value of tick_ at the last hit or fill. The smallest value marks the eviction candidate.
    uint64_t lastUse = 0;
    alignas(64) uint8_t bytes[kBlockSize];
};

struct CPageSource::File {
    uint16_t id = 0;
    // A negative descriptor is kept as given. Such a file keeps size 0, so all of its pages read
    // as zeros.
    int fd = -1;
    // Taken by fstat when the descriptor is adopted; the file growing later does not change it.
    int64_t size = 0;
    std::vector<std::shared_ptr<Block>> cache;
};

std::vector<uint16_t> PageView::slots() const {
    std::vector<uint16_t> out;
    if (!data_) return out;
    // slotCount comes from the page and may be damaged. Capping it at kMaxSlots (4048) keeps every
    // slot read inside the page.
    int n = std::min<int>(slotCount(), kMaxSlots);
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i) out.push_back(slot(i));
    return out;
}

uint8_t RestoreTornBits(uint8_t b, int64_t offset, uint32_t tornBits) {
    if (tornBits == 0) return b;
    // d is the byte's position inside its page. In C++ the remainder of a negative offset is
    // negative, hence the correction on the next line.
    int64_t d = offset % kPageSize;
    if (d < 0) d += kPageSize;
    if (d <= kSectorSize) return b;
    // Sector s covers page bytes from 512*s. Example: a file offset of 3*8192+1100 gives d 1100
    // and s 2, so bits 4 and 5 of tornBits replace the low two bits of b.
    int s = int(d / kSectorSize);
    uint8_t bits = uint8_t((tornBits >> (2 * s)) & 3);
    return uint8_t((b & 0xFC) | bits);
}

void RepairTornPage(uint8_t* page) {
    ByteSpan p(page, kPageSize);
    // Only pages whose header sets the torn-bits flag are touched. A page written with a checksum
    // keeps its bytes as read.
    if (!(p.u16(kOffFlagBits) & kFlagTornBits)) return;
    uint32_t torn = p.u32(kOffTornBits);
    if (torn == 0) return;
    // For each sector 1..15, the low two bits of the sector's last byte come from bits 2s and 2s+1
    // of the torn word. For example, sector 1 patches byte 1023 from bits 2 and 3.
    for (int s = 1; s < kSectorsPerPage; ++s) {
        int last = s * kSectorSize + kSectorSize - 1;
        page[last] = uint8_t((page[last] & 0xFC) | ((torn >> (2 * s)) & 3));
    }
}

CPageSource::CPageSource() = default;
CPageSource::~CPageSource() { closeAll(); }

void CPageSource::setTornPageRepair(bool on) {
    // Cached blocks were filled under the old setting. Clearing them makes the next reads fetch
    // the file again, so repair is applied or skipped the same way for every page.
    if (on != tornRepair_) {
        tornRepair_ = on;
        dropCache();
    }
}

CPageSource::File* CPageSource::file(uint16_t fileId) const {
    for (auto& f : files_)
        if (f->id == fileId) return f.get();
    return nullptr;
}

int CPageSource::openFile(uint16_t fileId, const QString& path) {
    // Closing first keeps one File per id; file() returns only the first match.
    closeFile(fileId);
    QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK stops the open from waiting on special files such as FIFOs, which the S_ISREG
    // test below then rejects.
    int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    adoptDescriptor(fileId, fd);
    return fd;
}

void CPageSource::adoptDescriptor(uint16_t fileId, int fd) {
    closeFile(fileId);
    auto f = std::make_unique<File>();
    f->id = fileId;
    f->fd = fd;
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0) f->size = st.st_size;
#ifdef POSIX_FADV_SEQUENTIAL
    // Advises the kernel that the file will be read sequentially. This only affects read-ahead,
    // not results.
    if (fd >= 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    files_.push_back(std::move(f));
}

void CPageSource::closeFile(uint16_t fileId) {
    for (auto it = files_.begin(); it != files_.end(); ++it) {
        if ((*it)->id == fileId) {
            // The source owns every adopted descriptor, so removing the entry must close it.
            if ((*it)->fd >= 0) ::close((*it)->fd);
            files_.erase(it);
            return;
        }
    }
}

void CPageSource::closeAll() {
    for (auto& f : files_)
        if (f->fd >= 0) ::close(f->fd);
    files_.clear();
}

bool CPageSource::isOpen(uint16_t fileId) const {
    File* f = file(fileId);
    return f && f->fd >= 0;
}

int CPageSource::descriptor(uint16_t fileId) const {
    File* f = file(fileId);
    return f ? f->fd : -1;
}

int64_t CPageSource::fileSize(uint16_t fileId) const {
    File* f = file(fileId);
    return f ? f->size : 0;
}

void CPageSource::dropCache() {
    for (auto& f : files_) f->cache.clear();
}

std::shared_ptr<CPageSource::Block> CPageSource::block(File& f, int64_t blockNumber) {
    // tick_ grows on every lookup, hit or miss, so lastUse orders a file's blocks by recency.
    ++tick_;
    for (auto& b : f.cache) {
        if (b->number == blockNumber) {
            b->lastUse = tick_;
            return b;
        }
    }
    std::shared_ptr<Block> b;
    if (f.cache.size() < kCachedBlocks) {
        b = std::make_shared<Block>();
        f.cache.push_back(b);
    } else {
        // Reuse the least recently used block nobody else holds; a block still
        // referenced by a caller is replaced in the cache, not overwritten.
        size_t victim = 0;
        // The linear search is cheap: a cache holds at most 32 blocks.
        for (size_t i = 1; i < f.cache.size(); ++i)
            if (f.cache[i]->lastUse < f.cache[victim]->lastUse) victim = i;
        if (f.cache[victim].use_count() == 1) {
            b = f.cache[victim];
        } else {
            b = std::make_shared<Block>();
            f.cache[victim] = b;
        }
    }
    b->number = blockNumber;
    b->lastUse = tick_;
    // Cleared first, so that a short or failed read leaves zeros rather than bytes of the block's
    // previous contents.
    std::memset(b->bytes, 0, kBlockSize);
    int64_t start = blockNumber * kBlockSize;
    if (f.fd >= 0 && start < f.size) {
        // The last block of a file may be partial. With a 100000-byte file, block 1 starts at
        // 65536 and wants 34464 bytes.
        size_t want = size_t(std::min<int64_t>(kBlockSize, f.size - start));
        size_t got = 0;
        while (got < want) {
            ssize_t r = ::pread(f.fd, b->bytes + got, want - got, start + int64_t(got));
            // An interrupted call is retried. Zero (end of file) or any other error ends the loop,
            // and the unread rest stays zero.
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;  // unreadable bytes stay zero
            got += size_t(r);
        }
        ++blockReads_;
        // Repair runs once per fill, on all 8 pages. Zeroed pages past the end carry no torn flag,
        // so RepairTornPage leaves them alone.
        if (tornRepair_)
            for (int i = 0; i < kPagesPerBlock; ++i) RepairTornPage(b->bytes + i * kPageSize);
    }
    return b;
}

PageView CPageSource::page(uint16_t fileId, int64_t pageNumber) {
    File* f = file(fileId);
    // A negative page number becomes one far past any file end, so it takes the zero-page path
    // below.
    if (pageNumber < 0) pageNumber = INT64_MAX / kPageSize;  // reads as zeros
    // Rounding the page count up lets a final partial page be served from its block, with the
    // missing tail read as zero.
    if (!f || pageNumber >= (f->size + kPageSize - 1) / kPageSize) {
        // One shared all-zero page is built on first use; every out-of-range view points to it.
        static const std::shared_ptr<const uint8_t> zeros(new uint8_t[kPageSize](), std::default_delete<uint8_t[]>());
        return PageView(zeros);
    }
    auto b = block(*f, pageNumber / kPagesPerBlock);
    // Example: page 19 lies in block 2, as its page 3, starting at byte 3*8192 of the block.
    const uint8_t* p = b->bytes + (pageNumber % kPagesPerBlock) * kPageSize;
    // The aliasing shared_ptr shares ownership of the whole block while pointing at this page, so
    // the block lives as long as the view.
    return PageView(PageData(b, p));
}

size_t CPageSource::read(uint16_t fileId, int64_t offset, void* out, size_t n) {
    uint8_t* dst = static_cast<uint8_t*>(out);
    size_t existed = 0;
    int64_t size = fileSize(fileId);
    while (n > 0) {
        // From a negative offset on, the whole remaining buffer is zero-filled and nothing is
        // counted as existing.
        if (offset < 0) {
            std::memset(dst, 0, n);
            break;
        }
        int64_t pageNo = offset / kPageSize;
        size_t inPage = size_t(offset % kPageSize);
        // A range crossing a page boundary is copied in pieces. Example: 10 bytes at offset 8190
        // take 2 bytes from page 0 and 8 from page 1.
        size_t take = std::min(n, size_t(kPageSize) - inPage);
        PageView pv = page(fileId, pageNo);
        std::memcpy(dst, pv.data() + inPage, take);
        // Only bytes below the size seen at open are counted. Zeros copied from past the end fill
        // the buffer but do not raise the return value.
        if (offset < size) existed += size_t(std::min<int64_t>(int64_t(take), size - offset));
        dst += take;
        offset += int64_t(take);
        n -= take;
    }
    return existed;
}

uint8_t CPageSource::u8(uint16_t fileId, int64_t offset) {
    uint8_t b[1];
    // read always fills all n bytes, with zeros where nothing exists, so b is initialised even for
    // an unknown file id.
    read(fileId, offset, b, 1);
    return b[0];
}
uint16_t CPageSource::u16(uint16_t fileId, int64_t offset) {
    uint8_t b[2];
    read(fileId, offset, b, 2);
    // The copied bytes are decoded little-endian by ByteSpan, exactly as for bytes inside a page.
    return ByteSpan(b, 2).u16(0);
}
uint32_t CPageSource::u32(uint16_t fileId, int64_t offset) {
    uint8_t b[4];
    read(fileId, offset, b, 4);
    return ByteSpan(b, 4).u32(0);
}
uint64_t CPageSource::u64(uint16_t fileId, int64_t offset) {
    uint8_t b[8];
    read(fileId, offset, b, 8);
    return ByteSpan(b, 8).u64(0);
}

}  // namespace mdf
