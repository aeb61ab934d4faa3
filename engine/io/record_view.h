// A bounds-checked view of one stored record in the FixedVar format.
//
//   record offset  width   field
//   0              1       status byte A: bits 1-3 record type (0 primary,
//                          1 forwarded, 2 forwarding stub, 3 index, 4 blob
//                          fragment, 5 ghost index, 6 ghost data, 7 ghost
//                          version), 0x10 NULL bitmap present, 0x20 variable
//                          columns present, 0x40 version tag
//   1              1       status byte B
//   2              2       F: offset of the column-count field (end of the
//                          fixed-length part)
//   F              2       n: number of columns
//   F + 2          ceil(n/8) NULL bitmap (when present)
//   next           2       m: number of variable-length columns (when present)
//   next           2 * m   end offsets of the variable columns, from the
//                          record start; bit 15 marks a complex (off-row) value
//   next           ...     variable column data
//
// Nothing here trusts the record: every field is clipped to the page.
#pragma once

#include "byte_reader.h"

#include <cstdint>

namespace mdf {

class RecordView {
public:
    RecordView() = default;
    // page: the whole page; offset: the record's page offset (from its slot).
    RecordView(ByteSpan page, size_t offset);

    bool valid() const { return valid_; }
    size_t offset() const { return offset_; }
    // The bytes from the record start to the end of the page.
    ByteSpan bytes() const { return rec_; }

    uint8_t statusA() const { return rec_.u8(0); }
    uint8_t statusB() const { return rec_.u8(1); }
    int recordType() const { return (statusA() >> 1) & 7; }
    bool hasNullBitmap() const { return statusA() & 0x10; }
    bool hasVariableColumns() const { return statusA() & 0x20; }
    bool isGhost() const { return (statusA() & 0xDF) == 0x1C; }

    uint16_t fixedEnd() const { return rec_.u16(2); }
    uint16_t columnCount() const { return columnCount_; }
    // Offset of the NULL bitmap from the record start.
    size_t nullBitmapOffset() const { return size_t(fixedEnd()) + 2; }
    size_t nullBitmapSize() const { return (size_t(columnCount_) + 7) / 8; }
    // Bit i of the NULL bitmap (0-based column index); false when absent or cut off.
    bool isNull(int columnIndex) const;

    // Variable part, as stored (0 when absent).
    uint16_t variableCount() const { return varCount_; }
    size_t variableArrayOffset() const { return varArray_; }
    // Raw end offset of variable column i (0-based), with its complex bit.
    uint16_t variableEndRaw(int i) const;
    // Start of the variable data area (after the end-offset array).
    size_t variableDataStart() const { return varArray_ + 2 * size_t(varCount_); }
    // Bytes of variable column i, clipped to the page; `complex` receives bit 15.
    ByteSpan variableColumn(int i, bool* complex = nullptr) const;

    // The fixed-length bytes between offset 4 and F, clipped to the page.
    ByteSpan fixedPart() const { return rec_.sub(4, fixedEnd() > 4 ? size_t(fixedEnd()) - 4 : 0); }

private:
    ByteSpan rec_;
    size_t offset_ = 0;
    bool valid_ = false;
    uint16_t columnCount_ = 0;
    uint16_t varCount_ = 0;
    size_t varArray_ = 0;
};

}  // namespace mdf
