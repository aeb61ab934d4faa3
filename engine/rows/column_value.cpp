/*
 * Turns one stored column value into text for three uses: Display, Export and Insert, the last
 * producing literals for generated statements. ColumnValueText dispatches on the column's type id.
 * Fixed-width numbers are read little-endian from StoredValue::bytes, dates and times go through
 * the day-count and tick helpers, and character values go through CharacterText, which follows
 * off-row references with CollectLobBytes when the value is complex. Binary types become hex
 * literals or placeholder words. NullColumnText and AbsentColumnText supply the text for a NULL
 * and for a column the record does not hold.
 */
#include "column_value.h"

#include "lob_collect.h"

#include "catalog/sql_recovery_tool.h"
#include "io/text_util.h"
#include "values/code_pages.h"


#include <charconv>
#include <cmath>
#include <cstring>

namespace rows {

// Shown in place of a value whose type id has no case below; Insert use gets kNull instead.
const QString kUnknownTypeText = QStringLiteral("<Unknown Type>");
const QString kDamagedValueText = QStringLiteral("<Damaged Value>");

namespace {

// Set through SetExtraTypeFormatter. While it is null, types 98, 240 and 241 fall back to the
// built-in placeholders.
ExtraTypeFormatter g_extraFormatter = nullptr;

// The Display form of NULL carries a leading space; Export and Insert use kNull.
const QString kNullDisplay = QStringLiteral(" NULL");
const QString kNull = QStringLiteral("NULL");
const QString kEmptyLiteral = QStringLiteral("''");
const QString kZero = QStringLiteral("0");

constexpr uint32_t kDefaultCollation = 872468488;  // SQL_Latin1_General_CP1_CI_AS

// Appends the decimal digits of v (no sign) to buf, returns the count.
int UnsignedDigits(unsigned __int128 v, char* buf) {
    char tmp[48];
    int n = 0;
    // Digits come out least significant first and are reversed into buf; a zero still yields one
    // digit. 48 places hold the 39 digits of any 128-bit value.
    do {
        tmp[n++] = char('0' + int(v % 10));
        v /= 10;
    } while (v);
    for (int i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
    return n;
}

QString Ascii(const char* s, int n) { return QString::fromLatin1(s, n); }

// Value of the first n bytes (little-endian), sign-extended from n bytes.
int64_t SignedLittle(mdf::ByteSpan b, size_t width, uint16_t maxLength) {
    size_t n = width;
    // n is the type's width, narrowed to MaxLength when that is smaller. Example: width 4 with
    // MaxLength 2 reads only 2 bytes.
    if (maxLength > 0 && maxLength < n) n = maxLength;
    uint64_t u = b.uN(0, n ? n : 1);
    if (b.size() < n) {  // cut by the page: take what exists
        u = 0;
        for (size_t i = 0; i < b.size() && i < n; ++i) u |= uint64_t(b.u8(i)) << (8 * i);
    }
    // Bytes beyond MaxLength are zero (not a sign): only a full-width value is signed.
    if (n == width && width < 8 && (u >> (8 * width - 1)) & 1) u |= ~uint64_t(0) << (8 * width);
    // Example: bytes FE FF at full width 2 give 0xFFFE; bit 15 is set, so the high bits are filled
    // and the result is -2.
    return int64_t(u);
}

uint64_t UnsignedLittle(mdf::ByteSpan b, size_t n) {
    uint64_t u = 0;
    // Bytes missing from the span read as 0 through u8; an n above 8 stops at 8.
    for (size_t i = 0; i < n && i < 8; ++i) u |= uint64_t(b.u8(i)) << (8 * i);
    return u;
}

QString HexLiteral(mdf::ByteSpan b) {
    static const char digits[] = "0123456789ABCDEF";
    QString s;
    // Two characters per byte after the 0x prefix; an empty span gives just 0x.
    s.resize(int(2 + 2 * b.size()));
    QChar* d = s.data();
    d[0] = '0';
    d[1] = 'x';
    for (size_t i = 0; i < b.size(); ++i) {
        uint8_t v = b.u8(i);
        d[2 + 2 * i] = QLatin1Char(digits[v >> 4]);
        d[3 + 2 * i] = QLatin1Char(digits[v & 15]);
    }
    return s;
}
QString HexLiteral(const QByteArray& a) {
    return HexLiteral(mdf::ByteSpan(reinterpret_cast<const uint8_t*>(a.constData()), size_t(a.size())));
}

// Code page 1252 without a codec: only 0x80..0x9F differ from Latin-1.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString Cp1252Text(const uint8_t* p, size_t n) {
    QString s = QString::fromLatin1(reinterpret_cast<const char*>(p), int(n));
    // Only 0x80..0x9F differ from Latin-1; most texts have none.
    bool high = false;
    for (size_t i = 0; i < n; ++i) high |= (p[i] & 0xE0) == 0x80;
    if (!high) return s;
    QChar* d = s.data();
    for (size_t i = 0; i < n; ++i)
        if (p[i] >= 0x80 && p[i] < 0xA0) d[i] = QChar(kCp1252High[p[i] - 0x80]);
    return s;
}

QString WithLeadingZeros(uint64_t v, int width) {
    char buf[32];
    int n = UnsignedDigits(v, buf);
    QString s;
    s.reserve(std::max(n, width));
    // Example: v 5 with width 3 gives 005. A value with more digits than width is not cut.
    for (int i = n; i < width; ++i) s.append(QLatin1Char('0'));
    s.append(Ascii(buf, n));
    return s;
}

void Append2(QString& s, unsigned v) {
    // Only the last two decimal digits are written, so 7 gives 07 and 123 gives 23.
    s.append(QLatin1Char(char('0' + (v / 10) % 10)));
    s.append(QLatin1Char(char('0' + v % 10)));
}

// Civil date of a day count from 1 January of year 1 (proleptic Gregorian).
void CivilFromDays(int64_t daysFromYear1, int64_t& y, unsigned& m, unsigned& d) {
    // Together, the two constants move the count to days from 1 March of year 0, so each leap day
    // falls last in its computed year. Example: day 0 gives z 306, mp 10, so month 1, day 1, year
    // 1.
    int64_t z = daysFromYear1 - 719162 + 719468;  // shift to 1 March of year 0
    // era counts 400-year cycles of 146097 days; subtracting 146096 first makes the division floor
    // for negative z.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = unsigned(z - era * 146097);
    // yoe is the year within the era (0..399), found by removing the leap days of the 4-, 100- and
    // 400-year rules before dividing by 365.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int64_t(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March (0) to February (11); the 153-days-per-five-months pattern
    // yields the month lengths.
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // Because of the March start, January and February belong to the next civil year.
    if (m <= 2) ++y;
}

constexpr int64_t kDays1900 = 693595;  // 1 January 1900 counted from 1 January of year 1

// Writes MM/DD/YYYY into out (10 characters).
void DateChars(int64_t days, char* out) {
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    // Only four year digits are written. Years of 10000 and above show as 1900, negative years as
    // 0000.
    if (y >= 10000) y = 1900;
    if (y < 0) y = 0;
    out[0] = char('0' + m / 10);
    out[1] = char('0' + m % 10);
    out[2] = '/';
    out[3] = char('0' + d / 10);
    out[4] = char('0' + d % 10);
    out[5] = '/';
    unsigned yy = unsigned(y);
    out[6] = char('0' + yy / 1000);
    out[7] = char('0' + (yy / 100) % 10);
    out[8] = char('0' + (yy / 10) % 10);
    out[9] = char('0' + yy % 10);
}

QString DateFromYear1(int64_t days) {
    char buf[10];
    DateChars(days, buf);
    return Ascii(buf, 10);
}

QString Quoted(const QString& t) { return QLatin1Char('\'') + t + QLatin1Char('\''); }

// The type ids routed to CharacterText.
bool IsCharacterType(uint8_t t) { return t == 35 || t == 99 || t == 167 || t == 175 || t == 231 || t == 239; }

QString FloatingText(long double x, bool isFloat) {
    // Integral values within the integer range are written as integers.
    if (std::isfinite(x)) {
        // A real prints as an integer when integral and inside the 32-bit range; a float, when
        // integral and inside the 64-bit range. For example, 3.0 prints as 3.
        if (!isFloat && x >= -2147483648.0L && x < 2147483648.0L && x == std::trunc(x))
            return IntegerText(int64_t(x));
        if (isFloat && x >= -9223372036854775808.0L && x < 9223372036854775808.0L && x == std::trunc(x))
            return IntegerText(int64_t(x));
    }
    if (std::isnan(x)) return QStringLiteral("nan");
    if (std::isinf(x)) return x < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // Shortest text of the stored precision, C locale; the buffer fits any double.
    char buf[64];
    auto r = isFloat ? std::to_chars(buf, buf + sizeof buf, double(x), std::chars_format::general, 15)
                     : std::to_chars(buf, buf + sizeof buf, double(x), std::chars_format::general, 14);
    int n = r.ec == std::errc() ? int(r.ptr - buf) : 0;
    // Exponents without leading zeros ("e+9", "e-10").
    QString s = Ascii(buf, n);
    int e = s.indexOf(QLatin1Char('e'));
    // Example: 1.5e-07 loses the zero after the sign and becomes 1.5e-7. The loop always keeps the
    // last exponent digit.
    if (e >= 0 && e + 2 < s.size()) {
        int k = e + 2;
        while (k + 1 < s.size() && s[k] == QLatin1Char('0')) s.remove(k, 1);
    }
    return s;
}

QString PrintfFixed(long double x) {
    if (std::isnan(x)) return std::signbit(x) ? QStringLiteral("-nan") : QStringLiteral("nan");
    if (std::isinf(x)) return x < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // 6 decimals of any finite long double fit in 4950 + 8 characters.
    static thread_local char buf[5100];
    // Fixed notation with six decimals, as printf %f writes it: 0.5 becomes 0.500000.
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 6);
    return r.ec == std::errc() ? Ascii(buf, int(r.ptr - buf)) : kDamagedValueText;
}

long double RealValue(uint32_t pattern) {
    float f;
    std::memcpy(&f, &pattern, 4);
    // The float is widened to double, so the long double carries no more precision than the stored
    // float had.
    return double(f);
}
long double FloatValue(uint64_t pattern) {
    double d;
    std::memcpy(&d, &pattern, 8);
    return d;
}

// Large-value pointer walk of the character cases: rule 1 to 4 give the first
// reference and the pointer bytes counted from there.
QByteArray CharacterPointerBytes(const ValueContext& ctx, mdf::ByteSpan ptr, int rule, bool* isNull) {
    size_t L = ptr.size();
    // By default, references start at byte 8, and the bytes after the first 8 count as remaining.
    size_t first = 8;
    int64_t remaining = L >= 9 ? int64_t(L) - 8 : 0;
    uint8_t k = ptr.u8(0);
    switch (rule) {
    case 2:
        // Under rule 2, kinds 1, 2 and 4 in the first byte move the first reference to 16 while
        // the remaining count stays as it was.
        if (k == 1 || k == 2 || k == 4) first = 16;
        break;
    case 3:
        if (k == 2 || k == 4) {
            first = 16;
            remaining = int64_t(L) - 16;
        }
        break;
    case 4:
        if (ctx.catalog2005 && L >= 16) {
            first = 16;
            remaining = int64_t(L) - 16;
        }
        break;
    default:
        break;
    }
    QByteArray out;
    if (!ctx.engine) return out;
    // Each reference is a tree of its own; a NULL root stays NULL only when
    // nothing else was found.
    bool anyNull = false, any = false;
    size_t p = first;
    while (remaining >= 8 && ptr.has(p, 8)) {
        any = true;
        if (!CollectLobBytes(*ctx.engine, LobRefAt(ptr, p), out)) anyNull = true;
        // Each reference occupies 12 bytes. The loop stops when fewer than 8 bytes remain or the
        // next 8 lie outside the pointer. Example: 28 bytes under rule 3 with kind 2 give first 16
        // and remaining 12, so there is one reference at 16.
        p += 12;
        remaining -= 12;
    }
    if (isNull) *isNull = any && anyNull && out.isEmpty();
    return out;
}

mdf::ByteSpan SpanOf(const QByteArray& a) {
    return mdf::ByteSpan(reinterpret_cast<const uint8_t*>(a.constData()), size_t(a.size()));
}

QString CharacterInsert(const QString& v, bool empty) {
    if (empty) return kEmptyLiteral;
    return mdf::NLiteral(v);
}

QString CharacterText(const CColumnInfo& c, const StoredValue& v, ValueUse use, const ValueContext& ctx) {
    uint8_t t = TypeIdOf(c);
    bool unicode = (t == 99 || t == 231 || t == 239);
    mdf::ByteSpan bytes = v.bytes;
    QByteArray lob;
    bool lobNull = false;
    bool viaPointer = false;
    if (t == 35 || t == 99 || t == 167 || t == 231) {
        if (v.complex) {
            // Rule per type: 35 and 99 use 2 in 2005 catalogues and 1 otherwise, 167 uses 4 and
            // 231 uses 3. Type 231 in an older catalogue gets rule 0, and its pointer bytes are
            // decoded as they are stored.
            int rule = (t == 35 || t == 99) ? (ctx.catalog2005 ? 2 : 1) : (t == 167 ? 4 : 3);
            if (t == 231 && !ctx.catalog2005) rule = 0;
            if (rule) {
                lob = CharacterPointerBytes(ctx, bytes, rule, &lobNull);
                bytes = SpanOf(lob);
                viaPointer = true;
            }
        } else if (bytes.size() >= size_t(mdf::kPageSize)) {
            bytes = mdf::ByteSpan();
        }
        // A value longer than its declared column is damaged; it is shown marked.
        if (!viaPointer && (t == 167 || t == 231) && MaxLengthOf(c) != 0xFFFF && MaxLengthOf(c) > 0 &&
            bytes.size() > MaxLengthOf(c))
            return use == ValueUse::Insert ? kNull : kDamagedValueText;
    }
    // Only when the pointer walk found NULL roots and no bytes at all.
    if (lobNull) return use == ValueUse::Display ? kNullDisplay : kNull;
    QString value;
    if (unicode) {
        value = mdf::Utf16BytesToText(bytes);
    } else {
        // Collation 0 turns code-page decoding off, giving one character per byte. For type 175,
        // CR and LF become blanks.
        value = SingleByteText(bytes, c.CollationId, c.CollationId != 0, t == 175);
    }
    // An empty value of type 239 shows and exports as a single space.
    if (t == 239 && value.isEmpty() && use != ValueUse::Insert) return QStringLiteral(" ");
    switch (use) {
    case ValueUse::Display:
        return CutForDisplay(value);
    case ValueUse::Export:
        return value;
    case ValueUse::Insert:
        // Empty text gives '' unless the type is 175 or 239; for those, even an empty value passes
        // through NLiteral and becomes N''.
        return CharacterInsert(value, value.isEmpty() && t != 175 && t != 239);
    }
    return value;
}

QString DateTimeCase(const CColumnInfo& c, const StoredValue& v) {
    mdf::ByteSpan b = v.bytes;
    uint8_t t = TypeIdOf(c);
    size_t w = MaxLengthOf(c);
    // Fraction scales above 7 are capped at 7.
    uint8_t scale = c.Scale > 7 ? 7 : c.Scale;
    switch (t) {
    case 40:
        // Type 40 holds at most 4 bytes. A wider declared length reads no bytes, which gives day
        // 0.
        return DateText(uint32_t(UnsignedLittle(b, w > 4 ? 0 : w)), false, 40);
    case 41:
        if (w < 3 || w > 5) return kDamagedValueText;
        return TimeOfDayText(UnsignedLittle(b, w), scale);
    case 42: {
        if (w < 6 || w > 8) return kDamagedValueText;
        // Type 42 keeps time units in the first w-3 bytes and a 3-byte day count after them; w 8
        // gives 5 bytes of units.
        uint64_t units = UnsignedLittle(b, w - 3);
        uint32_t days = uint32_t(UnsignedLittle(b.from(w - 3), 3));
        return DateText(days, false, 42) + TimeOfDayText(units, scale);
    }
    case 43: {
        if (w < 8 || w > 10) return kDamagedValueText;
        // Type 43 adds a 2-byte offset at the end: units in w-5 bytes, days in the next 3, offset
        // in the last 2.
        uint64_t units = UnsignedLittle(b, w - 5);
        uint32_t days = uint32_t(UnsignedLittle(b.from(w - 5), 3));
        uint16_t off = b.u16(w - 2);
        return DateTimeOffsetText(int32_t(days), int64_t(units), off, scale);
    }
    case 58:
        // Minutes come first in the stored value, then days since 1900.
        return SmallDateTimeText(b.u16(0), b.u16(2));
    case 61: {
        uint64_t u = UnsignedLittle(b, std::min<size_t>(w ? w : 8, 8));
        // The low 4 bytes hold ticks; the high 4 hold the signed day count.
        return DateTimeText(uint32_t(u), int32_t(uint32_t(u >> 32)));
    }
    default:
        return kUnknownTypeText;
    }
}

}  // namespace

void SetExtraTypeFormatter(ExtraTypeFormatter formatter) { g_extraFormatter = formatter; }

bool IsVariableLengthType(uint8_t t) {
    switch (t) {
    case 34: case 35: case 98: case 99: case 165: case 167: case 231: case 240: case 241:
        return true;
    default:
        return false;
    }
}

QString CutForDisplay(const QString& text, int n) { return text.size() > n ? text.left(n) : text; }

QString IntegerText(int64_t v) {
    char buf[24];
    // 24 characters hold the 20 of INT64_MIN.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return Ascii(buf, int(r.ptr - buf));
}

QString MoneyText(int64_t v, bool leadingZero) {
    // The magnitude is computed as -(v+1)+1, so INT64_MIN does not overflow.
    unsigned __int128 mag = v < 0 ? (unsigned __int128)(-(v + 1)) + 1 : (unsigned __int128)v;
    char digits[48];
    int n = UnsignedDigits(mag, digits);
    char out[64];
    int k = 0;
    if (v < 0) out[k++] = '-';
    // There are four implied decimals: 12345 gives 1.2345, 5 gives .0005 (or 0.0005 with
    // leadingZero), and -12345 gives -1.2345.
    if (n <= 4) {
        if (leadingZero) out[k++] = '0';
        out[k++] = '.';
        for (int i = n; i < 4; ++i) out[k++] = '0';
        for (int i = 0; i < n; ++i) out[k++] = digits[i];
    } else {
        for (int i = 0; i < n - 4; ++i) out[k++] = digits[i];
        out[k++] = '.';
        for (int i = n - 4; i < n; ++i) out[k++] = digits[i];
    }
    return Ascii(out, k);
}

QString DecimalText(mdf::ByteSpan bytes, uint8_t precision, uint8_t scale) {
    uint8_t sign = bytes.u8(0);
    unsigned __int128 m = 0;
    // Byte 0 is the sign, with 1 meaning positive. Bytes 1..16 hold the magnitude little-endian
    // and are folded in from the top byte down.
    size_t n = bytes.size() > 17 ? 17 : bytes.size();
    for (size_t i = n; i > 1; --i) m = (m << 8) | bytes.u8(i - 1);
    char digits[48];
    int d = UnsignedDigits(m, digits);
    // The magnitude is zero-padded to precision+scale digits (at most 76) before the point is
    // placed. Example: precision 5, scale 2, magnitude 12345 and sign 1 give 00123.45.
    int width = int(precision) + int(scale);
    if (width > 76) width = 76;
    QString s;
    s.reserve(width + 3);
    if (sign != 1) s.append(QLatin1Char('-'));
    QString all;
    for (int i = d; i < width; ++i) all.append(QLatin1Char('0'));
    all.append(Ascii(digits, d));
    if (scale > 0) {
        int cut = all.size() - scale;
        // When scale exceeds the digit count, zeros are put in front so that the point still has
        // scale digits after it.
        if (cut < 0) {
            all.prepend(QString(-cut, QLatin1Char('0')));
            cut = 0;
        }
        all.insert(cut, QLatin1Char('.'));
    }
    s.append(all);
    return s;
}

QString RealText(uint32_t pattern) { return FloatingText(RealValue(pattern), false); }
QString FloatText(uint64_t pattern) { return FloatingText(FloatValue(pattern), true); }

// Printf-style variants used outside the ordinary record format. Integral values print as
// integers; the rest get six fixed decimals.
QString RealPrintfText(uint32_t pattern) {
    long double x = RealValue(pattern);
    if (std::isfinite(x) && x >= -2147483648.0L && x < 2147483648.0L && x == std::trunc(x))
        return IntegerText(int64_t(x));
    return PrintfFixed(x);
}
QString FloatPrintfText(uint64_t pattern) {
    long double x = FloatValue(pattern);
    if (std::isfinite(x) && x >= -9223372036854775808.0L && x < 9223372036854775808.0L && x == std::trunc(x))
        return IntegerText(int64_t(x));
    return PrintfFixed(x);
}

QString DateText(uint32_t dayCount, bool negative, uint8_t typeId) {
    // Types 40, 42 and 43 count days from 1 January of year 1; every other type counts from 1900.
    int64_t base = (typeId == 40 || typeId == 42 || typeId == 43) ? 0 : kDays1900;
    return DateFromYear1(negative ? base - int64_t(dayCount) : base + int64_t(dayCount));
}

QString TimeOfDayText(uint64_t units, uint8_t scale) {
    if (scale > 7) scale = 7;
    uint64_t p = 1;
    for (int i = 0; i < scale; ++i) p *= 10;
    // Units are 10^-scale seconds. Example: scale 3 and 45296789 units give f 789 and s 45296,
    // shown as 12:34:56.789.
    uint64_t f = units % p, s = units / p;
    unsigned h = unsigned((s / 3600) % 60), mi = unsigned((s / 60) % 60), se = unsigned(s % 60);
    // A time of exactly midnight gives empty text, so the date prints alone.
    if (!h && !mi && !se && !f) return QString();
    QString t;
    t.reserve(18);
    t.append(QLatin1Char(' '));
    Append2(t, h);
    t.append(QLatin1Char(':'));
    Append2(t, mi);
    t.append(QLatin1Char(':'));
    Append2(t, se);
    t.append(QLatin1Char('.'));
    // Scale 0 still writes one fraction digit.
    t.append(WithLeadingZeros(f, scale ? scale : 1));
    return t;
}

namespace {
void AppendClock(QString& s, unsigned hour) {
    // Hour 0 shows as 12 and hours 13..23 as 1..11; the AM/PM marker is added by the caller.
    unsigned h12 = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
    Append2(s, h12);
}
}  // namespace

QString SmallDateTimeText(uint16_t minutes, uint16_t days) {
    QString s = DateText(days, false, 58);
    // Example: 870 minutes give hour 14 and minute 30, shown as 02:30:00 PM.
    unsigned minute = minutes % 60, hour = (minutes / 60) % 60;
    s.append(QLatin1Char(' '));
    AppendClock(s, hour);
    s.append(QLatin1Char(':'));
    Append2(s, minute);
    s.append(QLatin1String(":00"));
    s.append(hour >= 12 ? QLatin1String(" PM") : QLatin1String(" AM"));
    return s;
}

QString DateTimeText(uint32_t ticks, int32_t days) {
    char buf[32];
    // For a non-negative day count, the mask clears bits 24..27 before the count is added to 1900.
    if (days >= 0)
        DateChars(kDays1900 + int64_t(uint32_t(days) & ~uint32_t(0x0F000000)), buf);
    else
        DateChars(kDays1900 + int64_t(days), buf);
    unsigned r = ticks % 300;
    unsigned ms = (r * 1000 + 150) / 300;  // ticks are 1/300 s, rounded as the server shows them
    if (ms == 1000) ms = 999;
    // Ticks are 1/300 s: 18000 per minute and 1,080,000 per hour.
    unsigned sec = (ticks / 300) % 60, mi = (ticks / 18000) % 60, hour = (ticks / 1080000) % 60;
    if (hour > 24) return Ascii(buf, 10);
    unsigned h12 = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
    char* p = buf + 10;
    *p++ = ' ';
    *p++ = char('0' + h12 / 10);
    *p++ = char('0' + h12 % 10);
    *p++ = ':';
    *p++ = char('0' + mi / 10);
    *p++ = char('0' + mi % 10);
    *p++ = ':';
    *p++ = char('0' + sec / 10);
    *p++ = char('0' + sec % 10);
    *p++ = '.';
    *p++ = char('0' + ms / 100);
    *p++ = char('0' + (ms / 10) % 10);
    *p++ = char('0' + ms % 10);
    *p++ = ' ';
    *p++ = hour >= 12 ? 'P' : 'A';
    *p++ = 'M';
    return Ascii(buf, int(p - buf));
}

QString DateTimeOffsetText(int32_t days, int64_t units, uint16_t offset, uint8_t scale) {
    if (scale > 7) scale = 7;
    int64_t p = 1;
    for (int i = 0; i < scale; ++i) p *= 10;
    int64_t day = days < 0 ? -int64_t(-int64_t(days)) : int64_t(uint32_t(days) & ~uint32_t(0x0F000000));
    if (units < 0) units = 0;
    int64_t f = units % p, s = units / p;
    int sec = int(s % 60);
    int64_t u = s / 60;
    bool west = offset > 64695;
    int off = west ? 65536 - offset : offset;
    // Minutes of the day are shifted by the offset and wrapped into 0..1439, moving the day with
    // them. Example: 23:30 with offset 60 becomes 00:30 of the next day.
    int64_t local = west ? u - off : u + off;
    while (local < 0) {
        local += 1440;
        --day;
    }
    while (local >= 1440) {
        local -= 1440;
        ++day;
    }
    QString t = DateFromYear1(day);
    t.append(QLatin1Char(' '));
    Append2(t, unsigned(local / 60));
    t.append(QLatin1Char(':'));
    Append2(t, unsigned(local % 60));
    t.append(QLatin1Char(':'));
    Append2(t, unsigned(sec));
    t.append(QLatin1Char('.'));
    t.append(WithLeadingZeros(uint64_t(f), scale ? scale : 1));
    t.append(west ? QLatin1String(" -") : QLatin1String(" +"));
    t.append(IntegerText(off / 60));
    t.append(QLatin1Char(':'));
    t.append(IntegerText(off % 60));
    return t;
}

QString GuidText(mdf::ByteSpan b) {
    static const char hex[] = "0123456789ABCDEF";
    char out[38];
    int k = 0;
    auto put = [&](uint8_t v) {
        out[k++] = hex[v >> 4];
        out[k++] = hex[v & 15];
    };
    out[k++] = '{';
    // The first three groups are stored little-endian and printed byte-reversed; the last two
    // print in stored order. Bytes 00 01 .. 0F give {03020100-0504-0706-0809-0A0B0C0D0E0F}.
    for (int i = 3; i >= 0; --i) put(b.u8(size_t(i)));
    out[k++] = '-';
    put(b.u8(5));
    put(b.u8(4));
    out[k++] = '-';
    put(b.u8(7));
    put(b.u8(6));
    out[k++] = '-';
    put(b.u8(8));
    put(b.u8(9));
    out[k++] = '-';
    for (int i = 10; i < 16; ++i) put(b.u8(size_t(i)));
    out[k++] = '}';
    return Ascii(out, k);
}

QString SingleByteText(mdf::ByteSpan bytes, uint32_t collationId, bool decodeByCodePage, bool crLfAsBlank) {
    // Without code-page decoding every byte is kept, zero bytes included.
    if (!decodeByCodePage) return mdf::Latin1BytesToText(bytes);
    const uint8_t* p = bytes.data();
    // A code-page text ends at its first zero byte.
    const void* zero = bytes.size() ? std::memchr(p, 0, bytes.size()) : nullptr;
    size_t n = zero ? size_t(static_cast<const uint8_t*>(zero) - p) : bytes.size();
    QByteArray copy;
    // The copy is made only when CR or LF occurs within the first n bytes, so the stored bytes are
    // never changed.
    if (crLfAsBlank && (std::memchr(p, 0x0A, n) || std::memchr(p, 0x0D, n))) {
        for (size_t i = 0; i < n; ++i) {
            if (p[i] == 0x0A || p[i] == 0x0D) {
                copy = QByteArray(reinterpret_cast<const char*>(p), int(n));
                for (char& ch : copy)
                    if (ch == 0x0A || ch == 0x0D) ch = ' ';
                p = reinterpret_cast<const uint8_t*>(copy.constData());
                break;
            }
        }
    }
    uint32_t cp = mdf::CodePageByCollationId(collationId);
    // Code page 1252 is decoded by the table above; every other code page goes through
    // CodePageBytesToText.
    if (cp == 1252) return Cp1252Text(p, n);
    return mdf::CodePageBytesToText(p, n, cp);
}

QString ComputedColumnText(const CColumnInfo& column) {
    return column.IsColumnSet ? QStringLiteral("Column_Set data") : QStringLiteral("Formula Base Data");
}

QString NullColumnText(const CColumnInfo& c, ValueUse use) {
    if (use == ValueUse::Display) return kNullDisplay;
    if (use == ValueUse::Export) return kNull;
    // In Insert use, a NULL in a NOT NULL column gets a placeholder: 0 for the ids listed below
    // and '' for every other type.
    if (!NotNullOf(c)) return kNull;
    switch (TypeIdOf(c)) {
    case 36: case 48: case 52: case 56: case 58: case 59: case 60: case 61: case 62:
    case 104: case 106: case 108: case 122: case 127: case 189:
        return kZero;
    default:
        return kEmptyLiteral;
    }
}

QString AbsentColumnText(const CColumnInfo& c, ValueUse use, RecordFormat format) {
    uint8_t t = TypeIdOf(c);
    if (use == ValueUse::Display) {
        // Type 165 in Display shows a placeholder that depends on the record format instead of
        // NULL.
        if (t == 165) return format == RecordFormat::Sparse ? QStringLiteral("<VarBinaryData>") : QStringLiteral("<NULL>");
        if (t == 240) return QStringLiteral("0x");
        if (t == 167 && format == RecordFormat::Sparse) return QString();
        return kNullDisplay;
    }
    // A column added after the record was written holds no value: the file
    // exports it as NULL, so that the row keeps one text per column and a
    // loaded copy gets what the server would have shown.
    if (use == ValueUse::Export) return kNull;
    switch (t) {
    // In Insert use, these ids give 0 when the column is NOT NULL and NULL otherwise; binary ids
    // give 0x and 36 an all-zero GUID literal.
    case 48: case 52: case 56: case 106: case 108: case 60:
        return NotNullOf(c) ? kZero : kNull;
    case 104:
        return kNull;
    case 165:
    case 240:
        return QStringLiteral("0x");
    case 36:
        return QStringLiteral("'00000000-0000-0000-0000-000000000000'");
    case 189:
        return NotNullOf(c) ? kZero : kNull;
    default:
        return kEmptyLiteral;
    }
}

QString ColumnValueText(const CColumnInfo& c, const StoredValue& v, ValueUse use, const ValueContext& ctx) {
    uint8_t t = TypeIdOf(c);
    // A damaged fixed-width value is not decoded. Character and variable-length types are still
    // formatted from whatever bytes remain.
    if (v.damaged && !IsCharacterType(t) && !IsVariableLengthType(t))
        return use == ValueUse::Insert ? kNull : kDamagedValueText;
    mdf::ByteSpan b = v.bytes;
    switch (t) {
    case 48:
        return IntegerText(int64_t(b.u8(0) & (MaxLengthOf(c) == 0 && b.size() == 0 ? 0 : 0xFF)));
    case 52:
        return IntegerText(SignedLittle(b, 2, 0));
    case 56:
        return IntegerText(SignedLittle(b, 4, MaxLengthOf(c)));
    case 127:
        return IntegerText(SignedLittle(b, 8, MaxLengthOf(c)));
    case 104: {
        // Several columns of this type share one byte; BitIndex selects the bit, 0..7.
        bool on = (b.u8(0) >> (c.BitIndex & 7)) & 1;
        if (use == ValueUse::Insert) return on ? QStringLiteral("1") : kZero;
        return on ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    }
    case 106:
    case 108:
        // Only MaxLength bytes are read, so the bytes of the next fixed column never enter the
        // value.
        return DecimalText(b.sub(0, MaxLengthOf(c)), c.Precision, c.Scale);
    case 60:
        return MoneyText(SignedLittle(b, 8, MaxLengthOf(c)));
    case 122:
        return MoneyText(SignedLittle(b, 4, MaxLengthOf(c)));
    case 59: {
        uint32_t pat = uint32_t(UnsignedLittle(b, std::min<size_t>(MaxLengthOf(c) ? MaxLengthOf(c) : 4, 4)));
        // Ordinary records use the shortest form; other formats use the printf-style form.
        return ctx.format == RecordFormat::Ordinary ? RealText(pat) : RealPrintfText(pat);
    }
    case 62: {
        uint64_t pat = UnsignedLittle(b, std::min<size_t>(MaxLengthOf(c) ? MaxLengthOf(c) : 8, 8));
        return ctx.format == RecordFormat::Ordinary ? FloatText(pat) : FloatPrintfText(pat);
    }
    case 40: case 41: case 42: case 43: case 58: case 61: {
        QString s = DateTimeCase(c, v);
        // Insert use quotes the text; a damaged date becomes NULL instead.
        if (use == ValueUse::Insert) return s == kDamagedValueText ? kNull : Quoted(s);
        return s;
    }
    case 35: case 99: case 167: case 175: case 231: case 239:
        return CharacterText(c, v, use, ctx);
    case 36: {
        QString g = GuidText(b);
        return use == ValueUse::Insert ? Quoted(g) : g;
    }
    case 189:
        if (use == ValueUse::Insert) return kNull;
        return use == ValueUse::Export ? QStringLiteral("TimeStamp")
                                       : (ctx.format == RecordFormat::Ordinary ? QStringLiteral("<TimeStamp>")
                                                                              : QStringLiteral("<Binary Data>"));
    case 173:
        if (use == ValueUse::Insert) return HexLiteral(b);
        return use == ValueUse::Export ? QStringLiteral("BinaryData") : QStringLiteral("<BinaryData>");
    case 34: {
        if (use == ValueUse::Export) return QStringLiteral("Image");
        if (use == ValueUse::Display)
            return ctx.format == RecordFormat::Ordinary ? QStringLiteral("<Image>") : QStringLiteral("<Binary Data>");
        // For Insert, a pointer longer than 24 bytes, or a missing engine, is written as its own
        // hex. Otherwise the value is collected from its first reference at 8 or 16 and written as
        // hex, or as NULL when collection fails.
        if (b.size() > 24 || !ctx.engine) return HexLiteral(b);
        QByteArray lob;
        size_t first = (b.u8(0) == 2 || b.u8(0) == 4) ? 16 : 8;
        if (!CollectLobBytes(*ctx.engine, LobRefAt(b, first), lob)) return kNull;
        return HexLiteral(lob);
    }
    case 165: {
        if (use == ValueUse::Export) return QStringLiteral("VarBinaryData");
        if (use == ValueUse::Display)
            return ctx.format == RecordFormat::Ordinary ? QStringLiteral("VarBinaryData")
                                                        : QStringLiteral("<VarBinaryData>");
        // Off-row values in 2005 catalogues are collected through all their references. Any other
        // value is written as stored, and one of more than 8000 bytes becomes an empty 0x.
        if (v.complex && ctx.catalog2005 && ctx.engine && b.size()) {
            QByteArray lob;
            uint8_t k = b.u8(0);
            size_t first = (k == 2 || k == 4) ? 16 : 8;
            int64_t rem = int64_t(b.size()) - int64_t(first);
            CollectPointerBytes(*ctx.engine, b, first, rem, lob);
            return HexLiteral(lob);
        }
        return b.size() > 8000 ? QStringLiteral("0x") : HexLiteral(b);
    }
    case 98: case 240: case 241:
        // An installed formatter handles these types in every use, before any built-in text.
        if (g_extraFormatter) return g_extraFormatter(c, v, use, ctx);
        if (t == 240) {
            // Type 240 picks its placeholder by UserTypeIdLow. Insert use always writes the stored
            // bytes as hex.
            switch (c.UserTypeIdLow) {
            case 128: return use == ValueUse::Insert ? HexLiteral(b) : QStringLiteral("HierarchyID Data");
            case 129: return use == ValueUse::Insert ? HexLiteral(b) : QStringLiteral("Geometry Data");
            case 130: return use == ValueUse::Insert ? HexLiteral(b) : QStringLiteral("Geography Data");
            default: return use == ValueUse::Insert ? HexLiteral(b) : QString();
            }
        }
        return use == ValueUse::Insert ? kNull : (t == 98 ? QStringLiteral("<sql_variant>") : QStringLiteral("<XML Data>"));
    default:
        return use == ValueUse::Insert ? kNull : kUnknownTypeText;
    }
}

}  // namespace rows
