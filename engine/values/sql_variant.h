// sql_variant values as the T-SQL expression that rebuilds them with their
// base type, e.g. convert(int,5) or convert(nvarchar(10),N'it''s').
//
// The same text is shown in the record grid, written to the export files and
// used in inserts, so every literal gives back the stored value exactly:
// real and float keep round-trip digits, datetime keeps its milliseconds,
// binary data is written in full, Unicode text carries the N prefix and
// character data is decoded in the code page of the value's own collation.
// All numbers are written in the C locale.
//
// Stored layout (little-endian): base type (the system type id) at 0, a
// version byte at 1, then the type's properties and the value.
#pragma once

#include "io/byte_reader.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>

namespace mdf {

// Literal of one stored sql_variant value. The caller (the row decoder, which
// has the record in memory) passes the bytes of the value and its stored
// length L from the record's variable-column offsets; when the span is shorter
// than L (a value cut off by the end of the record) the missing bytes read as
// 0. lastValueNegative is the engine's LastValueNegative, set for the date
// types (0 for date and datetime2, the direction of the day count for
// datetime and datetimeoffset). An unknown base type or L = 0 gives the empty
// text.
QString SqlVariantToLiteral(ByteSpan value, uint32_t length, int32_t& lastValueNegative);
inline QString SqlVariantToLiteral(ByteSpan value, int32_t& lastValueNegative) {
    return SqlVariantToLiteral(value, uint32_t(std::min<size_t>(value.size(), UINT32_MAX)), lastValueNegative);
}

// The stored length that stands for a value stored as a one-byte symbol of
// the page dictionary (both 32-bit halves -4).
constexpr int64_t kPageDictionarySymbol = int64_t(0xFFFFFFFCFFFFFFFCull);

// Literal of a sql_variant value of a page-compressed record. The caller
// passes:
// - storedLength: the value's length from the record's column descriptors,
//   0 (the value is the column's anchor value itself) or kPageDictionarySymbol;
// - stored: the stored bytes (for a symbol, its one byte);
// - anchorDigits: the column's entry of the page's AnchorValues, the one at
//   index (column ordinal - 1) (digit text, three decimal digits per byte;
//   empty when the column has none or the list is shorter);
// - dictionaryEntries: the page's DictionaryEntries, in the same digit form;
// - lastValueNegative: as for SqlVariantToLiteral.
// A value may share a prefix with the anchor value: its first byte (two when
// that byte is 128 or more) gives how many bytes of the anchor start it. The
// rebuilt value gives the literal of SqlVariantToLiteral, except that decimal
// is written with the padded digits of numeric ("convert(decimal(5,2),00001.50)")
// and money and bit have no length limit.
QString CompressedSqlVariantToLiteral(int64_t storedLength, ByteSpan stored, const QString& anchorDigits,
                                      const QStringList& dictionaryEntries, int32_t& lastValueNegative);

// Bytes of a digit text of the compression information: each three digits
// are one byte (a shorter last group is read as it stands).
QByteArray DigitTextToBytes(const QString& digits);

}  // namespace mdf
