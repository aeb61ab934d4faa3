/*
 * Turns a stored sql_variant value into SQL literal text such as convert(int,5). VariantLiteral
 * switches on the base type id in byte 0 and reads each field through VariantBytes, a zero-padded
 * copy, so a short value yields zeros instead of reading past its end. A value of a compressed
 * record is rebuilt first: digit text of the anchor and dictionary entries becomes bytes, and a
 * leading prefix length takes the start of the anchor. The result then goes through the same
 * switch with compressedForm set, which changes the decimal, bit and money rules.
 */
#include "sql_variant.h"

#include "code_pages.h"
#include "date_time_text.h"
#include "decimal_digits.h"
#include "floating_point.h"
#include "guid_text.h"

#include "io/text_util.h"

#include <algorithm>
#include <vector>

namespace mdf {

namespace {

// Base type ids of a stored sql_variant.
enum : uint8_t {
    // Base type id, read from byte 0 of the value; an id not listed here gives empty text.
    kUniqueIdentifier = 36,
    kDate = 40,
    kTime = 41,
    kDateTime2 = 42,
    kDateTimeOffset = 43,
    kTinyInt = 48,
    kSmallInt = 52,
    kInt = 56,
    kSmallDateTime = 58,
    kReal = 59,
    kMoney = 60,
    kDateTime = 61,
    kFloat = 62,
    kBit = 104,
    kDecimal = 106,
    kNumeric = 108,
    kSmallMoney = 122,
    kBigInt = 127,
    kVarBinary = 165,
    kVarChar = 167,
    kBinary = 173,
    kChar = 175,
    kNVarChar = 231,
    kNChar = 239,
};

// The value, L bytes, as a zero-padded copy: every field of the layout can be
// read at its offset, and fields that a short value lacks read as 0.
class VariantBytes {
public:
    // Sixteen spare zero bytes let le() read a full 8 bytes near the end, and bytes between
    // value.size() and length stay 0.
    VariantBytes(ByteSpan value, uint32_t length) : length_(length), buf_(size_t(length) + 16, 0) {
        value.copyTo(0, std::min<size_t>(length, value.size()), buf_.data());
    }
    int64_t length() const { return length_; }
    uint8_t u8(int64_t off) const { return off >= 0 && off < int64_t(buf_.size()) ? buf_[size_t(off)] : 0; }
    // n bytes (at most 8) from off, little-endian.
    uint64_t le(int64_t off, int64_t n) const {
        uint64_t v = 0;
        for (int64_t i = 0; i < std::min<int64_t>(n, 8); ++i) v |= uint64_t(u8(off + i)) << (8 * i);
        return v;
    }
    // The bytes [off, off + n) of the value (empty for a negative n).
    ByteSpan part(int64_t off, int64_t n) const {
        // Clipped to the value's length, not to the buffer: part(4, 100) of a 10-byte value is its
        // last 6 bytes.
        if (n <= 0 || off < 0 || off >= length_) return ByteSpan();
        return ByteSpan(buf_.data() + off, size_t(std::min<int64_t>(n, length_ - off)));
    }

private:
    int64_t length_;
    std::vector<uint8_t> buf_;
};

// Two upper-case digits per byte, high nibble first: bytes 0x0A 0xFF give 0AFF.
QString Hex(ByteSpan data) {
    static const char kHex[] = "0123456789ABCDEF";
    QString out(int(data.size() * 2), Qt::Uninitialized);
    QChar* d = out.data();
    for (size_t i = 0; i < data.size(); ++i) {
        *d++ = QLatin1Char(kHex[data.data()[i] >> 4]);
        *d++ = QLatin1Char(kHex[data.data()[i] & 0xF]);
    }
    return out;
}

// Doubles each single quote so the text can sit between quotes: it's becomes it''s.
QString Quoted(QString text) {
    text.replace(QLatin1Char('\''), QLatin1String("''"));
    return text;
}

// Four decimals of an amount stored times 10000.
QString AmountText(int64_t amount) {
    // Negated in unsigned arithmetic so that the most negative amount still gets its digits. 5
    // gives 0.0005, 12345 gives 1.2345 and -25000 gives -2.5000.
    const uint64_t magnitude = amount < 0 ? uint64_t(0) - uint64_t(amount) : uint64_t(amount);
    QString digits = QString::number(magnitude);
    if (digits.size() < 4) digits = QString(4 - digits.size(), QLatin1Char('0')) + digits;
    QString whole = digits.left(digits.size() - 4);
    if (whole.isEmpty()) whole = QStringLiteral("0");
    QString text = whole + QLatin1Char('.') + digits.right(4);
    return amount < 0 ? QLatin1Char('-') + text : text;
}

// decimal of the ordinary form: up to 8 mantissa bytes as plain digits with
// the point placed by the scale, longer mantissas by the padded rule.
QString DecimalRuleText(const VariantBytes& v, uint8_t precision, uint8_t scale) {
    // Byte 4 is the sign (0 means negative), and the mantissa starts at byte 5.
    const int64_t mantissaBytes = v.length() - 5;
    if (mantissaBytes > 8) {
        ByteSpan signAndMantissa = v.part(4, v.length() - 4);
        return DecimalMantissaToText(signAndMantissa.data(), signAndMantissa.size(), precision, scale);
    }
    QString d = QString::number(mantissaBytes > 0 ? v.le(5, mantissaBytes) : 0);
    QString t;
    if (scale == 0) {
        t = d;
    } else if (d.size() >= scale) {
        QString whole = d.left(d.size() - scale);
        t = (whole.isEmpty() ? QStringLiteral("0") : whole) + QLatin1Char('.') + d.right(scale);
    } else {
        t = QStringLiteral("0.") + QString(scale - d.size(), QLatin1Char('0')) + d;
    }
    return v.u8(4) == 0 ? QLatin1Char('-') + t : t;
}

// "convert(varchar(10)," or "convert(varchar," when no length was stored.
QString TypeWithLength(const char* convert, const char* type, int length) {
    QString s = QLatin1String(convert) + QLatin1Char('(') + QLatin1String(type);
    if (length > 0) s += QLatin1Char('(') + QString::number(length) + QLatin1Char(')');
    return s + QLatin1Char(',');
}

// lastValueNegative is cleared for date and datetime2 and handed to the datetime and
// datetimeoffset formatters, which may set it; other types leave it as it was.
QString VariantLiteral(const VariantBytes& v, bool compressedForm, int32_t& lastValueNegative) {
    const int64_t L = v.length();
    if (L == 0) return QString();
    const uint8_t base = v.u8(0);
    switch (base) {
    case kUniqueIdentifier:
        return QStringLiteral("convert(uniqueidentifier,'") + GuidToText(v.part(2, 16)) + QStringLiteral("')");
    case kDate: {
        DateParts parts;
        lastValueNegative = 0;
        return QStringLiteral("convert(date,'") + DaysToDateText(int64_t(v.le(2, 3)), 0, parts, kTypeDate) +
               QStringLiteral("')");
    }
    case kTime: {
        const uint8_t scale = v.u8(2);
        // The ticks fill every byte after the scale; a midnight time gives empty text between the
        // quotes.
        const int64_t ticks = int64_t(v.le(3, L - 3));
        const QString t = TimeTicksIsMidnight(ticks, scale) ? QString() : TimeTicksToText(ticks, scale);
        return QStringLiteral("convert(time,'") + t + QStringLiteral("')");
    }
    case kDateTime2: {
        const uint8_t scale = v.u8(2);
        // The ticks sit between the scale byte and the 3-byte day count that ends the value.
        const int64_t ticks = int64_t(v.le(3, L - 6));
        DateParts parts;
        lastValueNegative = 0;
        QString t = DaysToDateText(int64_t(v.le(L - 3, 3)), 0, parts, kTypeDateTime2);
        if (!TimeTicksIsMidnight(ticks, scale)) t += TimeTicksToText(ticks, scale);
        return QStringLiteral("convert(datetime2,'") + t + QStringLiteral("')");
    }
    case kDateTimeOffset: {
        const uint8_t scale = v.u8(2);
        // Read from the end: a signed 16-bit offset in the last 2 bytes, 3 day bytes before it,
        // and the ticks between the scale byte and those.
        const int64_t ticks = int64_t(v.le(3, L - 8));
        const int32_t days = int32_t(v.le(L - 5, 3));
        const int32_t offset = int16_t(uint16_t(v.le(L - 2, 2)));
        return QStringLiteral("convert(datetimeoffset,'") +
               DateTimeOffsetToText(days, ticks, offset, scale, lastValueNegative, true) + QStringLiteral("')");
    }
    case kTinyInt:
        return QStringLiteral("convert(tinyint,") + QString::number(v.u8(2)) + QLatin1Char(')');
    case kSmallInt:
        return QStringLiteral("convert(smallint,") + QString::number(int16_t(v.le(2, 2))) + QLatin1Char(')');
    case kInt:
        return QStringLiteral("convert(int,") + QString::number(int32_t(v.le(2, 4))) + QLatin1Char(')');
    case kBigInt:
        return QStringLiteral("convert(bigint,") + QString::number(qint64(v.le(2, 8))) + QLatin1Char(')');
    case kBit:
        // An over-long bit value (never written by the server) reads 0 in
        // the ordinary form.
        return QStringLiteral("convert(bit,") + QString::number(!compressedForm && L >= 21 ? 0 : v.u8(2)) +
               QLatin1Char(')');
    case kSmallDateTime:
        return QStringLiteral("Convert(smalldatetime,('") +
               SmallDateTimeToText(uint16_t(v.le(4, 2)), uint16_t(v.le(2, 2))) + QStringLiteral("'))");
    case kDateTime:
        return QStringLiteral("Convert(datetime,('") +
               DateTimeToText(int32_t(v.le(6, 4)), uint32_t(v.le(2, 4)), lastValueNegative, true) +
               QStringLiteral("'))");
    case kReal: {
        CSinglePrecision s;
        s.RawBits = uint32_t(v.le(2, 4));
        double d = 0;
        s.ToDouble(d);
        return QStringLiteral("convert(real,") + RealLiteralText(d) + QLatin1Char(')');
    }
    case kFloat: {
        CDoublePrecision f;
        f.SetBits(v.le(2, 8));
        long double d = 0;
        f.ToLongDouble(d);
        return QStringLiteral("convert(float,") + FloatLiteralText(d) + QLatin1Char(')');
    }
    case kMoney: {
        // This follows the same over-long rule as bit: an ordinary-form money value of 21 bytes or
        // more gives empty text inside the quotes.
        const QString t = !compressedForm && L >= 21 ? QString() : AmountText(int64_t(v.le(2, 8)));
        return QStringLiteral("Convert(money,('") + t + QStringLiteral("'))");
    }
    case kSmallMoney:
        return QStringLiteral("Convert(smallmoney,('") + AmountText(int32_t(v.le(2, 4))) + QStringLiteral("'))");
    case kDecimal:
    case kNumeric: {
        const uint8_t precision = v.u8(2), scale = v.u8(3);
        // numeric, and any decimal of a compressed record, always use the padded rule; only an
        // ordinary decimal goes through DecimalRuleText.
        const bool padded = base == kNumeric || compressedForm;
        QString t;
        if (padded) {
            ByteSpan signAndMantissa = v.part(4, L - 4);
            t = DecimalMantissaToText(signAndMantissa.data(), signAndMantissa.size(), precision, scale);
        } else {
            t = DecimalRuleText(v, precision, scale);
        }
        const char* type = base == kNumeric ? "convert(numeric(" : "convert(decimal(";
        // An ordinary decimal writes a space before the comma: precision 10 and scale 2 give
        // convert(decimal(10 ,2),...).
        const char* comma = base == kDecimal && !compressedForm ? " ," : ",";
        return QLatin1String(type) + QString::number(precision) + QLatin1String(comma) + QString::number(scale) +
               QStringLiteral("),") + t + QLatin1Char(')');
    }
    case kVarBinary:
    case kBinary: {
        const ByteSpan data = v.part(4, L - 4);
        const char* type = base == kBinary ? "binary" : "varbinary";
        // The written length is the count of data bytes, so an empty value gives
        // convert(varbinary,0x).
        return TypeWithLength("convert", type, int(data.size())) + QStringLiteral("0x") + Hex(data) +
               QLatin1Char(')');
    }
    case kVarChar:
    case kChar: {
        // Bytes 2-3 hold the declared length, bytes 4-7 the collation that picks the code page,
        // and the text starts at byte 8.
        const QString t = Quoted(CodePageBytesToText(v.part(8, L - 8), CodePageByCollationId(uint32_t(v.le(4, 4)))));
        const int n = int(v.le(2, 2));
        // char is written as Convert only when its text is non-empty.
        const char* convert = base == kChar && !t.isEmpty() ? "Convert" : "convert";
        return TypeWithLength(convert, base == kChar ? "char" : "varchar", n) + QLatin1Char('\'') + t +
               QStringLiteral("')");
    }
    case kNVarChar:
    case kNChar: {
        const QString t = Quoted(Utf16BytesToText(v.part(8, L - 8)));
        const int n = int(v.le(2, 2)) / 2;
        // nchar takes Convert only when its text is empty, the reverse of char; its stored length
        // is in bytes and is halved to characters.
        const char* convert = base == kNChar && t.isEmpty() ? "Convert" : "convert";
        return TypeWithLength(convert, base == kNChar ? "nchar" : "nvarchar", n) + QStringLiteral("N'") + t +
               QStringLiteral("')");
    }
    default:
        return QString();
    }
}

// Prefix length at the start of a compressed value: one byte, or two when the
// first is 128 or more. Returns the number of bytes it takes.
size_t ReadPrefixLength(const QByteArray& bytes, size_t& prefix) {
    // An empty array reads as prefix 0 in one byte. Bytes 0x81 0x02 give 1 * 256 + 2 = 258 in two
    // bytes.
    const uint8_t first = bytes.isEmpty() ? 0 : uint8_t(bytes[0]);
    if (first < 128) {
        prefix = first;
        return 1;
    }
    const uint8_t second = bytes.size() > 1 ? uint8_t(bytes[1]) : 0;
    prefix = size_t(first - 128) * 256 + second;
    return 2;
}

// The shared start of the anchor value followed by the rest of the stored
// bytes. A prefix longer than the anchor takes only what the anchor has.
QByteArray JoinWithAnchor(const QByteArray& anchor, const QByteArray& stored) {
    size_t prefix = 0;
    const size_t used = ReadPrefixLength(stored, prefix);
    // Anchor ABCDE with stored bytes 3 x y gives ABCxy; a prefix of 9 takes all five anchor bytes.
    QByteArray v = anchor.left(int(std::min<size_t>(prefix, size_t(anchor.size()))));
    if (size_t(stored.size()) > used) v += stored.mid(int(used));
    return v;
}

}  // namespace

QString SqlVariantToLiteral(ByteSpan value, uint32_t length, int32_t& lastValueNegative) {
    // A zero length gives empty text before any copy is made.
    if (length == 0) return QString();
    return VariantLiteral(VariantBytes(value, length), false, lastValueNegative);
}

// Each group of three characters is one decimal byte, so 065066 gives 65 and 66. A last short
// group is read as it is, a non-digit counts as 0, and 999 wraps to 231.
QByteArray DigitTextToBytes(const QString& digits) {
    QByteArray out;
    out.reserve(digits.size() / 3 + 1);
    for (int i = 0; i < digits.size(); i += 3) {
        int v = 0;
        for (int k = i; k < std::min(i + 3, digits.size()); ++k) {
            const ushort c = digits[k].unicode();
            v = v * 10 + ((c >= '0' && c <= '9') ? int(c - '0') : 0);
        }
        out.append(char(uint8_t(v)));
    }
    return out;
}

QString CompressedSqlVariantToLiteral(int64_t storedLength, ByteSpan stored, const QString& anchorDigits,
                                      const QStringList& dictionaryEntries, int32_t& lastValueNegative) {
    const QByteArray anchor = DigitTextToBytes(anchorDigits);
    QByteArray v;
    // A dictionary symbol: the first stored byte indexes the page dictionary, and a missing byte
    // or an index past its end gives empty text.
    if (storedLength == kPageDictionarySymbol) {
        const int symbol = stored.u8(0);
        if (stored.empty() || symbol >= dictionaryEntries.size()) return QString();
        const QByteArray entry = DigitTextToBytes(dictionaryEntries[symbol]);
        v = anchor.isEmpty() ? entry : JoinWithAnchor(anchor, entry);
    } else if (storedLength == 0) {
        // A length of 0 means the value is the anchor itself.
        v = anchor;
    } else if (storedLength > 0) {
        // The stored length is clamped before the span is taken, and the array is held to at most
        // INT32_MAX bytes.
        const ByteSpan own = stored.sub(0, size_t(std::min<int64_t>(storedLength, int64_t(SIZE_MAX >> 1))));
        const QByteArray bytes(reinterpret_cast<const char*>(own.data()), int(std::min<size_t>(own.size(), INT32_MAX)));
        // A value cut short by the end of the record keeps its stored length:
        // the bytes it lacks read as 0.
        const int missing = int(std::min<int64_t>(storedLength, 0x10000)) - bytes.size();
        // A length of 10 with 6 bytes present appends 4 zero bytes; padding never goes beyond
        // 0x10000 bytes.
        QByteArray full = missing > 0 ? bytes + QByteArray(missing, '\0') : bytes;
        v = anchor.isEmpty() ? full : JoinWithAnchor(anchor, full);
    } else {
        // Any other negative length gives empty text.
        return QString();
    }
    if (v.isEmpty()) return QString();
    const ByteSpan span(reinterpret_cast<const uint8_t*>(v.constData()), size_t(v.size()));
    // Setting compressedForm picks the padded decimal rule and lifts the over-long bit and money
    // rules.
    return VariantLiteral(VariantBytes(span, uint32_t(span.size())), true, lastValueNegative);
}

}  // namespace mdf
