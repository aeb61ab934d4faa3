// uniqueidentifier values as text.
#pragma once

#include "io/byte_reader.h"

#include <QString>

namespace mdf {

// Braced upper-case text of the 16 stored bytes: the first three groups are
// little-endian numbers (32, 16 and 16 bits), the last eight bytes follow in
// storage order, e.g. {33221100-5544-7766-8899-AABBCCDDEEFF}. The caller
// passes the value's bytes; missing bytes of a short value read as 0.
QString GuidToText(ByteSpan bytes);
inline QString GuidToText(const uint8_t* bytes, size_t n) { return GuidToText(ByteSpan(bytes, n)); }

}  // namespace mdf
