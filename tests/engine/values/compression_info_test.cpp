/*
 * Builds page images holding a compression-information anchor record and an optional dictionary,
 * and checks what ReadCompressionInfo recovers from them. Anchor assembles the record from
 * per-column descriptors, short data and long values, and Page places it after the flag byte and
 * dictionary offset. The expected values show every stored byte printed as three decimal digits,
 * anchor values indexed by column ordinal and dictionary entries cut at their end offsets. Further
 * cases check which flags enable each part, that counts and offsets past the page only mark the
 * result damaged, and the page-source overload that appends to caller lists.
 */
#include "values/compression_info.h"

#include "io/page_source.h"
#include "support/page_builder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace mdf;
using testing_support::FileBuilder;
using testing_support::PageBuilder;

namespace {

using Bytes = std::vector<uint8_t>;

// An anchor record in the column-descriptor format: descriptors, short data,
// then long values with their end offsets.
Bytes Anchor(const std::vector<uint8_t>& desc, const Bytes& shortData, const std::vector<Bytes>& longValues) {
    // The count is one byte up to 127, otherwise two bytes with 0x80 in the first; descriptors
    // pack two per byte, low nibble first, and one cluster byte follows per 30 columns after the
    // first 30, so 31 columns give (31 + 29) / 30 - 1 = 1. The long-value count is one byte with a
    // zero high byte, and each end offset is cumulative.
    size_t n = desc.size();
    Bytes a{0x01};
    if (n > 127) {
        a.push_back(uint8_t(0x80 | (n >> 8)));
        a.push_back(uint8_t(n));
    } else {
        a.push_back(uint8_t(n));
    }
    for (size_t i = 0; i < n; i += 2) a.push_back(uint8_t(desc[i] | ((i + 1 < n ? desc[i + 1] : 0) << 4)));
    size_t clusters = n == 0 ? 0 : (n + 29) / 30 - 1;
    a.insert(a.end(), clusters, 0xEE);
    a.insert(a.end(), shortData.begin(), shortData.end());
    a.push_back(0x00);  // long-data header
    a.push_back(uint8_t(longValues.size()));
    a.push_back(0);
    uint16_t end = 0;
    for (const auto& v : longValues) {
        end = uint16_t(end + v.size());
        uint16_t stored = uint16_t(end | 0x8000);  // top bits are not part of the offset
        a.push_back(uint8_t(stored));
        a.push_back(uint8_t(stored >> 8));
    }
    a.insert(a.end(), clusters, 0xEE);
    for (const auto& v : longValues) a.insert(a.end(), v.begin(), v.end());
    return a;
}

// The flag byte sits at 96 and the dictionary offset at 99, counted from 96; the anchor starts at
// 101, or at 103 when the flags are 6 and the dictionary switch takes 101.
Bytes Page(uint8_t flags, const Bytes& anchor, uint16_t dictOffset = 0, uint16_t dictSwitch = 0,
           const Bytes& dictionary = {}) {
    PageBuilder p(1);
    p.u8(96, flags).u16(99, dictOffset);
    size_t a = 101;
    if (flags == 6) {
        p.u16(101, dictSwitch);
        a = 103;
    }
    p.bytes(a, anchor);
    if (!dictionary.empty()) p.bytes(96 + dictOffset, dictionary);
    return p.data();
}

CompressionInfo Read(const Bytes& page, const std::vector<CompressionColumn>& cols) {
    return ReadCompressionInfo(ByteSpan(page.data(), page.size()), cols);
}

// Descriptor k from 1 to 4 means k - 1 short bytes, 10 means a long value and 0 means no data, so
// the int reads 41 00 as "065000" and the nvarchar takes the single long value.
TEST(CompressionInfo, AnchorValuesByDescriptor) {
    // int (2 short bytes), varchar (empty), nvarchar (long), char (3 short bytes), NULL column.
    Bytes anchor = Anchor({3, 1, 10, 4, 0}, {0x41, 0x00, 'a', 'b', 'c'}, {{0x41, 0x00, 0xFF}});
    std::vector<CompressionColumn> cols = {
        {56, 4, 1}, {167, 0xFFFF, 2}, {231, 0xFFFE, 3}, {175, 8, 4}, {56, 12, 5}};
    CompressionInfo info = Read(Page(2, anchor), cols);
    ASSERT_TRUE(info.AnchorRead);
    EXPECT_FALSE(info.Damaged);
    EXPECT_EQ(info.AnchorValues, QStringList({"065000", "", "065000255", "abc", ""}));
    EXPECT_TRUE(info.DictionaryEntries.isEmpty());
}

TEST(CompressionInfo, ColumnsWithoutAnchorKeepLaterEntriesInPlace) {
    // bit (104) has no anchor form; a computed column (position 0) has no entry;
    // the int after them still sits at its ordinal.
    Bytes anchor = Anchor({2, 2, 2}, {1, 2, 3}, {});
    // The bit column at ordinal 1 shows an empty entry although its descriptor's byte is consumed,
    // and the computed column with ordinal 0 gets none, so the bytes 2 and 3 still land on
    // ordinals 2 and 3.
    std::vector<CompressionColumn> cols = {{104, 4, 1}, {56, 0, 0}, {48, 5, 2}, {48, 6, 3}};
    CompressionInfo info = Read(Page(2, anchor), cols);
    EXPECT_EQ(info.AnchorValues, QStringList({"", "002", "003"}));
}

TEST(CompressionInfo, TwoByteColumnCountAndClusterBytes) {
    // 130 columns: two-byte count and ceil(130 / 30) - 1 = 4 cluster bytes
    // before the short data and again before the long values.
    std::vector<uint8_t> desc(130, 0);
    desc[0] = 2;
    desc[129] = 10;
    Bytes anchor = Anchor(desc, {0x07}, {{0x01, 0x02}});
    std::vector<CompressionColumn> cols;
    for (int i = 1; i <= 130; ++i) cols.push_back({56, uint16_t(4 * i), i});
    CompressionInfo info = Read(Page(2, anchor), cols);
    ASSERT_EQ(info.AnchorValues.size(), 130);
    EXPECT_EQ(info.AnchorValues[0], QString("007"));
    // The last descriptor is 10, so ordinal 130 takes the long value 01 02, read after the cluster
    // bytes that precede it.
    EXPECT_EQ(info.AnchorValues[129], QString("001002"));
}

TEST(CompressionInfo, Dictionary) {
    // Three entries ending at 10, 13 and 13 (counted from the dictionary start).
    Bytes dict = {3, 0, 10, 0, 13, 0, 13, 0, 0xAA, 0xBB, 1, 2, 3};
    Bytes anchor = Anchor({2}, {9}, {});
    CompressionInfo info = Read(Page(6, anchor, 200, 1, dict), {{48, 4, 1}});
    EXPECT_TRUE(info.DictionaryRead);
    EXPECT_EQ(info.AnchorValues, QStringList({"009"}));
    EXPECT_EQ(info.DictionaryEntries, QStringList({"170187", "001002003", ""}));
}

// Only flags 2 and 6 read the anchor, and the dictionary is read only with flags 6 and a non-zero
// switch; flags 4 with a switch read neither.
TEST(CompressionInfo, FlagsDecideWhatIsRead) {
    Bytes dict = {1, 0, 5, 0, 0x42};
    Bytes anchor = Anchor({2}, {9}, {});
    struct {
        uint8_t flags;
        uint16_t dictSwitch;
        bool anchor, dictionary;
    } cases[] = {{2, 0, true, false}, {6, 0, true, false}, {6, 1, true, true}, {4, 1, false, false},
                 {0, 0, false, false}, {3, 1, false, false}};
    for (const auto& c : cases) {
        CompressionInfo info = Read(Page(c.flags, anchor, 200, c.dictSwitch, dict), {{48, 4, 1}});
        EXPECT_EQ(info.AnchorRead, c.anchor) << int(c.flags);
        EXPECT_EQ(info.DictionaryRead, c.dictionary) << int(c.flags);
        EXPECT_EQ(info.DictionaryEntries.size(), c.dictionary ? 1 : 0) << int(c.flags);
    }
}

TEST(CompressionInfo, ClrColumnIsNoted) {
    // Type 240 in the column list is what sets HasClrColumn.
    CompressionInfo info = Read(Page(2, Anchor({1}, {}, {})), {{240, 0xFFFF, 1}});
    EXPECT_TRUE(info.HasClrColumn);
}

TEST(CompressionInfo, CountsPastThePageAreBounded) {
    // Dictionary count far beyond the page, entry ends beyond the page.
    {
        // A count of 0xFFFF cannot fit in the page, so the result is marked damaged and keeps at
        // most 100 entries.
        Bytes dict = {0xFF, 0xFF};
        CompressionInfo info = Read(Page(6, Anchor({}, {}, {}), 8000, 1, dict), {});
        EXPECT_TRUE(info.Damaged);
        EXPECT_LE(info.DictionaryEntries.size(), 100);
    }
    {
        // An end offset of 0x7FFF runs past the page; the single entry is kept but stays under 3 *
        // 8192 characters, three digits for every byte of one page.
        Bytes dict = {1, 0, 0xFF, 0x7F};
        CompressionInfo info = Read(Page(6, Anchor({}, {}, {}), 8000, 1, dict), {});
        EXPECT_TRUE(info.Damaged);
        ASSERT_EQ(info.DictionaryEntries.size(), 1);
        EXPECT_LT(info.DictionaryEntries[0].size(), 3 * 8192);
    }
    {
        // A two-byte column count of 32767 and a long-value count that overruns.
        PageBuilder p(1);
        // Bytes FF FF after the 0x01 header give 0x7FFF = 32767 columns once 0x80 is masked off;
        // AnchorValues still has exactly 30000 entries, the highest ordinal listed.
        p.u8(96, 2).u8(101, 0x01).u8(102, 0xFF).u8(103, 0xFF);
        for (size_t i = 104; i < 8192; ++i) p.u8(i, 0xAA);  // every descriptor "long"
        std::vector<CompressionColumn> cols = {{56, 4, 1}, {56, 8, 30000}};
        CompressionInfo info = Read(p.data(), cols);
        EXPECT_TRUE(info.Damaged);
        EXPECT_EQ(info.AnchorValues.size(), 30000);
    }
    {
        // An ordinal without a descriptor gets an empty entry.
        CompressionInfo info = Read(Page(2, Anchor({2}, {5}, {})), {{48, 4, 1}, {48, 5, 7}});
        // Ordinal 7 has no descriptor, so entries 2 through 7 are empty and the list is sized by
        // the highest ordinal.
        EXPECT_EQ(info.AnchorValues, QStringList({"005", "", "", "", "", "", ""}));
    }
}

TEST(CompressionInfo, CompressedColumnPosition) {
    const struct {
        uint16_t in, out;
    } cases[] = {{0xFFFF, 1}, {0xFFFE, 2}, {0xFE00, 0x200}, {0xFDFF, 1}, {0x7FFF, 1}, {0x8100, 0x7D00},
                 {4, 4},      {0, 0}};
    // The pairs pin exact results: 4 and 0 come back unchanged, while 0xFFFF, 0xFDFF and 0x7FFF
    // all give 1.
    for (const auto& c : cases) EXPECT_EQ(CompressedColumnPosition(c.in), c.out) << std::hex << c.in;
}

TEST(CompressionInfo, ReadThroughThePageSource) {
    QTemporaryDir dir;
    FileBuilder fb(3);
    // Page 2 of a three-page file starts at byte 2 * 8192, the offset passed below, and the file
    // id 1 given to openFile is the one ReadCompressionInfo is asked for.
    fb.setPage(2, Page(6, Anchor({2}, {9}, {}), 200, 1, {1, 0, 5, 0, 0x42}));
    QString path = dir.filePath("c.mdf");
    ASSERT_TRUE(fb.write(path));
    CPageSource src;
    ASSERT_GE(src.openFile(1, path), 0);
    QStringList anchors{"kept"}, dict;
    ReadCompressionInfo(src, 1, 2 * 8192, {{48, 4, 1}}, anchors, dict);
    // Results are appended, so "kept" stays first, and the dictionary entry 42 reads back as
    // "066".
    EXPECT_EQ(anchors, QStringList({"kept", "009"}));
    EXPECT_EQ(dict, QStringList({"066"}));
}

}  // namespace
