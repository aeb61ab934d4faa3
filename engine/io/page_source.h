// Whole-page access to the data files of one database.
//
// Readers keep the byte-offset interface of the on-disk structures (file id +
// absolute byte offset), but bytes are served from whole pages read once: the
// file is read an extent (8 pages) at a time into a small cache, torn sectors
// are repaired once when a page enters the cache, and a read past the end of a
// file yields zeros. A scan therefore costs one system call per extent, not
// one per value.
#pragma once

#include "byte_reader.h"
#include "page_layout.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace mdf {

// One page in memory; the pointer keeps the page alive after it leaves the cache.
using PageData = std::shared_ptr<const uint8_t>;

class PageView {
public:
    PageView() = default;
    explicit PageView(PageData data) : data_(std::move(data)) {}
    bool valid() const { return bool(data_); }
    ByteSpan bytes() const { return data_ ? ByteSpan(data_.get(), kPageSize) : ByteSpan(); }
    const uint8_t* data() const { return data_.get(); }

    uint8_t headerVersion() const { return bytes().u8(kOffHeaderVersion); }
    uint8_t pageType() const { return bytes().u8(kOffPageType); }
    uint16_t flagBits() const { return bytes().u16(kOffFlagBits); }
    uint16_t slotCount() const { return bytes().u16(kOffSlotCount); }
    uint32_t objectId() const { return bytes().u32(kOffObjectId); }
    uint32_t tornBits() const { return bytes().u32(kOffTornBits); }
    // Page offset of the record of slot i; 0 when the slot lies outside the page.
    uint16_t slot(int i) const {
        if (i < 0 || i >= kMaxSlots) return 0;
        return bytes().u16(size_t(kPageSize - 2 * (i + 1)));
    }
    // The slot array in slot order, its length bounded by what fits on a page.
    std::vector<uint16_t> slots() const;

private:
    PageData data_;
};

// The repair of one byte read at file offset `offset` (the start of the read
// that delivered it): the two lowest bits of the last byte of a sector are
// restored from the page's torn bits. Sector 0 is never changed.
uint8_t RestoreTornBits(uint8_t b, int64_t offset, uint32_t tornBits);

// Repairs every torn sector (1 to 15) of a page in place when its header marks
// torn-page protection. Pages written with a checksum hold no torn bits.
void RepairTornPage(uint8_t* page);

class CPageSource {
public:
    CPageSource();
    ~CPageSource();
    CPageSource(const CPageSource&) = delete;
    CPageSource& operator=(const CPageSource&) = delete;

    // Torn sectors are repaired only while this is set (the database's
    // version calls for it) and only on pages whose header says so.
    void setTornPageRepair(bool on);
    bool tornPageRepair() const { return tornRepair_; }

    // Opens path read-only (non-blocking open, regular files only) as the file
    // with this id; returns the descriptor or -1. An already open id is closed first.
    int openFile(uint16_t fileId, const QString& path);
    // Adopts an already open descriptor; the source closes it.
    void adoptDescriptor(uint16_t fileId, int fd);
    void closeFile(uint16_t fileId);
    void closeAll();
    bool isOpen(uint16_t fileId) const;
    int descriptor(uint16_t fileId) const;
    // Size in bytes at open time; 0 for an unknown id.
    int64_t fileSize(uint16_t fileId) const;
    int64_t pageCount(uint16_t fileId) const { return fileSize(fileId) / kPageSize; }

    // Page number `pageNumber` of a file; a page beyond the end (or of a file
    // that is not open) reads as zeros, so callers need no special case.
    PageView page(uint16_t fileId, int64_t pageNumber);
    PageView pageAt(uint16_t fileId, int64_t byteOffset) { return page(fileId, byteOffset / kPageSize); }

    // Byte-offset read: copies n bytes from absolute file offset `offset`,
    // zero-filling what lies beyond the file. Returns the bytes that existed.
    size_t read(uint16_t fileId, int64_t offset, void* out, size_t n);
    uint8_t u8(uint16_t fileId, int64_t offset);
    uint16_t u16(uint16_t fileId, int64_t offset);
    uint32_t u32(uint16_t fileId, int64_t offset);
    uint64_t u64(uint16_t fileId, int64_t offset);

    void dropCache();
    // Counters for benchmarks and tests.
    uint64_t blockReads() const { return blockReads_; }

private:
    struct File;
    struct Block;
    File* file(uint16_t fileId) const;
    std::shared_ptr<Block> block(File& f, int64_t blockNumber);

    std::vector<std::unique_ptr<File>> files_;
    bool tornRepair_ = false;
    uint64_t blockReads_ = 0;
    uint64_t tick_ = 0;
};

}  // namespace mdf
