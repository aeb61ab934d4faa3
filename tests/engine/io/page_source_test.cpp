/*
 * Tests the lowest reading layer on pages built in memory and written to temporary files.
 * RestoreTornBits puts back, at each sector end, two bits taken from a 32-bit torn value.
 * CPageSource applies this to page and byte reads only while repair is on and the page carries the
 * torn-bits flag. Reads past a file's end, at negative offsets or for unknown file ids give zeros.
 * RecordView cuts counts and offsets that reach past the page, and the text helpers convert, trim,
 * reverse and quote strings.
 */
#include "io/page_source.h"
#include "io/record_view.h"
#include "io/text_util.h"
#include "support/page_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace mdf;
using testing_support::FileBuilder;
using testing_support::PageBuilder;

// Sector k, for k from 1 to 15, gets bits 2k and 2k+1 of the torn value in the low two bits of its
// last byte. So 0xC gives sector 1 the value 3, and 0xC0000000 gives sector 15 the value 3.
TEST(RestoreTornBits, WorkedCases) {
    struct Case {
        uint32_t torn;
        int64_t readStart;
        uint8_t in, out;
    } cases[] = {
        {0, 1022, 0xFF, 0xFF},                   // all torn bits 0: no change
        {0x0000000C, 1022, 0x00, 0x03},          // sector 1 takes bits 2-3 of byte 0
        {0x0000000C, 8192 + 1022, 0xF0, 0xF3},   // same inside the second page
        {0xC0000000u, 8191, 0x00, 0x03},         // byte 3 = 0xC0: sector 15 gets b | 3
        {0xFFFFFFFFu, 100, 0x00, 0x00},          // first sector never changes
        {0xFFFFFFFFu, 512, 0x00, 0x00},          // d <= 512 never changes
    };
    for (const Case& c : cases)
        EXPECT_EQ(RestoreTornBits(c.in, c.readStart, c.torn), c.out) << c.readStart;
}

TEST(PageSource, RepairsEveryTornSectorOnceWhenFlagged) {
    QTemporaryDir dir;
    FileBuilder fb(2);
    PageBuilder torn(1, 7);
    // 0xAAAAAAA8 gives the bits 10 to every sector from 1 to 15 and 00 to sector 0.
    torn.flagBits(kFlagTornBits).tornBits(0xAAAAAAA8u);  // sectors 1..15 -> bits 10
    // The last byte of every sector holds 0x01. A repaired byte then reads 0x02, which shows the
    // low two bits are replaced rather than OR-ed in.
    for (int s = 0; s < 16; ++s) torn.u8(size_t(s * 512 + 511), 0x01);
    fb.setPage(0, torn.data());
    PageBuilder checksum(1, 7);
    // This page has the same torn value but carries the checksum flag instead.
    checksum.flagBits(kFlagChecksum).tornBits(0xAAAAAAA8u);
    checksum.u8(1023, 0x01);
    fb.setPage(1, checksum.data());
    QString path = dir.path() + "/t.mdf";
    ASSERT_TRUE(fb.write(path));

    CPageSource src;
    ASSERT_GE(src.openFile(1, path), 0);
    src.setTornPageRepair(true);
    PageView p = src.page(1, 0);
    EXPECT_EQ(p.bytes().u8(511), 0x01);  // sector 0 untouched
    for (int s = 1; s < 16; ++s) EXPECT_EQ(p.bytes().u8(size_t(s * 512 + 511)), 0x02) << s;
    // A read that starts on a sector boundary or spans several sector ends sees repaired bytes too.
    uint8_t buf[1030];
    // A read of 1030 bytes from offset 1023 covers the sector ends at 1023, 1535 and 2047. These
    // land at buf[0], buf[512] and buf[1024].
    src.read(1, 1023, buf, sizeof buf);
    EXPECT_EQ(buf[0], 0x02);
    EXPECT_EQ(buf[512], 0x02);
    EXPECT_EQ(buf[1024], 0x02);
    // A checksum page is left as stored.
    EXPECT_EQ(src.page(1, 1).bytes().u8(1023), 0x01);

    src.setTornPageRepair(false);
    // With repair turned off, the stored byte comes back.
    EXPECT_EQ(src.page(1, 0).bytes().u8(1023), 0x01);
}

TEST(PageSource, ReadsPastEndAsZeros) {
    QTemporaryDir dir;
    FileBuilder fb(1);
    PageBuilder p(1, 5);
    // These are the last four bytes of the only page.
    p.u32(8188, 0x11223344);
    fb.setPage(0, p.data());
    QString path = dir.path() + "/z.mdf";
    ASSERT_TRUE(fb.write(path));
    CPageSource src;
    ASSERT_GE(src.openFile(1, path), 0);
    EXPECT_EQ(src.u32(1, 8188), 0x11223344u);
    uint8_t buf[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // The one-page file has 8192 bytes, so a read at 8190 returns 2 and fills the rest of the
    // buffer with zeros.
    EXPECT_EQ(src.read(1, 8190, buf, 8), 2u);
    EXPECT_EQ(buf[2], 0);
    // Offsets far past the end, and negative offsets, read as 0.
    EXPECT_EQ(src.u32(1, 1 << 30), 0u);
    EXPECT_EQ(src.u32(1, -5), 0u);
    EXPECT_EQ(src.page(7, 0).objectId(), 0u);  // unknown file id
    // Page 3 lies beyond the single-page file and reads as a page with no slots.
    EXPECT_EQ(src.page(1, 3).slotCount(), 0);
}

TEST(RecordView, ClipsDamagedCountsToThePage) {
    PageBuilder p(1, 5);
    testing_support::RecordParts parts;
    parts.statusA = 0x30;
    parts.fixed = {1, 2, 3, 4};
    parts.columnCount = 3;
    parts.variable = {{'a', 'b'}, {'c'}};
    uint16_t at = p.addRecord(testing_support::BuildRecord(parts));
    ByteSpan page(p.data().data(), kPageSize);
    // A well-formed record reads back with its column count and both variable columns.
    RecordView r(page, at);
    ASSERT_TRUE(r.valid());
    EXPECT_EQ(r.columnCount(), 3);
    EXPECT_EQ(r.variableCount(), 2);
    EXPECT_EQ(r.variableColumn(0).size(), 2u);
    EXPECT_EQ(r.variableColumn(1).u8(0), 'c');

    // A variable count and end offsets pointing far beyond the page are cut.
    p.putRecordAt(8150, {0x30, 0, 4, 0, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F});
    // The raw record at 8150 has only 42 bytes before the page end, yet its variable count and end
    // offsets point far past it.
    RecordView bad(ByteSpan(p.data().data(), kPageSize), 8150);
    // The offset array and every variable column must fit inside those 42 bytes.
    EXPECT_LE(bad.variableArrayOffset() + 2 * bad.variableCount(), size_t(8192 - 8150));
    for (int i = 0; i < bad.variableCount(); ++i) EXPECT_LE(bad.variableColumn(i).size(), size_t(42));
    // Records starting at offset 8191 or 10 are rejected.
    EXPECT_FALSE(RecordView(page, 8191).valid());
    EXPECT_FALSE(RecordView(page, 10).valid());
}

TEST(TextUtil, Conversions) {
    const uint8_t u16[] = {'A', 0, 'B', 0, 'C'};
    // Five bytes hold two full UTF-16 units; the odd last byte is dropped.
    EXPECT_EQ(Utf16BytesToText(u16, 5), QString("AB"));
    std::vector<uint8_t> bytes(127, 'x');
    EXPECT_EQ(Latin1BytesToText(bytes.data(), 127).size(), 127);  // every byte kept
    EXPECT_EQ(Latin1BytesToText(bytes.data(), 0), QString());
    const uint8_t hi[] = {0xE9};
    // Byte 0xE9 maps to the code point with the same value.
    EXPECT_EQ(Latin1BytesToText(hi, 1), QString(QChar(0xE9)));
    QString t = "1.500";
    // The trim changes its argument in place and also returns it.
    EXPECT_EQ(TrimTrailingChars(t, "0"), QString("1.5"));
    EXPECT_EQ(t, QString("1.5"));
    QString z = "000";
    // A string made only of the trimmed character ends up empty.
    EXPECT_EQ(TrimTrailingChars(z, "0"), QString());
    EXPECT_EQ(TrimLeadingChar("00120", '0'), QString("120"));
    // ReverseText reverses the character order, so the .LDF ending comes first.
    EXPECT_TRUE(ReverseText("db_log.LDF").toLower().startsWith("fdl."));
    EXPECT_EQ(BracketQuote("a]b"), QString("[a]]b]"));
    EXPECT_EQ(NLiteral("it's"), QString("N'it''s'"));
}
