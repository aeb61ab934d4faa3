// Dates and times as text.
//
// Dates are day counts from a base date on the proleptic Gregorian calendar
// (January 1 of year 1 for date, datetime2 and datetimeoffset; January 1,
// 1900 for datetime and smalldatetime) and are written month/day/year.
// Times are tick counts of 10^-scale seconds since midnight.
#pragma once

#include <QString>

#include <cstdint>

namespace mdf {

// Year, month and day of the last date written by DaysToDateText.
struct DateParts {
    uint16_t Year = 0;
    uint16_t Month = 0;
    uint16_t Day = 0;
};

// System type ids whose day counts start at January 1 of year 1.
constexpr uint8_t kTypeDate = 40;
constexpr uint8_t kTypeDateTime2 = 42;
constexpr uint8_t kTypeDateTimeOffset = 43;
constexpr uint8_t kTypeDateTime = 61;

// Date text "MM/DD/YYYY" of a day count. The caller passes the count's
// magnitude and the direction: 0 when the date lies dayCount days after the
// base date, 1 when it lies dayCount days before it (a negative stored count,
// negated; the caller keeps this flag as the engine's LastValueNegative).
// typeId 40, 42 and 43 count from 0001-01-01, every other from 1900-01-01.
// A year outside 0 to 9999 reads 1900, month and day kept. Fills parts with
// the three numbers written.
QString DaysToDateText(int64_t dayCount, int32_t direction, DateParts& parts, uint8_t typeId);

// Local date and time of a datetimeoffset: the caller passes the stored UTC
// day count (3 bytes, zero-extended), the tick count, the offset field (only
// its low 16 bits count: a signed number of minutes) and the column's scale.
// lastValueNegative receives the direction of the day count (the engine's
// LastValueNegative). The result reads "MM/DD/YYYY hh:mm:ss.fffffff +h:m";
// with literalOffset the offset is written "+hh:mm", the form the server reads
// back in a literal.
QString DateTimeOffsetToText(int32_t dayCount, int64_t ticks, int32_t offset, uint8_t scale,
                             int32_t& lastValueNegative, bool literalOffset = false);

// The date of a stored datetime day count (signed 32 bits, days from
// 1900-01-01), with the caller's handling built in: a negative count sets
// lastValueNegative to 1 and is negated; otherwise lastValueNegative becomes
// 0 and bits 24 to 27 of the count are cleared.
QString DateTimeDayCountToText(int32_t storedDays, int32_t& lastValueNegative, DateParts& parts);

// " hh:mm:ss.f..." (a leading blank) of a tick count at the given scale, hours
// taken modulo 60 as stored values never exceed a day; the fraction has
// exactly `scale` digits ("0" at scale 0). Scales above 7 count as 7.
QString TimeTicksToText(int64_t ticks, uint8_t scale);
// True when the time text would show midnight: every field 0.
bool TimeTicksIsMidnight(int64_t ticks, uint8_t scale);

// Twelve-hour time " hh:mm:ss AM" of an hour 0 to 24 (13 to 24 read PM); an
// hour beyond 24 gives the empty text.
QString TwelveHourTimeText(int hour, int minute, int second);

// "MM/DD/YYYY hh:mm:00 AM" of a stored smalldatetime (days from 1900-01-01 and
// minutes since midnight).
QString SmallDateTimeToText(uint16_t days, uint16_t minutes);

// "MM/DD/YYYY hh:mm:ss AM" of a stored datetime (signed day count from
// 1900-01-01 and the time of day in 1/300 seconds; the fraction of a second is
// not written unless withMilliseconds, which literals use so that they give
// back the same value: "hh:mm:ss.mmm AM"). Sets lastValueNegative as
// DateTimeDayCountToText does.
QString DateTimeToText(int32_t storedDays, uint32_t timeOf300ths, int32_t& lastValueNegative,
                       bool withMilliseconds = false);

}  // namespace mdf
