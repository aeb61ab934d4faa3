// GUIDs, floating-point patterns, dates and times, decimal and vardecimal.
#include "values/date_time_text.h"
#include "values/decimal_text.h"
#include "values/floating_point.h"
#include "values/guid_text.h"

#include "qstring_print.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace mdf;

// The first three groups print their bytes reversed (4, 2 and 2 bytes); the last eight bytes print
// in order. Nine bytes fill the first three groups and put 0x04 at the front of the fourth.
TEST(GuidToText, WorkedCases) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {std::vector<uint8_t>(16, 0), "{00000000-0000-0000-0000-000000000000}"},
        {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF},
         "{33221100-5544-7766-8899-AABBCCDDEEFF}"},
        {{0x0A, 0, 0, 0, 0x0B, 0, 0x0C, 0, 0x0D, 0x0E, 0x0F, 0x01, 0x02, 0x03, 0x04, 0x05},
         "{0000000A-000B-000C-0D0E-0F0102030405}"},
        // truncated: the missing bytes read as 0 (the 32-bit group needs all four)
        {{0x01, 0x02, 0x03}, "{00000000-0000-0000-0000-000000000000}"},
        {{1, 0, 0, 0, 2, 0, 3, 0, 4}, "{00000001-0002-0003-0400-000000000000}"},
    };
    for (const Case& c : cases) EXPECT_EQ(GuidToText(c.bytes.data(), c.bytes.size()), QString(c.text));
}

// The expected values apply the hidden bit and a bias of 127 to every exponent, including 0 and
// 255. So 0x80000000 is -2^-127 rather than -0, and 0x7F800000 is 2^128 rather than infinity.
// 0x3F800001 has exponent 127 and mantissa 1, giving 1+2^-23.
TEST(SinglePrecision, DecodesEveryPatternWithTheHiddenBit) {
    struct Case {
        uint32_t bits;
        double value;
    } cases[] = {
        {0x3F800000u, 1.0},
        {0x3F800001u, 1.0 + std::ldexp(1.0, -23)},
        {0xC0490FDBu, -3.1415927410125732},
        {0x80000000u, -std::ldexp(1.0, -127)},
        {0x7F800000u, std::ldexp(1.0, 128)},
        {0x00000001u, (1.0 + std::ldexp(1.0, -23)) * std::ldexp(1.0, -127)},
        {0x00000000u, 0.0},
    };
    for (const Case& c : cases) {
        CSinglePrecision s;
        s.RawBits = c.bits;
        double out = 99;
        EXPECT_EQ(s.ToDouble(out), 1);
        EXPECT_EQ(out, c.value) << std::hex << c.bits;
    }
    EXPECT_DOUBLE_EQ(std::ldexp(1.0, 128), 3.402823669209385e+38);
    EXPECT_DOUBLE_EQ(std::ldexp(1.0, -127), 5.877471754111438e-39);
}

// The same rule with a bias of 1023. The pattern 0x7FF0000000000000 decodes to 2^1024, which is
// past the largest double.
TEST(DoublePrecision, DecodesIntoTheExtendedFormat) {
    struct Case {
        uint64_t bits;
        long double value;
    } cases[] = {
        {0x3FF0000000000000ull, 1.0L},
        {0x0000000000000001ull, (1.0L + std::ldexp(1.0L, -52)) * std::ldexp(1.0L, -1023)},
        {0x8000000000000000ull, -std::ldexp(1.0L, -1023)},
        {0x7FF0000000000000ull, std::ldexp(1.0L, 1024)},
        {0x3FB999999999999Aull, static_cast<long double>(0.1)},
        {0, 0.0L},
    };
    for (const Case& c : cases) {
        CDoublePrecision d;
        d.SetBits(c.bits);
        long double out = 99;
        EXPECT_EQ(d.ToLongDouble(out), 1);
        EXPECT_EQ(out, c.value) << std::hex << c.bits;
    }
}

// Literals are the shortest text that reads back as the same value. The float 3.14159274f becomes
// "3.1415927". The float 16777217.0f rounds to 16777216, so adding 2 gives the integral
// "16777218", written without an exponent.
TEST(FloatingPointText, LiteralsReadBackToTheSameValue) {
    EXPECT_EQ(RealLiteralText(2.0), "2");
    EXPECT_EQ(RealLiteralText(-7.0), "-7");
    EXPECT_EQ(RealLiteralText(double(0.1f)), "0.1");
    EXPECT_EQ(RealLiteralText(double(3.14159274f)), "3.1415927");
    EXPECT_EQ(RealLiteralText(double(1e10f)), "1e+10");
    EXPECT_EQ(RealLiteralText(double(16777217.0f + 2)), "16777218");  // integral, within 32 bits
    EXPECT_EQ(FloatLiteralText(static_cast<long double>(0.1)), "0.1");
    EXPECT_EQ(FloatLiteralText(static_cast<long double>(1e-7)), "1e-07");
    EXPECT_EQ(FloatLiteralText(100.0L), "100");
    EXPECT_EQ(FloatLiteralText(static_cast<long double>(1.0 / 3)), "0.3333333333333333");
    EXPECT_EQ(FloatLiteralText(static_cast<long double>(-2.5)), "-2.5");
    // Every literal parses back, in the C locale, to the same bits.
    for (double v : {0.1, 1.0 / 3, 123456.789, 1e-300, 6.02214076e23, -0.0001}) {
        bool ok = false;
        EXPECT_EQ(FloatLiteralText(static_cast<long double>(v)).toDouble(&ok), v);
        EXPECT_TRUE(ok);
    }
    for (float v : {0.1f, 1.0f / 3, 123456.789f, 1e-30f, 3.4e38f}) {
        bool ok = false;
        EXPECT_EQ(RealLiteralText(double(v)).toFloat(&ok), v);
        EXPECT_TRUE(ok);
    }
    // Decoded patterns a double cannot hold still give a number, not "inf".
    EXPECT_EQ(FloatLiteralText(std::ldexp(1.0L, 1024)).left(6), "1.7976");
}

// The value is printed with six decimals, then trailing zeros and the point are trimmed. So 1e-7
// becomes "0.000000" and then "0".
TEST(FloatingPointText, DisplayKeepsSixDecimalsTrimmed) {
    EXPECT_EQ(FloatDisplayText(2.5L), "2.5");
    EXPECT_EQ(FloatDisplayText(100.0L), "100");
    EXPECT_EQ(FloatDisplayText(0.0L), "0");
    EXPECT_EQ(FloatDisplayText(static_cast<long double>(1e-7)), "0");
    EXPECT_EQ(FloatDisplayText(-0.125L), "-0.125");
}

// Type 61 counts days from 01/01/1900; direction 1 counts backwards, so 1 gives 12/31/1899. Day 59
// is 03/01/1900, because 1900 has no February 29. Types 40, 42 and 43 count from 01/01/0001, so
// 730119 is 01/01/2000. Day 3652059, one past 12/31/9999, reads as 01/01/1900.
TEST(DaysToDateText, WorkedCases) {
    struct Case {
        int64_t days;
        int32_t direction;
        uint8_t type;
        const char* text;
        uint16_t y, m, d;
    } cases[] = {
        {0, 0, 61, "01/01/1900", 1900, 1, 1},
        {59, 0, 61, "03/01/1900", 1900, 3, 1},
        {60, 0, 61, "03/02/1900", 1900, 3, 2},
        {1, 1, 61, "12/31/1899", 1899, 12, 31},
        {365, 1, 61, "01/01/1899", 1899, 1, 1},
        {53690, 1, 61, "01/01/1753", 1753, 1, 1},
        {2958463, 0, 61, "12/31/9999", 9999, 12, 31},
        {0, 0, 40, "01/01/0001", 1, 1, 1},
        {730119, 0, 40, "01/01/2000", 2000, 1, 1},
        {730178, 0, 42, "02/29/2000", 2000, 2, 29},
        {3652058, 0, 43, "12/31/9999", 9999, 12, 31},
        {3652059, 0, 40, "01/01/1900", 1900, 1, 1},
        {0x7FFFFFFF, 0, 61, "07/12/1900", 1900, 7, 12},  // far beyond 9999: year reads 1900
        {1, 1, 40, "12/31/0000", 0, 12, 31},
        {400, 1, 40, "11/28/1900", 1900, 11, 28},       // negative year reads 1900
    };
    for (const Case& c : cases) {
        DateParts parts;
        EXPECT_EQ(DaysToDateText(c.days, c.direction, parts, c.type), QString(c.text)) << c.days;
        EXPECT_EQ(parts.Year, c.y) << c.days;
        EXPECT_EQ(parts.Month, c.m) << c.days;
        EXPECT_EQ(parts.Day, c.d) << c.days;
    }
}

TEST(DaysToDateText, ClosedFormMatchesDayByDayCalendar) {
    // Walk the calendar one day at a time from 0001-01-01.
    int y = 1, m = 1, d = 1;
    auto leap = [](int yy) { return (yy % 4 == 0 && yy % 100 != 0) || yy % 400 == 0; };
    const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Every day below 800 and every 997th day through 12/31/9999 is checked against the stepped
    // Gregorian calendar.
    for (int64_t n = 0; n < 3652059; ++n) {
        if (n % 997 == 0 || n < 800) {
            DateParts parts;
            DaysToDateText(n, 0, parts, 40);
            ASSERT_TRUE(parts.Year == y && parts.Month == m && parts.Day == d) << n;
        }
        int ml = (m == 2 && leap(y)) ? 29 : len[m - 1];
        if (++d > ml) {
            d = 1;
            if (++m > 12) { m = 1; ++y; }
        }
    }
}

// Days count from 01/01/0001, ticks are units of 10^-scale seconds, and the offset is in minutes
// added to the time. In the first case, 378000000000 ticks at scale 7 are 10:30, and +330 minutes
// gives 16:00. In the second, 65056 reads as -480 minutes, and 8130.5 s (02:15:30.5) moves back to
// 18:15:30.5 the day before.
TEST(DateTimeOffsetToText, WorkedCases) {
    // Day counts from 0001-01-01.
    const int32_t jan1_2020 = 737424;
    struct Case {
        int32_t days;
        int64_t ticks;
        int32_t offset;
        uint8_t scale;
        const char* text;
    } cases[] = {
        {737425, 378000000000, 330, 7, "01/02/2020 16:00:00.0000000 +5:30"},
        {737425, 81305, 65056, 1, "01/01/2020 18:15:30.5 -8:0"},
        {jan1_2020, 22 * 3600 * 10000000ll, 120, 7, "01/02/2020 00:00:00.0000000 +2:0"},
        {jan1_2020, 5 * 3600 * 10000000ll, -300, 7, "01/01/2020 00:00:00.0000000 -5:0"},
        {jan1_2020, 0, 0, 7, "01/01/2020 00:00:00.0000 +0:0"},
        {jan1_2020, 0, 0, 0, "01/01/2020 00:00:00.0000 +0:0"},
        {jan1_2020, 0, 60, 3, "01/01/2020 01:00:00.000 +1:0"},
        {jan1_2020, 1, -1, 0, "12/31/2019 23:59:01.0 -0:1"},           // back over the new year
        {738944, 23 * 3600 + 1800, 60, 0, "03/01/2024 00:30:00.0 +1:0"},  // 02/29/2024 + 1 day
        {738943, 23 * 3600 + 1800, 60, 0, "02/29/2024 00:30:00.0 +1:0"},  // 02/28/2024 + 1 day
        {766702, 23 * 3600 + 1800, 60, 0, "03/01/2100 00:30:00.0 +1:0"},  // 2100 is not leap
        {738945, 1800, -60, 0, "02/29/2024 23:30:00.0 -1:0"},             // 03/01/2024 - 1 day
        {737545, 1800, -60, 0, "04/30/2020 23:30:00.0 -1:0"},
        {3652058, 23 * 3600, 120, 0, "01/01/10000 01:00:00.0 +2:0"},      // moved year written as it is
        {737425, 452960000123, 0, 7, "01/02/2020 12:34:56.0000123 +0:0"},
    };
    for (const Case& c : cases) {
        int32_t negative = 7;
        EXPECT_EQ(DateTimeOffsetToText(c.days, c.ticks, c.offset, c.scale, negative), QString(c.text)) << c.text;
        // negative is cleared for non-negative days and set to 1 for day -1.
        EXPECT_EQ(negative, 0);
    }
    int32_t negative = 0;
    DateTimeOffsetToText(-1, 0, 0, 0, negative);
    EXPECT_EQ(negative, 1);
    // Damaged fields give some text, never a crash: huge ticks, scale beyond 7.
    EXPECT_FALSE(DateTimeOffsetToText(INT32_MIN, INT64_MAX, 0x7FFFFFFF, 255, negative).isEmpty());
}

// The text starts with a space and gives scale fractional digits, with scale 0 still showing ".0".
// For example, 45296789 at scale 3 is 45296.789 s, which is 12:34:56.789.
TEST(TimeText, TicksAtEachScale) {
    EXPECT_EQ(TimeTicksToText(45296789, 3), " 12:34:56.789");
    EXPECT_EQ(TimeTicksToText(452960000123, 7), " 12:34:56.0000123");
    EXPECT_EQ(TimeTicksToText(45296, 0), " 12:34:56.0");
    EXPECT_TRUE(TimeTicksIsMidnight(0, 7));
    EXPECT_FALSE(TimeTicksIsMidnight(1, 7));
}

// The time field counts 1/300 s: 300 per second, 18000 per minute and 1080000 per hour.
// Milliseconds round n*10/3, so 1 gives .003, 2 gives .007 and 299 gives .997. A time of 30 hours
// prints the date alone.
TEST(DateTimeText, TwelveHourClock) {
    int32_t negative = 5;
    EXPECT_EQ(DateTimeToText(0, 0, negative), "01/01/1900 12:00:00 AM");
    EXPECT_EQ(negative, 0);
    EXPECT_EQ(DateTimeToText(-1, 0, negative), "12/31/1899 12:00:00 AM");
    EXPECT_EQ(negative, 1);
    EXPECT_EQ(DateTimeToText(0, 12 * 1080000u, negative), "01/01/1900 12:00:00 PM");
    EXPECT_EQ(DateTimeToText(0, 13 * 1080000u + 5 * 18000 + 7 * 300 + 1, negative, true), "01/01/1900 01:05:07.003 PM");
    EXPECT_EQ(DateTimeToText(0, 299, negative, true), "01/01/1900 12:00:00.997 AM");
    EXPECT_EQ(DateTimeToText(0, 2, negative, true), "01/01/1900 12:00:00.007 AM");
    EXPECT_EQ(DateTimeToText(0, 30 * 1080000u, negative), "01/01/1900");  // no such hour: no time
    EXPECT_EQ(DateTimeToText(0x01000000, 0, negative), "01/01/1900 12:00:00 AM");  // bits 24-27 cleared
    // Days from 1900 and minutes of the day: 36524 is 01/01/2000, and 13*60+5 minutes is 01:05 PM.
    EXPECT_EQ(SmallDateTimeToText(36524, 13 * 60 + 5), "01/01/2000 01:05:00 PM");
    EXPECT_EQ(SmallDateTimeToText(0, 0), "01/01/1900 12:00:00 AM");
}

TEST(DecimalToText, FixedForm) {
    const uint8_t v[] = {0x01, 0x39, 0x30, 0x00, 0x00};
    EXPECT_EQ(DecimalToText(ByteSpan(v, 5), 5, 5, 2), "00123.45");
    const uint8_t n[] = {0x00, 0x39, 0x30, 0x00, 0x00};
    EXPECT_EQ(DecimalToText(ByteSpan(n, 5), 5, 5, 2), "-00123.45");
    const uint8_t seven[] = {1, 7, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(DecimalToText(ByteSpan(seven, 9), 9, 10, 0), "0000000007");
    // a value cut short by the end of the record: the missing bytes are 0
    EXPECT_EQ(DecimalToText(ByteSpan(v, 2), 5, 5, 2), "00000.57");
    EXPECT_EQ(DecimalToText(ByteSpan(), 9, 3, 0), "-000");
}

// The low 7 bits of the first byte, minus 64, give exponent e; 0x40 marks a negative value. The
// mantissa is read in 10-bit groups of three digits, and the value is 0.digits times 10^(e+1). For
// 0xC2, e is 2; the bytes 1E DC 20 give 123 and 450, so the value is 0.123450e3, or 123.45.
TEST(DecodeVarDecimal, WorkedCases) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::string text;
    } cases[] = {
        {{0xC2, 0x1E, 0xDC, 0x20}, "123.45"},
        {{0xC0, 0x7D, 0x00}, "5."},
        {{0x40, 0x7D, 0x00}, "-5."},
        {{0xBE, 0x7D, 0x00}, "0.05"},
        {{0xBF, 0x7D, 0x00}, "0.5"},
        {{0xC0}, "0."},
        {{0xFF, 0x7D}, "5" + std::string(63, '0') + "."},  // e = 63: point beyond the appended zeros
        {{0x80, 0xFF, 0xC0}, "0." + std::string(62, '0') + "1023"},  // e = -64, a group above 999
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeVarDecimal(c.bytes.data(), int64_t(c.bytes.size())), QString::fromStdString(c.text)) << c.text;
    // Size 0 gives "0", size -1 gives "NULL", and other negative sizes give empty text.
    EXPECT_EQ(DecodeVarDecimal(nullptr, 0), "0");
    EXPECT_EQ(DecodeVarDecimal(nullptr, -1), "NULL");
    EXPECT_EQ(DecodeVarDecimal(nullptr, -7), "");
    // a size past the end of the bytes reads the missing ones as 0
    const uint8_t shortValue[] = {0xC2, 0x1E};
    // The missing bytes read as 0, so the first group is 120 and e=2 gives "120.".
    EXPECT_EQ(DecodeVarDecimal(ByteSpan(shortValue, 2), 4), "120.");
}
