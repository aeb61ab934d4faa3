/*
 * Decodes the header of a FixedVar record. The constructor finds the column count, the NULL bitmap
 * and the array of variable-column end offsets once; the accessors then read columns from those
 * positions. Every read goes through ByteSpan, so offsets taken from a damaged record yield zeros
 * or empty spans instead of bytes outside the page.
 */
#include "record_view.h"

#include "page_layout.h"

namespace mdf {

RecordView::RecordView(ByteSpan page, size_t offset) : offset_(offset) {
    // A record that starts inside the page header, or has no room for its 4-byte prefix, stays
    // invalid with every count zero.
    if (offset < size_t(kPageHeaderSize) || !page.has(offset, 4)) return;
    rec_ = page.from(offset);
    valid_ = true;
    columnCount_ = rec_.u16(fixedEnd());
    size_t pos = nullBitmapOffset();
    if (hasNullBitmap()) pos += nullBitmapSize();
    if (hasVariableColumns()) {
        varCount_ = rec_.u16(pos);
        varArray_ = pos + 2;
        // A count that cannot fit in the rest of the page is cut to what fits.
        size_t room = rec_.size() > varArray_ ? (rec_.size() - varArray_) / 2 : 0;
        if (varCount_ > room) varCount_ = uint16_t(room);
    } else {
        // Without variable columns, the array position just marks where the bitmap ends, and
        // varCount_ stays 0.
        varArray_ = pos;
    }
}

bool RecordView::isNull(int columnIndex) const {
    if (!hasNullBitmap() || columnIndex < 0) return false;
    size_t byte = nullBitmapOffset() + size_t(columnIndex) / 8;
    return (rec_.u8(byte) >> (columnIndex % 8)) & 1;
}

uint16_t RecordView::variableEndRaw(int i) const {
    if (i < 0 || i >= varCount_) return 0;
    return rec_.u16(varArray_ + 2 * size_t(i));
}

ByteSpan RecordView::variableColumn(int i, bool* complex) const {
    if (complex) *complex = false;
    if (i < 0 || i >= varCount_) return ByteSpan();
    // Column i starts where column i-1 ends; bit 15 is the complex flag, not part of the offset.
    // Example: ends 0x0020 and 0x8030 give column 1 the bytes 32..47, flagged complex.
    size_t start = i == 0 ? variableDataStart() : size_t(variableEndRaw(i - 1) & 0x7FFF);
    uint16_t endRaw = variableEndRaw(i);
    size_t end = endRaw & 0x7FFF;
    if (complex) *complex = endRaw & 0x8000;
    // An end at or before the start, as in a damaged array, yields an empty span rather than a
    // wrapped length.
    if (end <= start) return ByteSpan();
    return rec_.sub(start, end - start);
}

}  // namespace mdf
