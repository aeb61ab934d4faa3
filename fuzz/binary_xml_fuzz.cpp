// Binary XML decoding of the input. When byte 0 is odd, the rest of the input
// follows a valid header, so that the fuzzer spends its time on the tokens.
#include "values/binary_xml.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> value;
    if (data[0] & 1) value = {0xDF, 0xFF, 0x01, 0xB0, 0x04};
    value.insert(value.end(), data + 1, data + size);
    mdf::ByteSpan v(value.data(), value.size());
    (void)mdf::DecodeBinaryXmlValue(v, mdf::XmlQuoting::Plain);
    (void)mdf::DecodeBinaryXmlValue(v, mdf::XmlQuoting::DoubledApostrophes);
    return 0;
}
