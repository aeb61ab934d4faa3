// Unicode values of compressed records (the Standard Compression Scheme for
// Unicode, single-byte mode only).
//
// The server stores an nchar/nvarchar value of a row- or page-compressed
// record in this form when doing so saves space; such a value has an odd
// stored size (an even size is plain UTF-16LE).
#pragma once

#include "io/byte_reader.h"

#include <QString>

#include <array>

namespace mdf {

// Redefined dynamic window offsets of one value; 0 = not redefined.
using ScsuWindows = std::array<uint16_t, 8>;

// Character of one byte quoted from window n (1-based: windowPlusOne is 1 to
// 8) at bytes[index]: a redefined window's offset plus the byte (minus 0x80
// for a byte above 0x80); otherwise the static window for a byte up to 0x80
// and the default dynamic window for a byte above it. Wraps at 16 bits; a byte
// outside the span reads as 0.
uint16_t ScsuMapByte(int windowPlusOne, ByteSpan bytes, size_t index, const ScsuWindows& windows);

// byte[index] * 256 + byte[index + 1]; missing bytes read as 0.
uint16_t ReadBigEndian16(ByteSpan bytes, size_t index);

// Text of one compressed Unicode value. The caller passes the stored bytes of
// the value (its stored size); a tag at the very end takes zero bytes as its
// arguments, so a final SQ1 adds U+0080. A value ending in 0x10 loses its last
// character (the server's padding mark). Unit 0 adds nothing.
QString DecompressUnicodeScsu(ByteSpan bytes);
inline QString DecompressUnicodeScsu(const uint8_t* bytes, int64_t size) {
    return DecompressUnicodeScsu(ByteSpan(bytes, size > 0 ? size_t(size) : 0));
}

}  // namespace mdf
