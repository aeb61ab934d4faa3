#include "values/code_pages.h"
#include "values/scsu.h"

#include "qstring_print.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mdf;

TEST(CodePageBySortId, FamiliesDecodeWithTheirWindowsCodePage) {
    struct Case {
        uint8_t family;
        uint32_t codePage;
    } cases[] = {
        {0, 1252}, {2, 1252}, {8, 1252}, {1, 1256}, {3, 950}, {47, 950}, {7, 1253}, {12, 1255},
        {16, 932}, {17, 949}, {44, 949}, {19, 1250}, {28, 1250}, {21, 1251}, {27, 1251}, {58, 1251},
        {25, 874}, {26, 1254}, {32, 1258}, {36, 936}, {46, 936},
        // Central European, Baltic and the rest by their real code page
        {4, 1250}, {13, 1250}, {20, 1250}, {22, 1250}, {23, 1250}, {24, 1250}, {42, 1250},
        {29, 1257}, {30, 1257}, {31, 1257}, {39, 1257}, {33, 1251}, {62, 950}, {67, 936},
        {34, 1252}, {255, 1252},
    };
    for (const Case& c : cases) EXPECT_EQ(CodePageBySortId(c.family), c.codePage) << int(c.family);
}

TEST(CodePageByCollationId, SqlCollationsByTheirSortOrder) {
    struct Case {
        uint32_t id;
        uint32_t codePage;
    } cases[] = {
        {0x0000D008, 1252},  // Latin1_General_CI_AS
        {0x3400D008, 1252},  // SQL_Latin1_General_CP1_CI_AS
        {0x2000D008, 437},   // SQL_Latin1_General_CP437_CI_AS
        {0x2A00D008, 850},   // SQL_Latin1_General_CP850_CI_AS
        {0x3C00D00A, 850},   // SQL_Scandinavian_CP850_CI_AS
        {0x5200D008, 1250},  // SQL_Latin1_General_CP1250_CI_AS (family 8)
        {0x5300D016, 1250},  // SQL_Czech_CP1250_CS_AS
        {0x6A00D008, 1251},  // SQL_Latin1_General_CP1251_CI_AS
        {0x7200D008, 1253}, {0x8200D01A, 1254}, {0x8A00D008, 1255}, {0x9200D008, 1256},
        {0x9E00D01E, 1257},  // SQL_Latvian_CP1257_CI_AS
        {0xD300C029, 1252},  // SQL_EBCDIC273_CP1_CS_AS
        {0x0000D004, 1250},  // Czech_CI_AS
        {0x0004D008, 1252},  // Latin1_General_100_CI_AS
        {0x0000D010, 932},   // Japanese_CI_AS
        {0x0000D7FF, 1252},  // no such family
    };
    for (const Case& c : cases) EXPECT_EQ(CodePageByCollationId(c.id), c.codePage) << std::hex << c.id;
}

TEST(CodePageBytesToText, DecodesInTheGivenCodePage) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t codePage;
        std::u16string text;
    } cases[] = {
        {{'a', 0xE9, 0x80}, 1252, u"a\u00E9\u20AC"},
        {{0x81, 0x8D}, 1252, u"\u0081\u008D"},     // undefined in 1252: byte kept
        {{0x8A, 0xE8, 0xB9}, 1250, u"\u0160\u010D\u0105"},
        {{0xCF, 0xF0, 0xE8}, 1251, u"\u041F\u0440\u0438"},
        {{0xC1, 0xE2}, 1253, u"\u0391\u03B2"},
        {{0xF0, 0xFE}, 1254, u"\u011F\u015F"},
        {{0xE0}, 1255, u"\u05D0"},
        {{0xC7}, 1256, u"\u0627"},
        {{0xC0, 0xE6}, 1257, u"\u0104\u0119"},
        {{0xA1, 0x80, 0x85}, 874, u"\u0E01\u20AC\u2026"},
        {{0x82, 0xA0, 0x93, 0xFA}, 932, u"\u3042\u65E5"},
        {{0xC4, 0xE3, 0xBA, 0xC3}, 936, u"\u4F60\u597D"},
        {{0xB0, 0xA1}, 949, u"\uAC00"},
        {{0xA4, 0xA4}, 950, u"\u4E2D"},
        {{0x82, 0xE1}, 437, u"\u00E9\u00DF"},
        {{0x82, 0xD0}, 850, u"\u00E9\u00F0"},
        {{'x', 0xE9}, 12345, u"x\u00E9"},           // unknown code page: 1252
        {{}, 1252, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodePageBytesToText(c.bytes.data(), c.bytes.size(), c.codePage), QString::fromStdU16String(c.text))
            << c.codePage;
    // a double-byte character cut in half by the end of the value gives a replacement, not a read beyond it
    const uint8_t half[] = {'A', 0x82};
    EXPECT_EQ(CodePageBytesToText(half, 2, 932).left(1), "A");
    EXPECT_TRUE(EmptyString().isEmpty());
}

TEST(DecompressUnicodeScsu, WorkedCases) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::u16string text;
    } cases[] = {
        {{0x41, 0x42, 0x43}, u"ABC"},
        {{0x41, 0x42, 0x10}, u"AB"},
        {{0x12, 0xB0, 0x31}, u"\u0430" u"1"},
        {{0x19, 0x08, 0x81}, u"\u0401"},
        {{0x19, 0x08, 0x81, 0x02, 0x85}, u"\u0401\u0405"},
        {{0x19, 0x08, 0x81, 0x02, 0x41}, u"\u0401\u0441"},
        {{0x13, 0x05, 0x86}, u"\u0005\u0606"},
        {{0x10, 0x41, 0xE9}, u"Ai"},
        {{0x10, 0x41, 0xE9, 0x42}, u"A\u00E9" u"B"},
        {{0x0F, 0x41, 0x42}, u"\u000F" u"AB"},
        {{0x18, 0xF9, 0x81}, u"\u2881"},           // SD0 with 0xF9: offset 0x2880
        {{0x41, 0x02}, u"A\u0080"},                 // final SQ1 quotes a zero byte
        {{0x0E, 0x4E, 0x2D, 0x41}, u"\u4E2D" u"A"},  // SQU
        {{0x41, 0x0E, 0x4E}, u"A\u4E00"},           // SQU cut short: missing byte is 0
        {{0x81, 0xFF}, u"\u0081\u00FF"},             // before any window: bytes are Latin-1
        {{0x12, 0x10, 0xB1}, u"\u0010\u0431"},       // byte after SCn is a character, even 0x10
        {{0x18, 0x00, 0x85}, u"\u0005"},             // a window defined at offset 0
        {{0x10}, u""},                               // SC0 alone: the 0x10 is added, then removed
        {{0x41, 0x01}, u"A"},                        // SQ0 of a zero byte adds nothing
        {{}, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecompressUnicodeScsu(c.bytes.data(), int64_t(c.bytes.size())), QString::fromStdU16String(c.text))
            << c.bytes.size();
}

TEST(DecompressUnicodeScsu, MapByteAndBigEndianHelpers) {
    ScsuWindows w{};
    const uint8_t b[] = {0x41, 0x85, 0x12};
    EXPECT_EQ(ScsuMapByte(1, ByteSpan(b, 3), 0, w), 0x0041);
    EXPECT_EQ(ScsuMapByte(2, ByteSpan(b, 3), 1, w), 0x00C5);
    EXPECT_EQ(ScsuMapByte(8, ByteSpan(b, 3), 1, w), 0xFF05);
    w[7] = 0xFFF0;
    EXPECT_EQ(ScsuMapByte(8, ByteSpan(b, 3), 0, w), uint16_t(0xFFF0 + 0x41));  // wraps at 16 bits
    EXPECT_EQ(ScsuMapByte(3, ByteSpan(b, 3), 9, w), 0x0100);                   // outside: byte 0
    EXPECT_EQ(ReadBigEndian16(ByteSpan(b, 3), 1), 0x8512);
    EXPECT_EQ(ReadBigEndian16(ByteSpan(b, 3), 2), 0x1200);
}
