/*
 * Tests the decimal digit-string helpers and DecimalMantissaToText, which turns a stored decimal
 * (a sign byte, then a little-endian mantissa) into fixed-width text. The add and multiply cases
 * fix how result widths follow operand widths. The mantissa cases fix padding, sign and
 * decimal-point placement. The randomized test builds every expected text from the two
 * digit-string helpers, so the conversion must match that arithmetic digit for digit.
 */
#include "values/decimal_digits.h"

#include "qstring_print.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mdf;

// Each case runs in both orders. The sum keeps the width of the longer operand and only grows on a
// carry, so "007"+"5" gives "012" and "999"+"1" gives "1000". An empty operand returns the other
// one unchanged. The 2^64-1 plus 1 case needs a carry past the 64-bit integer range.
TEST(DigitStrings, Add) {
    struct Case {
        const char *a, *b, *sum;
    } cases[] = {
        {"95", "7", "102"}, {"999", "1", "1000"}, {"5", "5", "10"}, {"007", "5", "012"},
        {"", "123", "123"}, {"123", "", "123"}, {"", "", ""}, {"1x", "1", "11"},
        {"18446744073709551615", "1", "18446744073709551616"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AddDigitStrings(c.a, c.b), QString(c.sum)) << c.a << "+" << c.b;
        EXPECT_EQ(AddDigitStrings(c.b, c.a), QString(c.sum)) << c.b << "+" << c.a;
    }
}

// Product widths are not padded: "12"*"34" gives three digits, "408". A zero multiplier gives a
// run of zeros as long as the second operand, so "0" times a 20-digit number gives 20 zeros. An
// empty operand gives an empty product.
TEST(DigitStrings, Multiply) {
    struct Case {
        const char *a, *b, *product;
    } cases[] = {
        {"12", "34", "408"},
        {"99", "9", "891"},
        {"33", "79228162514264337593543950336", "2614529362970723140586950361088"},
        {"0", "123", "000"},
        {"0", "18446744073709551616", "00000000000000000000"},
        {"", "123", ""},
        {"1", "18446744073709551616", "18446744073709551616"},
    };
    for (const Case& c : cases) EXPECT_EQ(MultiplyDigitStrings(c.a, c.b), QString(c.product)) << c.a << "*" << c.b;
}

namespace {

// sign byte, then the mantissa little-endian, n bytes in all
std::vector<uint8_t> Stored(size_t n, uint8_t sign, uint64_t low, uint32_t middle = 0, uint32_t high = 0) {
    // Bytes past n are dropped and unset bytes stay 0. Sizes 5, 9, 13 and 17 therefore hold 4, 8,
    // 12 or 16 mantissa bytes: low at 1..8, middle at 9..12 and high at 13..16.
    std::vector<uint8_t> v(n, 0);
    v[0] = sign;
    for (size_t i = 0; i < 8 && 1 + i < n; ++i) v[1 + i] = uint8_t(low >> (8 * i));
    for (size_t i = 0; i < 4 && 9 + i < n; ++i) v[9 + i] = uint8_t(middle >> (8 * i));
    for (size_t i = 0; i < 4 && 13 + i < n; ++i) v[13 + i] = uint8_t(high >> (8 * i));
    return v;
}

}  // namespace

// Text is left-padded to precision plus scale digits, then a point goes scale digits from the
// right. For example, 12345 with precision 5 and scale 2 pads to "0012345" and becomes "00123.45".
// A sign byte of 1 is positive; 0 and 2 both print a minus. Longer values are kept whole: 2^128-1
// has 39 digits against a width of 38.
TEST(DecimalMantissaToText, WorkedCases) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint8_t precision, scale;
        const char* text;
    } cases[] = {
        {Stored(5, 1, 12345), 5, 2, "00123.45"},
        {Stored(5, 0, 12345), 5, 2, "-00123.45"},
        {Stored(5, 2, 12345), 5, 2, "-00123.45"},
        {Stored(5, 1, 1), 10, 0, "0000000001"},
        {Stored(17, 1, 0, 0, 1), 38, 0, "00000000079228162514264337593543950336"},
        {Stored(13, 1, 0, 1), 20, 0, "18446744073709551616"},
        {Stored(9, 1, 42), 0, 0, "42"},
        {Stored(5, 0, 0), 3, 1, "-000.0"},
        // zero middle/high parts still count with the zeros of their product
        {Stored(13, 1, 42), 0, 0, "00000000000000000042"},
        {Stored(17, 1, 42), 0, 0, "00000000000000000000000000042"},
        // largest mantissa: every part full
        {Stored(17, 1, ~0ull, ~0u, ~0u), 38, 0, "340282366920938463463374607431768211455"},
        {Stored(13, 1, 150), 25, 2, "0000000000000000000000001.50"},
        // sizes other than the server's: 8 bytes reads a missing ninth byte as 0
        {Stored(8, 1, 0x00FFFFFFFFFFFFFFull), 0, 0, "72057594037927935"},
        {Stored(1, 1, 0), 0, 0, "0"},
        {Stored(3, 1, 0x0102), 0, 0, "258"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecimalMantissaToText(c.bytes.data(), c.bytes.size(), c.precision, c.scale), QString(c.text))
            << c.text;
}

// A zero length or a null pointer gives an empty string. A one-byte, sign-only value instead gives
// "0".
TEST(DecimalMantissaToText, EmptyValueGivesEmptyText) {
    uint8_t b = 1;
    EXPECT_EQ(DecimalMantissaToText(&b, 0, 5, 2), QString());
    EXPECT_EQ(DecimalMantissaToText(nullptr, 5, 5, 2), QString());
}

// The fast path must agree with the digit-string rule itself.
TEST(DecimalMantissaToText, AgreesWithDigitStringRule) {
    // These are 2^64 and 2^96, the weights of the middle and high mantissa parts.
    const QString two64 = "18446744073709551616", two96 = "79228162514264337593543950336";
    uint64_t seed = 12345;
    // A fixed-seed linear congruential generator, so every run produces the same 2000 cases and
    // the index in a failure message reproduces it.
    auto next = [&] { seed = seed * 6364136223846793005ull + 1442695040888963407ull; return seed; };
    for (int i = 0; i < 2000; ++i) {
        const size_t sizes[] = {5, 9, 13, 17};
        size_t n = sizes[i % 4];
        uint64_t low = next() >> (i % 64);
        // The middle part is zero on every third case and the high part on every fifth, which
        // covers zero parts that still add width.
        uint32_t mid = i % 3 ? uint32_t(next() >> 40) : 0, high = i % 5 ? uint32_t(next() >> (i % 32)) : 0;
        // A 5-byte value stores only four mantissa bytes, so low must fit in 32 bits.
        if (n == 5) low &= 0xFFFFFFFFu;
        // Precision runs 0..38, scale 0..precision, and the sign byte 0..2.
        uint8_t precision = uint8_t(next() % 39), scale = uint8_t(next() % (precision + 1));
        auto bytes = Stored(n, uint8_t(next() % 3), low, mid, high);

        // Each term is padded to precision plus scale before summing. An absent term is an empty
        // string, which AddDigitStrings passes over.
        QString w(int(precision) + int(scale), QLatin1Char('0'));
        auto pad = [&](QString t) { return t.size() < w.size() ? w.left(w.size() - t.size()) + t : t; };
        QString lowText = pad(QString::number(low));
        QString p1 = pad(n == 13 || n == 17 ? MultiplyDigitStrings(QString::number(mid), two64) : QString());
        QString p2 = pad(n == 17 ? MultiplyDigitStrings(QString::number(high), two96) : QString());
        QString t = AddDigitStrings(lowText, AddDigitStrings(p1, p2));
        if (scale) t.insert(t.size() - scale, QLatin1Char('.'));
        if (bytes[0] != 1) t.prepend(QLatin1Char('-'));
        // ASSERT stops at the first mismatch so the output is not flooded.
        ASSERT_EQ(DecimalMantissaToText(bytes.data(), n, precision, scale), t) << i;
    }
}
