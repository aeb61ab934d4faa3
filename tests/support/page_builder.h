// Builds small synthetic pages and files for unit tests: a page header, a
// slot array, records at chosen offsets, torn bits, and the boot and file
// header pages of a minimal data file.
#pragma once

#include "io/page_layout.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace testing_support {

class PageBuilder {
public:
    PageBuilder();
    explicit PageBuilder(uint8_t pageType, uint32_t objectId = 0);

    PageBuilder& type(uint8_t t);
    PageBuilder& objectId(uint32_t id);
    PageBuilder& flagBits(uint16_t f);
    PageBuilder& pageId(uint32_t page, uint16_t file = 1);
    PageBuilder& tornBits(uint32_t bits);
    PageBuilder& u8(size_t off, uint8_t v);
    PageBuilder& u16(size_t off, uint16_t v);
    PageBuilder& u32(size_t off, uint32_t v);
    PageBuilder& u64(size_t off, uint64_t v);
    PageBuilder& bytes(size_t off, const std::vector<uint8_t>& b);

    // Writes the record at the next free offset (from 96) and gives it a slot;
    // returns its page offset.
    uint16_t addRecord(const std::vector<uint8_t>& record);
    // Writes bytes at a chosen offset without a slot (a removed-slot record).
    PageBuilder& putRecordAt(uint16_t offset, const std::vector<uint8_t>& record);
    // Sets the slot array explicitly.
    PageBuilder& slots(const std::vector<uint16_t>& offsets);

    const std::vector<uint8_t>& data() const { return page_; }
    std::vector<uint8_t>& data() { return page_; }

private:
    void syncSlots();
    std::vector<uint8_t> page_;
    std::vector<uint16_t> slots_;
    uint16_t freeData_ = mdf::kPageHeaderSize;
};

// A FixedVar record: status A, status B, the fixed part, column count, NULL
// bitmap and the variable columns (ends computed).
struct RecordParts {
    uint8_t statusA = 0x30;
    uint8_t statusB = 0;
    std::vector<uint8_t> fixed;          // bytes after the 4-byte header
    uint16_t columnCount = 0;
    std::vector<uint8_t> nullBitmap;     // written when statusA & 0x10
    std::vector<std::vector<uint8_t>> variable;  // written when statusA & 0x20
    std::vector<bool> complex;           // bit 15 per variable column
};
std::vector<uint8_t> BuildRecord(const RecordParts& parts);

// UTF-16LE bytes of a text.
std::vector<uint8_t> Utf16(const QString& text);

// A file made of pages; writes it to path (creates or replaces).
class FileBuilder {
public:
    explicit FileBuilder(int64_t pages = 16);
    void setPage(int64_t n, const std::vector<uint8_t>& page);
    // Boot page 9 with versions and collation.
    void setBoot(uint16_t databaseVersion, uint16_t createVersion, uint32_t collationId);
    bool write(const QString& path) const;
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Path of a sample database file under the shared folder, or empty when the
// folder is absent (tests skip with a message then).
QString SharedMdfPath(const QString& fileName);
// Copies a sample file into a fresh temporary folder (the scan writes beside
// it) and returns the copy's path; empty when the sample is absent.
QString CopySampleToTemp(const QString& fileName);

}  // namespace testing_support

// Skips the current test when the shared sample file is missing.
#define REQUIRE_SAMPLE(var, name)                                                        \
    QString var = ::testing_support::CopySampleToTemp(name);                             \
    if (var.isEmpty()) GTEST_SKIP() << "sample database " << name << " not found under ../shared/mdf"
