// Compression information of one page built from the input.
//
// Input: byte 0 column count c (at most 40), then 3 bytes per column (type
// picked from a table, ordinal, position: 0 = computed), then the page bytes
// from page byte 96 on.
#include "values/compression_info.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const uint16_t kTypes[] = {56, 48, 52, 127, 167, 175, 231, 239, 165, 173, 240, 241, 104, 34, 35, 99,
                                      36, 40,  41,  42,  43,  58,  59,  60,  61,  62,  98,  106, 108, 122, 189, 0};
    size_t c = std::min<size_t>(data[0], 40);
    size_t at = 1;
    std::vector<mdf::CompressionColumn> cols;
    for (size_t i = 0; i < c && at + 3 <= size; ++i, at += 3) {
        mdf::CompressionColumn col;
        col.SystemTypeId = kTypes[data[at] % (sizeof kTypes / sizeof kTypes[0])];
        col.Ordinal = data[at + 1];
        col.PhysicalPosition = uint16_t(data[at + 2] * 0x0101);
        cols.push_back(col);
    }
    std::vector<uint8_t> page(8192, 0);
    if (at < size) std::memcpy(page.data() + 96, data + at, std::min(size - at, size_t(8192 - 96)));
    mdf::CompressionInfo info = mdf::ReadCompressionInfo(mdf::ByteSpan(page.data(), page.size()), cols);
    for (const auto& col : cols) (void)mdf::CompressedColumnPosition(col.PhysicalPosition);
    (void)info;
    return 0;
}
