// Character data of varchar, char and text columns, by code page.
//
// Non-Unicode character data is stored in the Windows code page of the
// column's collation. The code page follows from the collation id: an
// "SQL_" collation (non-zero sort-order byte) names its code page through its
// sort order, a Windows collation through its locale family (bits 0 to 10).
#pragma once

#include "io/byte_reader.h"

#include <QString>

#include <cstdint>

namespace mdf {

// Windows code page of a locale family: the caller passes the low byte of the
// column's CollationId. Families without non-Unicode data, and numbers that
// name no family, give 1252.
uint32_t CodePageBySortId(uint8_t family);

// Code page of a whole collation id as stored (four bytes, little-endian):
// the sort order of an "SQL_" collation (CP437, CP850, CP1250 ... CP1257,
// CP1 = 1252) or else the family of a Windows collation.
uint32_t CodePageByCollationId(uint32_t collationId);

// Text of character data stored in the given code page (1250 to 1258, 874,
// 932, 936, 949, 950, 437, 850; anything else reads as 1252). Single-byte
// code pages keep every byte: a byte the code page leaves undefined gives the
// character of the same number, as the server's own conversion does.
QString CodePageBytesToText(ByteSpan bytes, uint32_t codePage);
inline QString CodePageBytesToText(const uint8_t* bytes, size_t n, uint32_t codePage) {
    return CodePageBytesToText(ByteSpan(bytes, n), codePage);
}

// A new empty text, the starting value of decoders.
inline QString EmptyString() { return QString(); }

}  // namespace mdf
