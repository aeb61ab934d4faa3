// Compressed Unicode values of any bytes and length.
#include "values/scsu.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that a read one byte past the value is caught.
    std::vector<uint8_t> value(data, data + size);
    QString text = mdf::DecompressUnicodeScsu(mdf::ByteSpan(value.data(), value.size()));
    // Every byte gives at most one unit.
    if (size_t(text.size()) > size) __builtin_trap();
    return 0;
}
