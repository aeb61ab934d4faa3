#include "decimal_digits.h"

#include "io/byte_reader.h"

#include <algorithm>
#include <string>

namespace mdf {

namespace {

int DigitValue(QChar c) {
    ushort u = c.unicode();
    return (u >= '0' && u <= '9') ? int(u - '0') : 0;
}

using u128 = unsigned __int128;

// Plain decimal digits of v, "0" for zero. Split into 19-digit chunks so
// that only two 128-bit divisions are needed.
std::string U128Digits(u128 v) {
    constexpr uint64_t kChunk = 10000000000000000000ull;  // 10^19
    uint64_t parts[3];
    int count = 0;
    do {
        parts[count++] = uint64_t(v % kChunk);
        v /= kChunk;
    } while (v && count < 3);
    std::string out = std::to_string(parts[count - 1]);
    for (int i = count - 2; i >= 0; --i) {
        std::string chunk = std::to_string(parts[i]);
        out.append(19 - chunk.size(), '0');
        out += chunk;
    }
    return out;
}

// Number of decimal digits of v (1 for zero), without dividing.
size_t DigitCount(u128 v) {
    size_t n = 1;
    u128 limit = 10;
    while (n < 39 && v >= limit) {
        ++n;
        limit *= 10;
    }
    return n;
}

}  // namespace

QString AddDigitStrings(const QString& x, const QString& y) {
    const QString& a = x.size() > y.size() ? y : x;  // the shorter
    const QString& b = x.size() > y.size() ? x : y;
    const int d = b.size() - a.size();
    QString out(b.size() + 1, QLatin1Char('0'));
    int carry = 0;
    for (int i = a.size() - 1; i >= 0; --i) {
        int s = DigitValue(a[i]) + DigitValue(b[i + d]) + carry;
        out[i + d + 1] = QLatin1Char(char('0' + s % 10));
        carry = s >= 10 ? 1 : 0;
    }
    // The uncovered front of the longer operand: carry runs through it, the
    // rest is copied as it is (non-digit characters included).
    for (int i = d - 1; i >= 0; --i) {
        if (carry) {
            int v = DigitValue(b[i]);
            out[i + 1] = QLatin1Char(char('0' + (v + 1) % 10));
            carry = v == 9 ? 1 : 0;
        } else {
            out[i + 1] = b[i];
        }
    }
    if (carry) {
        out[0] = QLatin1Char('1');
        return out;
    }
    return out.mid(1);
}

QString MultiplyDigitStrings(const QString& a, const QString& b) {
    QString result;
    QString shift;
    for (int i = a.size() - 1; i >= 0; --i) {
        const int x = DigitValue(a[i]);
        QString row(b.size(), QLatin1Char('0'));
        int carry = 0;
        for (int j = b.size() - 1; j >= 0; --j) {
            int p = x * DigitValue(b[j]) + carry;
            row[j] = QLatin1Char(char('0' + p % 10));
            carry = p / 10;
        }
        if (carry) row.prepend(QLatin1Char(char('0' + carry)));
        result = AddDigitStrings(row + shift, result);
        shift += QLatin1Char('0');
    }
    return result;
}

// The digits come from 128-bit arithmetic; the length follows what the
// digit-string rule gives: the sum has as many characters as its longest
// operand (each padded to precision + scale), where a zero middle or high part
// still counts with the 20 or 29 zeros of its product.
QString DecimalMantissaToText(const uint8_t* bytes, size_t n, uint8_t precision, uint8_t scale) {
    if (n == 0 || !bytes) return QString();
    const ByteSpan v(bytes, n);
    uint64_t low = 0;
    const size_t lowBytes = n < 8 ? n - 1 : 8;
    for (size_t i = 0; i < lowBytes; ++i) low |= uint64_t(v.u8(1 + i)) << (8 * i);
    const bool hasMiddle = n == 13 || n == 17;
    const bool hasHigh = n == 17;
    const uint32_t middle = hasMiddle ? v.u32(9) : 0;
    const uint32_t high = hasHigh ? v.u32(13) : 0;

    const u128 middlePart = u128(middle) << 64;
    const u128 highPart = u128(high) << 96;
    const u128 total = u128(low) + middlePart + highPart;  // cannot exceed 2^128 - 1

    size_t width = size_t(precision) + size_t(scale);
    width = std::max(width, DigitCount(low));
    if (hasMiddle) width = std::max(width, middle ? DigitCount(middlePart) : size_t(20));
    if (hasHigh) width = std::max(width, high ? DigitCount(highPart) : size_t(29));

    std::string digits = U128Digits(total);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    if (scale) digits.insert(digits.size() - scale, 1, '.');
    if (v.u8(0) != 1) digits.insert(0, 1, '-');
    return QString::fromLatin1(digits.data(), int(digits.size()));
}

}  // namespace mdf
