// Records of row- and page-compressed tables (the column-descriptor format).
//
//   header        0x01 or 0x21
//   column count  one byte below 0x80, else two bytes big-endian, top bit cleared
//   descriptors   ceil(c/2) bytes, one nibble per column, low nibble first
//   clusters      ceil(c/30) - 1 bytes, skipped
//   short data    the short values in column order (a page-symbol column
//                 takes one byte: its dictionary symbol)
//   long data     1 byte, 16-bit count L, L end offsets (low 12 bits + 4096
//                 when bit 12 is set; bit 15 = complex), the cluster bytes
//                 again, then the long values
//
// On a page-compressed page a value may be a prefix of the column's anchor
// value followed by stored bytes, or a dictionary symbol (itself possibly
// prefixed). Prefix lengths, symbol numbers and every start are bounded by
// the page, the anchor and the dictionary.
#pragma once

#include "io/byte_reader.h"
#include "sparse_record.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <vector>

class CSqlRecoveryTool;
struct CTableInfo;

struct CCompressedColumn {
    uint8_t Nibble = 0;
    bool IsNull = true;       // nibble 0, 13 to 15, or no descriptor
    bool PageSymbol = false;  // nibble 12: one byte of short data, a symbol number
    bool BitOne = false;      // nibble 11
    bool Long = false;        // nibble 10
    uint32_t Start = 0;       // relative to the record's first byte
    uint32_t Length = 0;
    uint16_t Flags = 0;       // flags of a long value's end offset
};

struct CCompressedRecordLayout {
    uint8_t Header = 0;
    uint16_t ColumnCount = 0;
    uint32_t ClusterBytes = 0;
    uint32_t ShortStart = 0;
    uint32_t LongStart = 0;
    std::vector<CCompressedColumn> Columns;  // descriptor position p at index p - 1

    // Position p (1-based); a position without a descriptor reads as NULL.
    CCompressedColumn At(uint32_t position) const {
        return position >= 1 && position <= Columns.size() ? Columns[position - 1] : CCompressedColumn();
    }
};

bool CompressedHeaderAccepted(uint8_t header);
// Lays out a record; `record` runs from the record's first byte to its page's
// end. false when the header byte is not accepted.
bool ParseCompressedRecordLayout(mdf::ByteSpan record, CCompressedRecordLayout& out);

// Bytes of a "%03d"-per-byte text (anchor values and dictionary symbols); a
// varchar or char anchor (types 167, 175) holds one character per byte.
QByteArray CompressionTextBytes(const QString& text, bool onePerCharacter);

// A value of a page-compressed page rebuilt from its stored bytes, the
// column's anchor value and the page dictionary.
QByteArray PageCompressedValue(mdf::ByteSpan record, const CCompressedColumn& column, const QByteArray& anchor,
                               const QStringList& dictionary);

bool IsPageCompressedFlag(uint8_t pageFlags);

// The case of the integer, bit, decimal, money and character types for a
// compressed value (big-endian offset-binary integers, vardecimal, widened
// or UTF-16/SCSU text). `handled` is false for the other types.
QString CompressedValueText(const CColumnValueRef& ref, ValueOutput mode, bool* handled);

// Decodes the record at `recordOffset` of data file `fileId` for
// CurrentTable, as DecodeSparseRecord does. 1 when handled or skipped, 0
// when it stopped on StopRequested.
int DecodeCompressedRecord(CSqlRecoveryTool& engine, int64_t recordOffset, CTableInfo* table, uint16_t fileId,
                           uint8_t pageFlags);
// The same with an explicit value case; the INSERT statement built is
// returned through `statement` when given.
int DecodeCompressedRecordWith(CSqlRecoveryTool& engine, int64_t recordOffset, uint16_t fileId, uint8_t pageFlags,
                               const ColumnValueCase& valueCase, QString* statement = nullptr);
