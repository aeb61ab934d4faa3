#include "floating_point.h"

#include <QLocale>

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

namespace mdf {

namespace {

// (1 + f) * 2^e with f the fraction field over 2^fractionBits; exact in the
// extended format (64-bit significand) for both widths.
long double Assemble(uint64_t raw, int width, int exponentBits, int fractionBits) {
    if (raw == 0) return 0.0L;
    const uint64_t fractionMask = (uint64_t(1) << fractionBits) - 1;
    const uint64_t exponentMask = (uint64_t(1) << exponentBits) - 1;
    const int bias = int(exponentMask >> 1);
    const uint64_t fraction = raw & fractionMask;
    const int e = int((raw >> fractionBits) & exponentMask) - bias;
    const bool negative = (raw >> (width - 1)) & 1;
    long double v = std::ldexp(1.0L + std::ldexp(static_cast<long double>(fraction), -fractionBits), e);
    return negative ? -v : v;
}

QString CLocaleNumber(long double v, int significantDigits) {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os.precision(significantDigits);
    os << v;
    return QString::fromStdString(os.str());
}

}  // namespace

int CSinglePrecision::ToDouble(double& out) const {
    out = double(Assemble(RawBits, 32, 8, 23));
    return 1;
}

int CDoublePrecision::ToLongDouble(long double& out) const {
    out = Assemble(RawBits, 64, 11, 52);
    return 1;
}

QString RealLiteralText(double value) {
    if (std::isfinite(value) && value >= -2147483648.0 && value <= 2147483647.0 && value == std::trunc(value))
        return QString::number(qint64(value));
    const float f = float(value);
    if (double(f) == value) {
        for (int p = 6; p <= 9; ++p) {
            QString t = QString::number(value, 'g', p);
            bool ok = false;
            if (t.toFloat(&ok) == f && ok) return t;
        }
    }
    // Not a binary32 value (the hidden-1 decoding of a damaged pattern): exact digits.
    return CLocaleNumber(value, 17);
}

QString FloatLiteralText(long double value) {
    const double d = double(value);
    if (std::isfinite(d) && static_cast<long double>(d) == value)
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    // Patterns a double cannot hold (zero or all-ones exponent field decoded
    // with the hidden 1): the extended value's own digits.
    return CLocaleNumber(value, 21);
}

QString FloatDisplayText(long double value) {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os.setf(std::ios::fixed, std::ios::floatfield);
    os.precision(6);
    os << value;
    std::string s = os.str();
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return QString::fromStdString(s);
}

}  // namespace mdf
