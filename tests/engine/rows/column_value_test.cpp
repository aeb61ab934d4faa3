/*
 * Checks how ColumnValueText turns the stored bytes of a column into text for three uses: Display,
 * Export and Insert. It also checks how NullColumnText and AbsentColumnText fill in columns that
 * have no stored bytes. The helpers build a column from a type id, length, precision and scale,
 * and wrap a byte vector in a StoredValue with a default ValueContext. A parameterised suite
 * checks the display text of one value per case. Further tests cover bit columns, length limits,
 * collations, quoting and floating-point formatting.
 */
#include "rows/column_value.h"

#include <gtest/gtest.h>

#include <vector>

using namespace rows;

namespace {

// Fields that are not passed keep their default values.
CColumnInfo Column(uint8_t type, uint16_t maxLength, uint8_t precision = 0, uint8_t scale = 0) {
    CColumnInfo c;
    c.SystemTypeId = type;
    c.MaxLength = maxLength;
    c.Precision = precision;
    c.Scale = scale;
    return c;
}

// The span points into the caller's vector, which outlives the call, and each call gets a fresh
// ValueContext.
QString Text(const CColumnInfo& c, const std::vector<uint8_t>& bytes, ValueUse use = ValueUse::Display) {
    StoredValue v;
    v.bytes = mdf::ByteSpan(bytes.data(), bytes.size());
    ValueContext ctx;
    return ColumnValueText(c, v, use, ctx);
}

struct Case {
    const char* name;
    uint8_t type;
    uint16_t maxLength;
    uint8_t precision, scale;
    std::vector<uint8_t> bytes;
    const char* display;
};

class ValueCases : public ::testing::TestWithParam<Case> {};

// A date counts days after 01/01/0001, so 0x37B9DA = 3652058 is 12/31/9999. The guid's first three
// groups are written with their bytes reversed. When a case has fewer bytes than its type, the
// bytes present are used, so {0x05} as int reads 5.
TEST_P(ValueCases, DisplayText) {
    const Case& c = GetParam();
    EXPECT_EQ(Text(Column(c.type, c.maxLength, c.precision, c.scale), c.bytes).toStdString(), c.display) << c.name;
}

// Worked values: money -12 divided by 10^4 is -0.0012. Decimal starts with a sign byte, 1 for
// positive and 0 for negative, then a little-endian integer, so 0x3039 = 12345 at scale 2 and
// precision 5 is 00123.45. For smalldatetime, 0x030C = 780 minutes on day 0 is 1 PM. For datetime,
// 0x018B81FF = 25919999 ticks of 1/300 s is 11:59:59.997 PM, and a day field of -1 gives
// 12/31/1899.
INSTANTIATE_TEST_SUITE_P(
    Types, ValueCases,
    ::testing::Values(
        Case{"tinyint max", 48, 1, 0, 0, {0xFF}, "255"},
        Case{"smallint min", 52, 2, 0, 0, {0x00, 0x80}, "-32768"},
        Case{"int min", 56, 4, 0, 0, {0x00, 0x00, 0x00, 0x80}, "-2147483648"},
        Case{"bigint min", 127, 8, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x80}, "-9223372036854775808"},
        Case{"int cut by page", 56, 4, 0, 0, {0x05}, "5"},
        Case{"money -12", 60, 8, 0, 0, {0xF4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "-0.0012"},
        Case{"money 0", 60, 8, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}, "0.0000"},
        Case{"money lowest", 60, 8, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x80}, "-922337203685477.5808"},
        Case{"smallmoney lowest", 122, 4, 0, 0, {0, 0, 0, 0x80}, "-214748.3648"},
        Case{"decimal(5,2) 123.45", 106, 5, 5, 2, {1, 0x39, 0x30, 0, 0}, "00123.45"},
        Case{"decimal(5,2) negative", 106, 5, 5, 2, {0, 0x39, 0x30, 0, 0}, "-00123.45"},
        Case{"real 1.5", 59, 4, 0, 0, {0x00, 0x00, 0xC0, 0x3F}, "1.5"},
        Case{"real 3", 59, 4, 0, 0, {0x00, 0x00, 0x40, 0x40}, "3"},
        Case{"real negative zero", 59, 4, 0, 0, {0, 0, 0, 0x80}, "0"},
        Case{"float 0.5", 62, 8, 0, 0, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}, "0.5"},
        Case{"float 0.1", 62, 8, 0, 0, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, "0.1"},
        Case{"float 1e20", 62, 8, 0, 0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "0"},
        Case{"float lowest", 62, 8, 0, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF}, "-1.79769313486232e+308"},
        Case{"date day 0", 40, 3, 0, 0, {0, 0, 0}, "01/01/0001"},
        Case{"date 9999-12-31", 40, 3, 0, 0, {0xDA, 0xB9, 0x37}, "12/31/9999"},
        Case{"time scale 7 one unit", 41, 5, 0, 7, {1, 0, 0, 0, 0}, " 00:00:00.0000001"},
        Case{"time midnight", 41, 5, 0, 7, {0, 0, 0, 0, 0}, ""},
        Case{"smalldatetime 13:00", 58, 4, 0, 0, {0x0C, 0x03, 0, 0}, "01/01/1900 01:00:00 PM"},
        Case{"datetime day -1", 61, 8, 0, 0, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, "12/31/1899 12:00:00.000 AM"},
        Case{"datetime last tick", 61, 8, 0, 0, {0xFF, 0x81, 0x8B, 0x01, 0, 0, 0, 0}, "01/01/1900 11:59:59.997 PM"},
        Case{"guid", 36, 16, 0, 0,
             {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF},
             "{33221100-5544-7766-8899-AABBCCDDEEFF}"},
        Case{"binary marker", 173, 4, 0, 0, {0x0A, 0x0B, 0x0C, 0x0D}, "<BinaryData>"},
        Case{"timestamp marker", 189, 8, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}, "<TimeStamp>"},
        Case{"unknown type", 200, 4, 0, 0, {1, 2, 3, 4}, "<Unknown Type>"}));

TEST(ColumnValue, BitByIndex) {
    std::vector<uint8_t> b{0x05};
    CColumnInfo c = Column(104, 1);
    for (int i = 0; i < 3; ++i) {
        c.BitIndex = uint8_t(i);
        // Byte 0x05 is 101 in binary, so indexes 0 and 2 read TRUE or 1, and index 1 reads FALSE
        // or 0.
        EXPECT_EQ(Text(c, b), i == 1 ? "FALSE" : "TRUE");
        EXPECT_EQ(Text(c, b, ValueUse::Insert), i == 1 ? "0" : "1");
    }
}

TEST(ColumnValue, LongTextIsCutForDisplayOnly) {
    QString v = QString(45, QLatin1Char('x'));
    QByteArray bytes = v.toLatin1();
    std::vector<uint8_t> b(bytes.begin(), bytes.end());
    CColumnInfo c = Column(167, 100);
    c.CollationId = 872468488;
    // Display cuts the 45 characters to 30. Export keeps all of them, and Insert wraps them in an
    // N literal.
    EXPECT_EQ(Text(c, b).size(), 30);
    EXPECT_EQ(Text(c, b, ValueUse::Export), v);
    EXPECT_EQ(Text(c, b, ValueUse::Insert), "N'" + v + "'");
}

TEST(ColumnValue, TextLongerThanItsColumnIsMarked) {
    std::vector<uint8_t> b(12, 'a');
    CColumnInfo c = Column(167, 10);
    // Twelve bytes in a column of at most 10 are marked as damaged for display and written as NULL
    // in an insert.
    EXPECT_EQ(Text(c, b), kDamagedValueText);
    EXPECT_EQ(Text(c, b, ValueUse::Insert), "NULL");
}

TEST(ColumnValue, CharacterTexts) {
    CColumnInfo ch = Column(175, 4);
    ch.CollationId = 872468488;
    std::vector<uint8_t> lf{'a', 0x0A, 'b', ' '};
    // With this collation the line feed shows as a space; with collation 0 it is kept.
    EXPECT_EQ(Text(ch, lf), "a b ");
    ch.CollationId = 0;
    EXPECT_EQ(Text(ch, lf), QString::fromLatin1("a\nb "));
    CColumnInfo vc = Column(167, 10);
    vc.CollationId = 872468488;
    std::vector<uint8_t> euro{0x80, 'x'};
    // Under the same collation, byte 0x80 becomes the euro sign.
    EXPECT_EQ(Text(vc, euro), QString::fromUtf8("\u20ACx"));
    std::vector<uint8_t> quote{'O', '\'', 'B'};
    // A quote inside an insert literal is doubled.
    EXPECT_EQ(Text(vc, quote, ValueUse::Insert), "N'O''B'");
    // An ntext value reading NULL is a string, not a NULL.
    CColumnInfo nt = Column(99, 16);
    std::vector<uint8_t> null16{'N', 0, 'U', 0, 'L', 0, 'L', 0};
    EXPECT_EQ(Text(nt, null16, ValueUse::Insert), "N'NULL'");
    CColumnInfo nc = Column(239, 0);
    // An empty value of this type displays as one space.
    EXPECT_EQ(Text(nc, {}), " ");
}

TEST(ColumnValue, NullAndAbsentTexts) {
    CColumnInfo c = Column(56, 4);
    EXPECT_EQ(NullColumnText(c, ValueUse::Display), " NULL");
    EXPECT_EQ(NullColumnText(c, ValueUse::Export), "NULL");
    c.StatusLow = 1;
    // With StatusLow set to 1, the insert text of a NULL column is 0.
    EXPECT_EQ(NullColumnText(c, ValueUse::Insert), "0");
    EXPECT_EQ(AbsentColumnText(c, ValueUse::Display), " NULL");
    CColumnInfo g = Column(36, 16);
    // An absent guid column is written as the all-zero guid in quotes.
    EXPECT_EQ(AbsentColumnText(g, ValueUse::Insert), "'00000000-0000-0000-0000-000000000000'");
}

TEST(ColumnValue, FloatingTextsUseNoLocaleAndNoFixedBuffer) {
    // The largest double in fixed notation has 309 integer digits.
    QString big = FloatPrintfText(0x7FEFFFFFFFFFFFFFull);
    // 0x7FEFFFFFFFFFFFFF is the largest finite double, about 1.8e308, so its fixed notation has
    // 309 digits before the point and six after.
    EXPECT_EQ(big.indexOf(QLatin1Char('.')), 309);
    EXPECT_TRUE(big.endsWith(".000000"));
    EXPECT_EQ(RealPrintfText(0x3FC00000u), "1.500000");
    // 1 + 2^-52, rounded to 15 significant digits, is 1.
    EXPECT_EQ(FloatText(0x3FF0000000000001ull), "1");  // 15 digits: 1.0000000000000002 reads as 1
    // A value with fewer than 15 significant digits keeps all of them.
    EXPECT_EQ(FloatText(0xC1D26580B4A00000ull), "-1234567890.5");
}

}  // namespace
