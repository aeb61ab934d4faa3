// Decimal and numeric values as text.
//
// A stored decimal is a sign byte and an unsigned little-endian mantissa of
// up to 16 bytes (storage sizes 5, 9, 13 and 17). The mantissa is read in
// three parts, low (up to 64 bits), middle and high (32 bits each), whose
// value is low + middle * 2^64 + high * 2^96. Every reader of such a value
// goes through DecimalMantissaToText so that the digits, the zero padding and
// the sign come out the same everywhere (grid, export files, inserts, identity
// seeds).
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

namespace mdf {

// Sum of two digit strings ("0" to "9", most significant first). Leading
// zeros are kept: the result has the length of the longer operand, one more
// when the top column carries. A character that is not a digit counts as 0;
// an empty operand gives the other one unchanged.
QString AddDigitStrings(const QString& a, const QString& b);

// Product of two digit strings, built row by row from the digits of a (last
// first). The length is what the rows give, leading zeros included: "0" times
// a 20-digit b gives twenty zeros, an empty a gives the empty text.
QString MultiplyDigitStrings(const QString& a, const QString& b);

// Text of one stored decimal value. The caller passes the n stored bytes
// (sign byte first; n is the column's storage size) and the column's
// precision and scale. The digits are padded in front with "0" to precision +
// scale digits (so DECIMAL(5,2) 123.45 reads 00123.45), "." stands before the
// last `scale` digits, and "-" leads unless the sign byte is 1. n = 0 gives
// the empty text. Bytes are only read within [bytes, bytes + n).
QString DecimalMantissaToText(const uint8_t* bytes, size_t n, uint8_t precision, uint8_t scale);

}  // namespace mdf
