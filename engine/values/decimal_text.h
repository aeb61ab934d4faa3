// decimal and numeric column values as text, in their two stored forms.
#pragma once

#include "io/byte_reader.h"

#include <QString>

namespace mdf {

// Fixed form (ordinary and sparse records). The caller passes the value's
// bytes as they lie in the record (sign byte, then the mantissa), the stored
// size n and the column's precision and scale; bytes that the span lacks
// read as 0. Same text as DecimalMantissaToText: 00123.45 for a
// DECIMAL(5,2) holding 123.45.
QString DecimalToText(ByteSpan value, uint16_t n, uint8_t precision, uint8_t scale);

// Vardecimal form (row- and page-compressed records). The caller passes the
// value's bytes and its stored size: 0 stands for a zero value ("0") and -1
// for NULL ("NULL"); bytes beyond the span read as 0. Byte 0 holds sign and
// exponent; the rest is a bit string of 10-bit groups of three digits. The
// text keeps a trailing point when no fraction digit is left ("5.").
QString DecodeVarDecimal(ByteSpan value, int64_t size);
inline QString DecodeVarDecimal(const uint8_t* bytes, int64_t size) {
    return DecodeVarDecimal(ByteSpan(bytes, size > 0 ? size_t(size) : 0), size);
}

}  // namespace mdf
