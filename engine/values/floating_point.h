// real and float values, decoded from their stored bit patterns.
//
// The value is assembled from sign, exponent and fraction fields rather than
// by reinterpreting the bytes as a native number. No exponent field is
// special: an all-zero exponent still has the hidden 1, an all-ones exponent
// gives a finite (1 + f) * 2^(max + 1). Only the all-zero pattern is 0.
#pragma once

#include <QString>

#include <cstdint>

namespace mdf {

// A stored real (binary32). The caller writes RawBits (the 4 stored bytes,
// little-endian) and calls ToDouble.
class CSinglePrecision {
public:
    virtual ~CSinglePrecision() {}
    // Writes the decoded value to out; always returns 1. Exact: every real
    // pattern's value fits a double.
    int ToDouble(double& out) const;

    uint32_t RawBits = 0;
};

// A stored float (binary64), decoded into the 80-bit extended format so that
// even the patterns a double cannot hold this way are exact.
class CDoublePrecision {
public:
    void SetBits(uint64_t raw) { RawBits = raw; }
    // Writes the decoded value to out; always returns 1.
    int ToLongDouble(long double& out) const;

    uint64_t RawBits = 0;
};

// Literal text (C locale, never a decimal comma) that gives back the same
// real when the server reads it: an integral value within 32 bits as that
// integer, otherwise the shortest of up to 9 significant digits that reads
// back as the same binary32 value.
QString RealLiteralText(double value);

// Literal text of a float value: the shortest form of up to 17 significant
// digits that reads back as the same binary64 value ("0.1", "100", "1e-07").
QString FloatLiteralText(long double value);

// Display text of a float as six fixed decimals with trailing zeros and a
// trailing point removed ("2.5", "100", "0"), in the C locale.
QString FloatDisplayText(long double value);

}  // namespace mdf
