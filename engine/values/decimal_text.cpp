#include "decimal_text.h"

#include "decimal_digits.h"

#include <string>
#include <vector>

namespace mdf {

QString DecimalToText(ByteSpan value, uint16_t n, uint8_t precision, uint8_t scale) {
    std::vector<uint8_t> buf(n);
    if (n) value.copyTo(0, n, buf.data());
    return DecimalMantissaToText(buf.data(), n, precision, scale);
}

QString DecodeVarDecimal(ByteSpan value, int64_t size) {
    if (size == 0) return QStringLiteral("0");
    if (size == -1) return QStringLiteral("NULL");
    if (size < 0) return QString();

    const uint8_t head = value.u8(0);
    const bool positive = head & 0x80;
    const int exponent = positive ? int(head) - 0xC0 : int(head) - 0x40;

    const uint64_t bits = uint64_t(size - 1) * 8;
    const uint64_t groups = (bits + 9) / 10;
    std::string text;
    text.reserve(size_t(groups) * 3 + 32);
    for (uint64_t g = 0; g < groups; ++g) {
        unsigned v = 0;
        for (int k = 0; k < 10; ++k) {
            const uint64_t bit = g * 10 + uint64_t(k);
            const uint8_t byte = bit < bits ? value.u8(size_t(1 + bit / 8)) : 0;
            v = (v << 1) | ((byte >> (7 - bit % 8)) & 1);
        }
        // A group above 999 (not written by the server) keeps its four digits
        // and so moves the point one place to the right.
        if (v < 100) text += '0';
        if (v < 10) text += '0';
        text += std::to_string(v);
    }
    const int64_t extra = int64_t(text.size()) - 3 * int64_t(groups);
    text.append(25, '0');

    int64_t p = extra + 1 + exponent;
    if (p < 0) {
        text.insert(0, size_t(-p), '0');
        p = 0;
    }
    // A point beyond the digits (values of 10^28 and more with few groups)
    // stands after as many zeros as it needs.
    if (size_t(p) > text.size()) text.append(size_t(p) - text.size(), '0');
    text.insert(size_t(p), 1, '.');
    if (text[0] == '.') text.insert(0, 1, '0');
    if (!positive) text.insert(0, 1, '-');
    while (!text.empty() && text.back() == '0') text.pop_back();
    return QString::fromLatin1(text.data(), int(text.size()));
}

}  // namespace mdf
