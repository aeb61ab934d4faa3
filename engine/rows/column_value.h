// Per-column value formatting shared by the record decoders.
//
// A decoder finds where a column's bytes lie in a record (the fixed part, a
// variable-column entry, a sparse vector entry or a rebuilt compressed value)
// and hands them here with the output it needs. Every call returns exactly one
// text, so each record yields one text per column whatever its type: unknown
// types, empty values and values longer than their column give a marked text,
// never a missing column.
//
// Bytes come from whole pages already in memory (the engine's page source);
// only values stored outside the row are followed, through the same source.
#pragma once

#include "catalog/catalog_model.h"
#include "io/byte_reader.h"

#include <QString>

#include <cstdint>

class CSqlRecoveryTool;

namespace rows {

// Which of the three outputs of a record decoder a text is for.
enum class ValueUse : uint8_t {
    Display = 0,  // record grid (DisplayRowValues)
    Export = 1,   // CSV, HTML and XLS files (ExportRowValues): always the whole value
    Insert = 2,   // literal in an INSERT statement
};

// The record format a value came from; a few texts differ by format.
enum class RecordFormat : uint8_t { Ordinary = 0, Sparse = 1, Compressed = 2 };

// Marker texts shown for values that cannot be decoded.
extern const QString kUnknownTypeText;    // "<Unknown Type>": a type id with no case
extern const QString kDamagedValueText;   // "<Damaged Value>": a length the column cannot hold

// What a decoder knows about the value of one stored, non-NULL column.
struct StoredValue {
    // Fixed-length column: the bytes from its place in the record, at most
    // MaxLength of them and cut to the page. Variable-length column: its bytes
    // as the record stores them (a large-value pointer when `complex`).
    mdf::ByteSpan bytes;
    // Flag bit 3 of the variable column's end offset: the bytes are a pointer
    // to a value stored outside the row.
    bool complex = false;
    // The stored length was cut to the page, or exceeds what the column can hold.
    bool damaged = false;
};

// Context of the record being decoded.
struct ValueContext {
    CSqlRecoveryTool* engine = nullptr;  // for values outside the row (page source, data files)
    RecordFormat format = RecordFormat::Ordinary;
    bool catalog2005 = true;              // SQL Server 2005-and-later catalogue layout
    bool has2008Structures = false;
    // Table of the record (FILESTREAM folder); may be null.
    const CTableInfo* table = nullptr;
};

// Column accessors, named as the decoders' frames name the catalogue fields.
inline uint8_t TypeIdOf(const CColumnInfo& c) { return c.SystemTypeId; }
inline bool NotNullOf(const CColumnInfo& c) { return c.StatusLow & 1; }
// Declared length in bytes; the 2000 catalogue gives it as the in-row length only.
inline uint16_t MaxLengthOf(const CColumnInfo& c) { return c.MaxLength ? c.MaxLength : c.MaxInRowLength; }
bool IsVariableLengthType(uint8_t typeId);

// The text of a present, non-NULL value of any type, for one output.
// Display texts of character and xml values are cut to 30 characters; export
// and insert texts hold the whole value.
QString ColumnValueText(const CColumnInfo& column, const StoredValue& value, ValueUse use,
                        const ValueContext& ctx);

// The text of a column whose NULL bit is set: " NULL" to display, "NULL" to
// export; the insert literal is "NULL", or a zero/empty literal for a NOT NULL
// column as the server would otherwise refuse the row.
QString NullColumnText(const CColumnInfo& column, ValueUse use);

// The text of a column not stored in this record (added to the table after
// the record was written).
QString AbsentColumnText(const CColumnInfo& column, ValueUse use, RecordFormat format = RecordFormat::Ordinary);

// Texts of computed and column-set columns ("Formula Base Data", "Column_Set data").
QString ComputedColumnText(const CColumnInfo& column);

// sql_variant (98), CLR types (240) and xml (241) are formatted by a routine
// of their own when one is installed; without one they show a marker text.
using ExtraTypeFormatter = QString (*)(const CColumnInfo& column, const StoredValue& value, ValueUse use,
                                       const ValueContext& ctx);
void SetExtraTypeFormatter(ExtraTypeFormatter formatter);

// Cuts a display text to its first n characters.
QString CutForDisplay(const QString& text, int n = 30);

// --- Building blocks, shared with the sparse and compressed decoders -------

// Decimal digits of a signed 64-bit integer ("-" only for negative values).
QString IntegerText(int64_t v);
// Money and smallmoney from the stored integer (units of 1/10000):
// at least one integer digit ("0.0012") when leadingZero, none otherwise (".0012").
QString MoneyText(int64_t v, bool leadingZero = true);
// Sign byte + little-endian mantissa of MaxLength bytes, padded to
// precision + scale digits as the ordinary decoder writes it.
QString DecimalText(mdf::ByteSpan bytes, uint8_t precision, uint8_t scale);
// real and float as the ordinary decoder writes them (integral values as
// integers, others by the digit routine), C locale, no fixed-size buffer.
QString RealText(uint32_t pattern);
QString FloatText(uint64_t pattern);
// real and float in the printf form ("%lf" / "%Lf") of the other decoders.
QString RealPrintfText(uint32_t pattern);
QString FloatPrintfText(uint64_t pattern);
// Date and time texts (month first) from the stored numbers.
QString DateText(uint32_t dayCount, bool negative, uint8_t typeId);
QString TimeOfDayText(uint64_t units, uint8_t scale);
QString SmallDateTimeText(uint16_t minutes, uint16_t days);
QString DateTimeText(uint32_t ticks, int32_t days);
QString DateTimeOffsetText(int32_t days, int64_t units, uint16_t offset, uint8_t scale);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of 16 stored bytes (missing bytes as 0).
QString GuidText(mdf::ByteSpan bytes);
// Single-byte text by the column's collation (code page), or widened byte for byte.
QString SingleByteText(mdf::ByteSpan bytes, uint32_t collationId, bool decodeByCodePage, bool crLfAsBlank);

}  // namespace rows
