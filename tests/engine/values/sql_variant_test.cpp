/*
 * Checks how stored sql_variant values become SQL literal text, for plain and for page-compressed
 * values. Helpers build a value as its base-type byte, a version byte of 1, then type properties
 * and little-endian data, and each test compares SqlVariantToLiteral or
 * CompressedSqlVariantToLiteral output with an exact expected string. The compressed cases pass
 * the anchor and dictionary entries as text of three decimal digits per byte, built by Digits and
 * read back by DigitTextToBytes. They also pass a negative flag that the converters write on each
 * call.
 */
#include "values/sql_variant.h"

#include "qstring_print.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace mdf;

namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in order: Cat({{1, 2}, {3}}) gives {1, 2, 3}.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes the n lowest bytes of v, least significant first: Le(0x1234, 2) is {0x34, 0x12} and
// Le(uint32_t(-5), 4) is {0xFB, 0xFF, 0xFF, 0xFF}. Higher bytes are dropped, so n = 3 holds a
// 3-byte day count.
Bytes Le(uint64_t v, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

// base type, version 1, then properties and value
Bytes Variant(uint8_t base, Bytes rest) { return Cat({{base, 1}, rest}); }

Bytes Chars(const char* s) { return Bytes(s, s + std::strlen(s)); }
// Widens each byte to a UTF-16LE code unit with a zero high byte, so only ASCII text comes out
// right.
Bytes Utf16(const char* s) {
    Bytes b;
    for (; *s; ++s) b.insert(b.end(), {uint8_t(*s), 0});
    return b;
}

const Bytes kLatin1Ci = Le(0x0000D008, 4);  // Latin1_General_CI_AS

// The raw IEEE bits of the double, written little-endian, as a float value is stored.
Bytes FloatBits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return Le(u, 8);
}
Bytes RealBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return Le(u, 4);
}

// Writes each byte as three decimal digits, so {0x08, 0x41} becomes "008065". This is the text
// form the compressed converter takes for anchors and dictionary entries.
QString Digits(const Bytes& b) {
    QString s;
    for (uint8_t x : b) s += QString::asprintf("%03d", x);
    return s;
}

}  // namespace

// The expected literal names each base type, and it also pins the value rules. Money counts
// ten-thousandths, so -125000 reads -12.5000. Decimal carries precision, scale and a sign byte
// that is 1 for positive. A magnitude of 2^64 + 7 reads 18446744073709551623. Datetime runs
// 1080000 ticks per hour, so one tick past noon shows .003. Time types put a scale byte first:
// 45296789 at scale 3 is 45296 seconds plus .789, which gives 12:34:56.789.
TEST(SqlVariantToLiteral, EveryBaseType) {
    // In datetimeoffset the time is UTC and the minute offset shifts it. At scale 7, 378000000000
    // is 37800 s (10:30), and adding 330 minutes gives 16:00. At scale 1, 81305 is 02:15:30.5, and
    // taking off 480 minutes moves it to 18:15:30.5 on the day before. Varbinary shows its data
    // length (2, though 10 is declared). Nvarchar and nchar show half the declared byte count.
    // Quotes in text are doubled, and an unknown base type gives an empty string.
    struct Case {
        Bytes value;
        std::string literal;
    } cases[] = {
        {Variant(56, Le(uint32_t(-5), 4)), "convert(int,-5)"},
        {Variant(52, Le(uint16_t(-5), 2)), "convert(smallint,-5)"},
        {Variant(127, Le(0x8000000000000000ull, 8)), "convert(bigint,-9223372036854775808)"},
        {Variant(48, {200}), "convert(tinyint,200)"},
        {Variant(104, {1}), "convert(bit,1)"},
        {Variant(60, Le(uint64_t(-125000), 8)), "Convert(money,('-12.5000'))"},
        {Variant(60, Le(0x8000000000000000ull, 8)), "Convert(money,('-922337203685477.5808'))"},
        {Variant(122, Le(1, 4)), "Convert(smallmoney,('0.0001'))"},
        {Variant(122, Le(0, 4)), "Convert(smallmoney,('0.0000'))"},
        {Variant(60, Le(123400, 8)), "Convert(money,('12.3400'))"},
        {Variant(106, Cat({{5, 2, 1}, Le(12345, 4)})), "convert(decimal(5 ,2),123.45)"},
        {Variant(106, Cat({{5, 4, 1}, Le(500, 4)})), "convert(decimal(5 ,4),0.0500)"},
        {Variant(106, Cat({{5, 2, 0}, Le(12345, 4)})), "convert(decimal(5 ,2),-123.45)"},
        {Variant(106, Cat({{20, 0, 1}, Le(7, 8), Le(1, 4)})), "convert(decimal(20 ,0),18446744073709551623)"},
        {Variant(108, Cat({{5, 2, 1}, Le(12345, 4)})), "convert(numeric(5,2),00123.45)"},
        {Variant(108, Cat({{5, 4, 1}, Le(500, 4)})), "convert(numeric(5,4),00000.0500)"},
        {Variant(62, FloatBits(0.1)), "convert(float,0.1)"},
        {Variant(62, FloatBits(1e-7)), "convert(float,1e-07)"},
        {Variant(62, FloatBits(1.0 / 3)), "convert(float,0.3333333333333333)"},
        {Variant(59, RealBits(2.0f)), "convert(real,2)"},
        {Variant(59, RealBits(0.1f)), "convert(real,0.1)"},
        {Variant(61, Cat({Le(0, 4), Le(0, 4)})), "Convert(datetime,('01/01/1900 12:00:00.000 AM'))"},
        {Variant(61, Cat({Le(12 * 1080000 + 1, 4), Le(36524, 4)})), "Convert(datetime,('01/01/2000 12:00:00.003 PM'))"},
        {Variant(58, Cat({Le(13 * 60 + 5, 2), Le(36524, 2)})), "Convert(smalldatetime,('01/01/2000 01:05:00 PM'))"},
        {Variant(40, Le(730119, 3)), "convert(date,'01/01/2000')"},
        {Variant(41, Cat({{3}, Le(0, 4)})), "convert(time,'')"},
        {Variant(41, Cat({{3}, Le(45296789, 4)})), "convert(time,' 12:34:56.789')"},
        {Variant(42, Cat({{7}, Le(0, 5), Le(730119, 3)})), "convert(datetime2,'01/01/2000')"},
        {Variant(42, Cat({{7}, Le(452960000123ull, 5), Le(730119, 3)})),
         "convert(datetime2,'01/01/2000 12:34:56.0000123')"},
        {Variant(43, Cat({{7}, Le(378000000000ull, 5), Le(737425, 3), Le(330, 2)})),
         "convert(datetimeoffset,'01/02/2020 16:00:00.0000000 +05:30')"},
        {Variant(43, Cat({{1}, Le(81305, 3), Le(737425, 3), Le(uint16_t(-480), 2)})),
         "convert(datetimeoffset,'01/01/2020 18:15:30.5 -08:00')"},
        {Variant(36, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}),
         "convert(uniqueidentifier,'{33221100-5544-7766-8899-AABBCCDDEEFF}')"},
        {Variant(165, Cat({Le(10, 2), {0x00, 0xFF}})), "convert(varbinary(2),0x00FF)"},
        {Variant(165, Le(10, 2)), "convert(varbinary,0x)"},
        {Variant(173, Cat({Le(3, 2), {0x01, 0xAB, 0x00}})), "convert(binary(3),0x01AB00)"},
        {Variant(231, Cat({Le(20, 2), kLatin1Ci, Utf16("it's")})), "convert(nvarchar(10),N'it''s')"},
        {Variant(231, Cat({Le(20, 2), kLatin1Ci})), "convert(nvarchar(10),N'')"},
        {Variant(239, Cat({Le(8, 2), kLatin1Ci, Utf16("ab")})), "convert(nchar(4),N'ab')"},
        {Variant(239, Cat({Le(8, 2), kLatin1Ci})), "Convert(nchar(4),N'')"},
        {Variant(167, Cat({Le(10, 2), kLatin1Ci, Chars("O'Neil")})), "convert(varchar(10),'O''Neil')"},
        {Variant(167, Cat({Le(10, 2), kLatin1Ci})), "convert(varchar(10),'')"},
        {Variant(175, Cat({Le(3, 2), kLatin1Ci, Chars("abc")})), "Convert(char(3),'abc')"},
        {Variant(175, Cat({Le(3, 2), kLatin1Ci})), "convert(char(3),'')"},
        {Variant(200, {1, 2, 3}), ""},
    };
    // The flag is zeroed before each case; this test checks only the text.
    for (const Case& c : cases) {
        int32_t negative = 0;
        EXPECT_EQ(SqlVariantToLiteral(ByteSpan(c.value.data(), c.value.size()), negative),
                  QString::fromStdString(c.literal));
    }
}

// The collation id in the four bytes after the declared length picks the code page that decodes
// the varchar bytes, so each value is read with its own collation's code page. The expected text
// is given as Unicode code points.
TEST(SqlVariantToLiteral, CharacterDataInItsOwnCollationsCodePage) {
    int32_t negative = 0;
    Bytes cyr = Variant(167, Cat({Le(10, 2), Le(0x6A00D008, 4), {0xCF, 0xF0}}));  // SQL_..._CP1251_CI_AS
    EXPECT_EQ(SqlVariantToLiteral(ByteSpan(cyr.data(), cyr.size()), negative),
              QString::fromUtf8("convert(varchar(10),'\u041F\u0440')"));
    Bytes cz = Variant(167, Cat({Le(10, 2), Le(0x0000D004, 4), {0x8A, 0xE8}}));  // Czech_CI_AS
    EXPECT_EQ(SqlVariantToLiteral(ByteSpan(cz.data(), cz.size()), negative),
              QString::fromUtf8("convert(varchar(10),'\u0160\u010D')"));
}

// A day count of -1 gives the day before the 1900 base date and sets the flag to 1. The next
// value, date day 0, sets it back to 0, so each call rewrites the flag rather than only raising
// it.
TEST(SqlVariantToLiteral, DatesSetLastValueNegative) {
    int32_t negative = 0;
    Bytes before1900 = Variant(61, Cat({Le(0, 4), Le(uint32_t(-1), 4)}));
    EXPECT_EQ(SqlVariantToLiteral(ByteSpan(before1900.data(), before1900.size()), negative),
              "Convert(datetime,('12/31/1899 12:00:00.000 AM'))");
    EXPECT_EQ(negative, 1);
    Bytes date = Variant(40, Le(0, 3));
    SqlVariantToLiteral(ByteSpan(date.data(), date.size()), negative);
    EXPECT_EQ(negative, 0);
}

TEST(SqlVariantToLiteral, LongBinaryIsWrittenInFull) {
    Bytes data(40, 0xAB);
    Bytes v = Variant(173, Cat({Le(40, 2), data}));
    int32_t negative = 0;
    // Eighty 'A' characters with each "AA" pair replaced by "AB" give "ABAB...", the hex text of
    // all forty 0xAB bytes.
    EXPECT_EQ(SqlVariantToLiteral(ByteSpan(v.data(), v.size()), negative),
              "convert(binary(40),0x" + QString(80, QLatin1Char('A')).replace("AA", "AB") + ")");
}

TEST(SqlVariantToLiteral, ShortAndTruncatedValues) {
    int32_t negative = 0;
    // The record ends after four bytes of a six-byte int: the rest reads 0.
    const Bytes cut = {56, 1, 0xFB, 0xFF};
    // This overload takes the length separately from the span. With length 6 on a four-byte
    // record, the int reads FB FF and then zeros, so 0xFFFB gives 65531, not -5.
    EXPECT_EQ(SqlVariantToLiteral(ByteSpan(cut.data(), cut.size()), 6, negative), "convert(int,65531)");
    // Value shorter than its header: no declared length, no characters.
    const Bytes tiny = {231, 1};
    // Only the base type and version are present, so the literal has no length and no text.
    EXPECT_EQ(SqlVariantToLiteral(ByteSpan(tiny.data(), tiny.size()), negative), "convert(nvarchar,N'')");
    const Bytes one = {167};
    EXPECT_EQ(SqlVariantToLiteral(ByteSpan(one.data(), one.size()), negative), "convert(varchar,'')");
    // An empty span with length 0 gives no literal at all.
    EXPECT_EQ(SqlVariantToLiteral(ByteSpan(), 0, negative), "");
    // A length far past the bytes: nothing is read outside them.
    EXPECT_EQ(SqlVariantToLiteral(ByteSpan(cut.data(), cut.size()), 9000, negative), "convert(int,65531)");
    // Over-long money and bit values of the ordinary form, as the stored form allows no such length.
    Bytes longMoney = Variant(60, Bytes(19, 1));
    // The amount comes out empty here. The compressed test below shows an over-long money value
    // still read there.
    EXPECT_EQ(SqlVariantToLiteral(ByteSpan(longMoney.data(), longMoney.size()), negative), "Convert(money,(''))");
    Bytes longBit = Variant(104, Bytes(19, 1));
    EXPECT_EQ(SqlVariantToLiteral(ByteSpan(longBit.data(), longBit.size()), negative), "convert(bit,0)");
    // Tick counts longer than 8 bytes: only 8 are read.
    Bytes longTime = Variant(41, Cat({{7}, Bytes(20, 0xFF)}));
    EXPECT_FALSE(SqlVariantToLiteral(ByteSpan(longTime.data(), longTime.size()), negative).isEmpty());
}

// The anchor is an eleven-byte varchar value: base type, version, 2-byte declared length, 4-byte
// collation and "abc". A stored value opens with how many anchor bytes to keep and then adds its
// own: {0x0B, 0x64} keeps 11 bytes and adds 'd', giving "abcd". Length 0 stands for the anchor
// itself.
TEST(CompressedSqlVariantToLiteral, RebuildsFromAnchorAndDictionary) {
    const Bytes anchorBytes = Variant(167, Cat({Le(10, 2), kLatin1Ci, Chars("abc")}));
    const QString anchor = Digits(anchorBytes);
    const QStringList dictionary = {Digits({0x08, 0x41}), Digits(Variant(56, Le(7, 4)))};
    int32_t negative = 0;

    const Bytes stored = {0x0B, 0x64};
    EXPECT_EQ(CompressedSqlVariantToLiteral(2, ByteSpan(stored.data(), 2), anchor, dictionary, negative),
              "convert(varchar(10),'abcd')");
    EXPECT_EQ(CompressedSqlVariantToLiteral(0, ByteSpan(), anchor, dictionary, negative),
              "convert(varchar(10),'abc')");
    const Bytes symbol0 = {0};
    // With kPageDictionarySymbol, the single stored byte picks a dictionary entry, which is itself
    // coded against the anchor. Entry 0, "008065", keeps the 8 header bytes of the anchor and adds
    // 'A'.
    EXPECT_EQ(CompressedSqlVariantToLiteral(kPageDictionarySymbol, ByteSpan(symbol0.data(), 1), anchor, dictionary,
                                            negative),
              "convert(varchar(10),'A')");
    // Without an anchor a symbol's entry and a stored value are taken whole.
    const Bytes symbol1 = {1};
    EXPECT_EQ(CompressedSqlVariantToLiteral(kPageDictionarySymbol, ByteSpan(symbol1.data(), 1), QString(), dictionary,
                                            negative),
              "convert(int,7)");
    const Bytes whole = Variant(56, Le(uint32_t(-5), 4));
    EXPECT_EQ(CompressedSqlVariantToLiteral(int64_t(whole.size()), ByteSpan(whole.data(), whole.size()), QString(),
                                            dictionary, negative),
              "convert(int,-5)");
    // Symbols beyond the dictionary, an empty anchor with length 0, negative lengths: empty.
    const Bytes symbol9 = {9};
    EXPECT_EQ(CompressedSqlVariantToLiteral(kPageDictionarySymbol, ByteSpan(symbol9.data(), 1), anchor, dictionary,
                                            negative),
              "");
    EXPECT_EQ(CompressedSqlVariantToLiteral(0, ByteSpan(), QString(), dictionary, negative), "");
    EXPECT_EQ(CompressedSqlVariantToLiteral(-3, ByteSpan(), anchor, dictionary, negative), "");
    // A prefix longer than the anchor takes only what the anchor has.
    const Bytes tooLong = {0x7F, 0x64};
    // 0x7F asks for 127 anchor bytes, but only the 11 there are used, so this matches the 0x0B
    // case.
    EXPECT_EQ(CompressedSqlVariantToLiteral(2, ByteSpan(tooLong.data(), 2), anchor, dictionary, negative),
              "convert(varchar(10),'abcd')");
}

// A first length byte with its high bit set starts a two-byte length: 0x81 0x02 gives (0x01 << 8)
// | 0x02 = 258. Of those, 4 are the anchor header, so 254 data bytes of 0xAB follow, then CD. That
// makes 255 data bytes, and the literal shows varbinary(255), not the 300 declared.
TEST(CompressedSqlVariantToLiteral, TwoBytePrefixLength) {
    const Bytes anchorBytes = Variant(165, Cat({Le(300, 2), Bytes(300, 0xAB)}));
    const Bytes stored = {0x81, 0x02, 0xCD};  // 258 bytes of the anchor, then CD
    int32_t negative = 0;
    QString hex;
    for (int i = 0; i < 254; ++i) hex += "AB";
    EXPECT_EQ(CompressedSqlVariantToLiteral(3, ByteSpan(stored.data(), 3), Digits(anchorBytes), {}, negative),
              "convert(varbinary(255),0x" + hex + "CD)");
}

// On this path decimal has no space in its type, and the integer part is padded with zeros to the
// precision. Precision 25, scale 2 and 150 give 25 integer digits ending in 1, then .50. A 20-byte
// money value still gives an amount here: 10000 ten-thousandths, 1.0000.
TEST(CompressedSqlVariantToLiteral, DecimalUsesThePaddedDigits) {
    int32_t negative = 0;
    const Bytes d25 = Variant(106, Cat({{25, 2, 1}, Le(150, 8), Le(0, 4)}));
    EXPECT_EQ(CompressedSqlVariantToLiteral(int64_t(d25.size()), ByteSpan(d25.data(), d25.size()), QString(), {},
                                            negative),
              "convert(decimal(25,2),0000000000000000000000001.50)");
    const Bytes d5 = Variant(106, Cat({{5, 2, 1}, Le(150, 4)}));
    EXPECT_EQ(CompressedSqlVariantToLiteral(int64_t(d5.size()), ByteSpan(d5.data(), d5.size()), QString(), {},
                                            negative),
              "convert(decimal(5,2),00001.50)");
    const Bytes longMoney = Variant(60, Cat({Le(10000, 8), Bytes(12, 0)}));
    EXPECT_EQ(CompressedSqlVariantToLiteral(int64_t(longMoney.size()), ByteSpan(longMoney.data(), longMoney.size()),
                                            QString(), {}, negative),
              "Convert(money,('1.0000'))");
}

// Each group of three digits is one decimal byte value ("255" is 0xFF). A shorter trailing group
// ("06") still gives a byte, and empty text gives none.
TEST(DigitTextToBytes, ThreeDigitsPerByte) {
    EXPECT_EQ(DigitTextToBytes("065066255"), QByteArray("AB\xFF"));
    EXPECT_EQ(DigitTextToBytes("06"), QByteArray("\x06"));
    EXPECT_EQ(DigitTextToBytes(""), QByteArray());
}
