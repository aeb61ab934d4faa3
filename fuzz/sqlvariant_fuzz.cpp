// sql_variant values, ordinary and page-compressed, of any bytes.
#include "values/sql_variant.h"

#include "io/byte_reader.h"

#include <cstdint>
#include <vector>

namespace {

QString Digits(mdf::ByteSpan b) {
    QString s;
    for (size_t i = 0; i < b.size(); ++i) s += QString::asprintf("%03d", b.data()[i]);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    mdf::ByteReader r(mdf::ByteSpan(data, size));
    const uint8_t mode = r.u8();
    int32_t negative = 0;
    if ((mode & 1) == 0) {
        // Ordinary record: the value is the rest; with bit 1 its stored length
        // comes first and may run past the bytes.
        uint32_t length = (mode & 2) ? r.u16() : 0;
        std::vector<uint8_t> value(data + std::min(r.pos(), size), data + size);
        if (!(mode & 2)) length = uint32_t(value.size());
        QString t = mdf::SqlVariantToLiteral(mdf::ByteSpan(value.data(), value.size()), length, negative);
        (void)t;
        return 0;
    }
    // Page-compressed: an anchor value, up to four dictionary entries, then
    // the stored value as a symbol, as the anchor itself or as bytes.
    mdf::ByteSpan anchor = r.bytes(r.u8());
    QStringList dictionary;
    const int entries = r.u8() % 5;
    for (int i = 0; i < entries; ++i) dictionary << Digits(r.bytes(r.u8()));
    const uint8_t kind = r.u8() % 4;
    std::vector<uint8_t> stored(data + std::min(r.pos(), size), data + size);
    int64_t length = int64_t(stored.size());
    if (kind == 0) length = mdf::kPageDictionarySymbol;
    else if (kind == 1) length = 0;
    else if (kind == 2) length += 9;  // past the bytes
    QString t = mdf::CompressedSqlVariantToLiteral(length, mdf::ByteSpan(stored.data(), stored.size()),
                                                   (mode & 2) ? Digits(anchor) + "9" : Digits(anchor), dictionary,
                                                   negative);
    (void)t;
    return 0;
}
