/*
 * Turns stored day counts, tick counts and 1/300-second counts into month/day/year and clock
 * texts. Every date starts from DaysToDateText, which adds the day count to a base day number and
 * converts the result with a civil-calendar computation. Times are split from the tick count by
 * the column's scale. DateTimeOffsetToText takes the UTC date, applies the minute offset, and
 * steps the date by one day when local time crosses midnight. The datetime and smalldatetime forms
 * share the twelve-hour time writer.
 */
#include "date_time_text.h"

#include <cstdio>

namespace mdf {

namespace {

// Days from 0001-01-01 to 1900-01-01.
constexpr int64_t kDays1To1900 = 693595;

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int MonthLength(int64_t y, int m) {
    static const int kLen[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kLen[(m - 1) % 12];
}

// Rounds toward negative infinity, unlike plain division: FloorDiv(-7, 2) is -4. Day numbers
// before 0000-03-01 therefore fall into the previous 400-year era.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Civil date of a day number counted from 0001-01-01 (day 0), valid for any
// 64-bit count well beyond the range of stored values.
void CivilFromDays(int64_t days, int64_t& y, int& m, int& d) {
    // Shift to an era-based count that starts on 0000-03-01.
    const int64_t z = days + 306;
    // An era is 400 years of 146097 days. For day 0, z is 306, and doe, yoe and doy come out as
    // 306, 0 and 306.
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;                                   // 0 .. 146096
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0 .. 399
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);              // 0 .. 365
    // Months count from March so that February and its leap day come last. doy 306 gives mp 10,
    // hence day 1 and month 1, and a January or February date adds one year: 0001-01-01.
    const int64_t mp = (5 * doy + 2) / 153;                                  // 0 .. 11, March first
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

QString DateText(int64_t year, int month, int day) {
    char buf[48];
    // 1900-01-01 reads "01/01/1900".
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04lld", month, day, static_cast<long long>(year));
    return QString::fromLatin1(buf);
}

// Moves a datetimeoffset's UTC date forward one day; December 31 rolls to January 1 of the next
// year.
void NextDay(int64_t& y, int& m, int& d) {
    if (d < MonthLength(y, m)) {
        ++d;
    } else if (m < 12) {
        ++m;
        d = 1;
    } else {
        ++y;
        m = 1;
        d = 1;
    }
}

// January 1 goes back to December 31 of the year before.
void PreviousDay(int64_t& y, int& m, int& d) {
    if (d > 1) {
        --d;
    } else if (m > 1) {
        --m;
        d = MonthLength(y, m);
    } else {
        --y;
        m = 12;
        d = 31;
    }
}

int64_t Pow10(uint8_t scale) {
    int64_t p = 1;
    for (int i = 0; i < scale; ++i) p *= 10;
    return p;
}

// The fraction is zero-padded to scale digits: 5 at scale 3 reads "005".
QString FractionText(int64_t fraction, uint8_t scale) {
    if (scale == 0) return QStringLiteral("0");
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", int(scale), static_cast<long long>(fraction));
    return QString::fromLatin1(buf);
}

}  // namespace

QString DaysToDateText(int64_t dayCount, int32_t direction, DateParts& parts, uint8_t typeId) {
    const bool fromYear1 = typeId == kTypeDate || typeId == kTypeDateTime2 || typeId == kTypeDateTimeOffset;
    const int64_t base = fromYear1 ? 0 : kDays1To1900;
    // With direction 1, a datetime count of 1 lies one day before the base, which is 1899-12-31.
    const int64_t day = direction == 1 ? base - dayCount : base + dayCount;
    int64_t y;
    int m, d;
    CivilFromDays(day, y, m, d);
    if (y < 0 || y >= 10000) y = 1900;
    parts.Year = uint16_t(y);
    parts.Month = uint16_t(m);
    parts.Day = uint16_t(d);
    return DateText(y, m, d);
}

QString DateTimeDayCountToText(int32_t storedDays, int32_t& lastValueNegative, DateParts& parts) {
    int64_t n = storedDays;
    if (n < 0) {
        lastValueNegative = 1;
        n = -n;
    } else {
        lastValueNegative = 0;
        n &= ~int64_t(0x0F000000);
    }
    return DaysToDateText(n, lastValueNegative, parts, kTypeDateTime);
}

QString DateTimeOffsetToText(int32_t dayCount, int64_t ticks, int32_t offset, uint8_t scale,
                             int32_t& lastValueNegative, bool literalOffset) {
    int64_t n = dayCount;
    if (n < 0) {
        lastValueNegative = 1;
        n = -n;
    } else {
        lastValueNegative = 0;
        n &= ~int64_t(0x0F000000);
    }
    DateParts parts;
    QString text = DaysToDateText(n, lastValueNegative, parts, kTypeDateTimeOffset);

    if (scale > 7) scale = 7;
    const int64_t p = Pow10(scale);
    // At scale 7, 8460000000 ticks are 846 whole seconds, which is UTC minute 14 and second 6.
    const int64_t fraction = ticks % p;
    const int64_t t = ticks / p;
    const int64_t seconds = t % 60;
    const int64_t utcMinutes = t / 60;

    const uint16_t pattern = uint16_t(offset);
    // Patterns from 64696 up are negative minutes (65535 is -1, 64696 is -840); lower patterns are
    // positive.
    const int o = pattern >= 64696 ? int(pattern) - 65536 : int(pattern);

    int64_t local = utcMinutes + o;
    // The date moves by a single day. For example, 23:30 UTC at +60 gives local minute 1470, which
    // becomes 00:30 on the next day.
    if (local >= 1440 || local < 0) {
        int64_t y = parts.Year;
        int m = parts.Month, d = parts.Day;
        if (local >= 1440) {
            NextDay(y, m, d);
            local -= 1440;
        } else {
            PreviousDay(y, m, d);
            local += 1440;
        }
        text = DateText(y, m, d);
    }

    const int absOffset = o < 0 ? -o : o;
    // Unpadded unless literalOffset: +330 reads " +5:30", and " +05:30" with it.
    const QString offsetText = QString::asprintf(literalOffset ? " %c%02d:%02d" : " %c%d:%d", o < 0 ? '-' : '+',
                                                 absOffset / 60, absOffset % 60);

    // UTC midnight at offset 0 gets a fixed time with four fraction digits, whatever the scale.
    if (utcMinutes == 0 && seconds == 0 && fraction == 0 && o == 0)
        return text + QStringLiteral(" 00:00:00.0000") + offsetText;
    char buf[80];
    std::snprintf(buf, sizeof buf, " %02lld:%02lld:%02lld.", static_cast<long long>(local / 60),
                  static_cast<long long>(local % 60), static_cast<long long>(seconds));
    return text + QString::fromLatin1(buf) + FractionText(fraction, scale) + offsetText;
}

// At scale 7, ticks 123456789 give fraction 3456789 and 12 seconds: " 00:00:12.3456789".
QString TimeTicksToText(int64_t ticks, uint8_t scale) {
    if (scale > 7) scale = 7;
    const int64_t p = Pow10(scale);
    const int64_t fraction = ticks % p;
    const int64_t t = ticks / p;
    char buf[64];
    std::snprintf(buf, sizeof buf, " %02lld:%02lld:%02lld.", static_cast<long long>((t / 3600) % 60),
                  static_cast<long long>((t / 60) % 60), static_cast<long long>(t % 60));
    return QString::fromLatin1(buf) + FractionText(fraction, scale);
}

// Checks the same fields that TimeTicksToText writes.
bool TimeTicksIsMidnight(int64_t ticks, uint8_t scale) {
    if (scale > 7) scale = 7;
    const int64_t p = Pow10(scale);
    const int64_t t = ticks / p;
    return ticks % p == 0 && (t / 3600) % 60 == 0 && (t / 60) % 60 == 0 && t % 60 == 0;
}

// Hour 0 reads 12 AM, 12 reads PM, and 13 to 24 subtract 12 with PM, so hour 24 shows as 12 PM.
QString TwelveHourTimeText(int hour, int minute, int second) {
    if (hour < 0 || hour > 24) return QString();
    int shown = hour;
    const char* mark = " AM";
    if (hour == 0) {
        shown = 12;
    } else if (hour == 12) {
        mark = " PM";
    } else if (hour > 12) {
        shown = hour - 12;
        mark = " PM";
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, " %02d:%02d:%02d%s", shown, minute, second, mark);
    return QString::fromLatin1(buf);
}

QString SmallDateTimeToText(uint16_t days, uint16_t minutes) {
    DateParts parts;
    QString date = DaysToDateText(days, 0, parts, kTypeDateTime);
    // 810 minutes give hour 13 and minute 30, " 01:30:00 PM"; the day count is always taken as
    // after 1900-01-01.
    return date + TwelveHourTimeText((minutes / 60) % 60, minutes % 60, 0);
}

QString DateTimeToText(int32_t storedDays, uint32_t timeOf300ths, int32_t& lastValueNegative, bool withMilliseconds) {
    DateParts parts;
    QString date = DateTimeDayCountToText(storedDays, lastValueNegative, parts);
    // A second is 300 ticks, a minute 18000 and an hour 1080000.
    const int seconds = int((timeOf300ths / 300) % 60);
    const int minutes = int((timeOf300ths / 18000) % 60);
    const int hours = int((timeOf300ths / 1080000) % 60);
    QString time = TwelveHourTimeText(hours, minutes, seconds);
    if (withMilliseconds && !time.isEmpty()) {
        // 1/300 s rounded to the milliseconds the server shows (.000, .003,
        // .007), which it reads back to the same tick.
        const unsigned ms = ((timeOf300ths % 300) * 1000 + 150) / 300;
        // Position 9 is just after " hh:mm:ss", so the milliseconds go in before the AM/PM mark.
        time.insert(9, QString::asprintf(".%03u", ms));
    }
    return date + time;
}

}  // namespace mdf
