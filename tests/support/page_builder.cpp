/*
 * Assembles synthetic page and file images byte by byte for tests. Every PageBuilder setter goes
 * through u8, which ignores offsets past the page. The builder also keeps a slot list and a
 * free-data offset, which addRecord, putRecordAt and slots write back into the header and the slot
 * array at the page end. FileBuilder joins pages into a file image and writes it to disk, and the
 * path helpers find and copy shared sample files.
 */
#include "page_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <memory>

namespace testing_support {

using namespace mdf;

// Sets header version 1 and puts free data right after the header, so an empty page already has a
// consistent free pointer.
PageBuilder::PageBuilder() : page_(kPageSize, 0) {
    page_[kOffHeaderVersion] = 1;
    u16(kOffFreeData, kPageHeaderSize);
}

PageBuilder::PageBuilder(uint8_t pageType, uint32_t id) : PageBuilder() {
    type(pageType);
    objectId(id);
}

PageBuilder& PageBuilder::type(uint8_t t) { return u8(kOffPageType, t); }
PageBuilder& PageBuilder::objectId(uint32_t id) { return u32(kOffObjectId, id); }
PageBuilder& PageBuilder::flagBits(uint16_t f) { return u16(kOffFlagBits, f); }
PageBuilder& PageBuilder::pageId(uint32_t page, uint16_t file) {
    u32(kOffPageId, page);
    return u16(kOffFileId, file);
}
PageBuilder& PageBuilder::tornBits(uint32_t bits) { return u32(kOffTornBits, bits); }

// Writes past the page are dropped silently, so each wider writer is clipped at the page end
// instead of failing.
PageBuilder& PageBuilder::u8(size_t off, uint8_t v) {
    if (off < page_.size()) page_[off] = v;
    return *this;
}
// Writes little-endian: u16(off, 0x1234) puts 0x34 then 0x12.
PageBuilder& PageBuilder::u16(size_t off, uint16_t v) {
    u8(off, uint8_t(v));
    return u8(off + 1, uint8_t(v >> 8));
}
PageBuilder& PageBuilder::u32(size_t off, uint32_t v) {
    u16(off, uint16_t(v));
    return u16(off + 2, uint16_t(v >> 16));
}
PageBuilder& PageBuilder::u64(size_t off, uint64_t v) {
    u32(off, uint32_t(v));
    return u32(off + 4, uint32_t(v >> 32));
}
PageBuilder& PageBuilder::bytes(size_t off, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < b.size(); ++i) u8(off + i, b[i]);
    return *this;
}

// Slot i sits at kPageSize - 2 * (i + 1), so the array grows downward from the page end. Entries
// of a longer earlier list stay in the bytes.
void PageBuilder::syncSlots() {
    u16(kOffSlotCount, uint16_t(slots_.size()));
    for (size_t i = 0; i < slots_.size(); ++i) u16(kPageSize - 2 * (i + 1), slots_[i]);
    u16(kOffFreeData, freeData_);
}

uint16_t PageBuilder::addRecord(const std::vector<uint8_t>& record) {
    uint16_t at = freeData_;
    bytes(at, record);
    freeData_ = uint16_t(at + record.size());
    slots_.push_back(at);
    syncSlots();
    return at;
}

PageBuilder& PageBuilder::putRecordAt(uint16_t offset, const std::vector<uint8_t>& record) {
    bytes(offset, record);
    // The free pointer only moves forward, so a record at an earlier offset leaves it unchanged.
    freeData_ = std::max<uint16_t>(freeData_, uint16_t(offset + record.size()));
    u16(kOffFreeData, freeData_);
    return *this;
}

PageBuilder& PageBuilder::slots(const std::vector<uint16_t>& offsets) {
    slots_ = offsets;
    syncSlots();
    return *this;
}

std::vector<uint8_t> BuildRecord(const RecordParts& s) {
    std::vector<uint8_t> r;
    r.push_back(s.statusA);
    r.push_back(s.statusB);
    // The 2-byte offset after the status bytes points at the column count: 4 header bytes plus the
    // fixed part.
    uint16_t f = uint16_t(4 + s.fixed.size());
    r.push_back(uint8_t(f));
    r.push_back(uint8_t(f >> 8));
    r.insert(r.end(), s.fixed.begin(), s.fixed.end());
    r.push_back(uint8_t(s.columnCount));
    r.push_back(uint8_t(s.columnCount >> 8));
    if (s.statusA & 0x10) {
        std::vector<uint8_t> nb = s.nullBitmap;
        // The bitmap is padded or cut to (columnCount + 7) / 8 bytes, one bit per column.
        nb.resize((s.columnCount + 7) / 8, 0);
        r.insert(r.end(), nb.begin(), nb.end());
    }
    if (s.statusA & 0x20) {
        uint16_t n = uint16_t(s.variable.size());
        r.push_back(uint8_t(n));
        r.push_back(uint8_t(n >> 8));
        // End offsets are cumulative and counted from the record start. With 13 bytes so far and
        // one 3-byte column, the array ends at 15 and the column ends at 18.
        size_t end = r.size() + 2 * n;
        for (size_t i = 0; i < n; ++i) {
            end += s.variable[i].size();
            uint16_t e = uint16_t(end);
            if (i < s.complex.size() && s.complex[i]) e |= 0x8000;
            r.push_back(uint8_t(e));
            r.push_back(uint8_t(e >> 8));
        }
        for (const auto& v : s.variable) r.insert(r.end(), v.begin(), v.end());
    }
    return r;
}

// Each QChar is one UTF-16 code unit with the low byte first, so a surrogate pair comes out as its
// two units.
std::vector<uint8_t> Utf16(const QString& text) {
    std::vector<uint8_t> out;
    for (QChar c : text) {
        out.push_back(uint8_t(c.unicode()));
        out.push_back(uint8_t(c.unicode() >> 8));
    }
    return out;
}

FileBuilder::FileBuilder(int64_t pages) : bytes_(size_t(pages) * kPageSize, 0) {}

void FileBuilder::setPage(int64_t n, const std::vector<uint8_t>& p) {
    // Grows the image to reach page n; bytes of p past one page are ignored.
    if (size_t((n + 1) * kPageSize) > bytes_.size()) bytes_.resize(size_t((n + 1) * kPageSize), 0);
    std::copy(p.begin(), p.begin() + std::min<size_t>(p.size(), kPageSize), bytes_.begin() + n * kPageSize);
}

void FileBuilder::setBoot(uint16_t dv, uint16_t cv, uint32_t coll) {
    PageBuilder boot(13, 99);
    // The boot offsets are file offsets, so subtracting the boot page's start makes them page
    // offsets.
    boot.u16(kBootOffDatabaseVersion - kBootPageNumber * kPageSize, dv);
    boot.u16(kBootOffCreateVersion - kBootPageNumber * kPageSize, cv);
    boot.u32(kBootOffCollationId - kBootPageNumber * kPageSize, coll);
    setPage(kBootPageNumber, boot.data());
}

bool FileBuilder::write(const QString& path) const {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // Returns true only when the whole image was written.
    return f.write(reinterpret_cast<const char*>(bytes_.data()), qint64(bytes_.size())) == qint64(bytes_.size());
}

QString SharedMdfPath(const QString& fileName) {
    // The environment variable overrides the folder fixed at build time.
    QString env = qEnvironmentVariable("MENDRILO_SHARED_DIR");
    QString base = env.isEmpty() ? QStringLiteral(MENDRILO_SHARED_DIR) : env;
    QString p = base + QStringLiteral("/mdf/") + fileName;
    return QFileInfo::exists(p) ? p : QString();
}

QString CopySampleToTemp(const QString& fileName) {
    QString src = SharedMdfPath(fileName);
    if (src.isEmpty()) return QString();
    // Kept for the life of the test binary; removed when it exits.
    static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    dirs.push_back(std::make_unique<QTemporaryDir>());
    QString dst = dirs.back()->path() + QLatin1Char('/') + fileName;
    if (!QFile::copy(src, dst)) return QString();
    // Owner read and write, so the copy can be changed even when the sample is read-only.
    QFile::setPermissions(dst, QFile::ReadOwner | QFile::WriteOwner);
    return dst;
}

}  // namespace testing_support
