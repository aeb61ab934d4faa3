// Vardecimal values of any bytes, with stored sizes within and past the bytes.
#include "values/decimal_text.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the stored size: the rest of the input, or a
    // size running past it (a damaged record), or the NULL and zero marks.
    const uint8_t mode = data[0];
    std::vector<uint8_t> value(data + 1, data + size);
    int64_t stored = int64_t(value.size());
    if (mode == 1) stored = -1;
    else if (mode == 2) stored = 0;
    else if (mode == 3) stored += 17;
    else if (mode == 4) stored = -int64_t(value.size()) - 2;
    QString text = mdf::DecodeVarDecimal(mdf::ByteSpan(value.data(), value.size()), stored);
    (void)text;
    return 0;
}
