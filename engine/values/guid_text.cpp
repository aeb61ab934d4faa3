/*
 * Formats 16 stored bytes as braced upper-case hex text: three little-endian groups (32, 16 and 16
 * bits), then the last eight bytes in storage order.
 */
#include "guid_text.h"

namespace mdf {

namespace {

void PutHex(char*& out, uint64_t v, int digits) {
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i) *out++ = kHex[(v >> (4 * i)) & 0xF];
}

}  // namespace

QString GuidToText(ByteSpan b) {
    // Exactly 38 characters: two braces, four dashes and 32 digits, with no terminator because the
    // length is passed.
    char buf[38];
    char* o = buf;
    *o++ = '{';
    PutHex(o, b.u32(0), 8);
    *o++ = '-';
    PutHex(o, b.u16(4), 4);
    *o++ = '-';
    PutHex(o, b.u16(6), 4);
    *o++ = '-';
    PutHex(o, b.u8(8), 2);
    PutHex(o, b.u8(9), 2);
    *o++ = '-';
    for (size_t i = 10; i < 16; ++i) PutHex(o, b.u8(i), 2);
    *o++ = '}';
    return QString::fromLatin1(buf, int(sizeof buf));
}

}  // namespace mdf
