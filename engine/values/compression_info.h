// Compression information of a page of a page-compressed table: the anchor
// record (per column a prefix shared by the page's records) and the page
// dictionary (values that records name by a one-byte symbol).
//
//   page byte  width  field
//   96         1      flags: 0x02 anchor record present, 0x04 dictionary present
//   97         2      (not read)
//   99         2      dictionary offset, counted from page byte 96
//   101        2      with flags 6: non-zero when the dictionary is to be read
//   101 / 103  -      anchor record (flags 2 / 6), in the column-descriptor format
//
// Both outputs hold byte strings as digit text: every byte as three decimal
// digits ("%03d"); char and varchar anchors hold one character per byte.
#pragma once

#include "io/byte_reader.h"

#include <QStringList>

#include <cstdint>
#include <vector>

namespace mdf {

class CPageSource;

// What the reader needs of one column of the table being decoded.
struct CompressionColumn {
    uint16_t SystemTypeId = 0;
    uint16_t PhysicalPosition = 0;  // 0 for a computed column (no stored value)
    int Ordinal = 0;                // descriptor position, 1-based
};

struct CompressionInfo {
    // Indexed by ordinal - 1, so that an entry always sits where the record
    // decoder looks for it; "" where a column has no anchor value.
    QStringList AnchorValues;
    QStringList DictionaryEntries;
    bool AnchorRead = false;
    bool DictionaryRead = false;
    // A column of type 240 (CLR) was met while the anchor was read.
    bool HasClrColumn = false;
    // A count, offset or length of the structure pointed outside the page;
    // the values concerned were cut at the page end or left empty.
    bool Damaged = false;
};

// The structure of one whole page (8192 bytes).
CompressionInfo ReadCompressionInfo(ByteSpan page, const std::vector<CompressionColumn>& columns);

// The same, reading the page at byte offset `pageOffset` of file `fileId`,
// and appending to the caller's lists (which the caller empties per page).
CompressionInfo ReadCompressionInfo(CPageSource& pages, uint16_t fileId, int64_t pageOffset,
                                    const std::vector<CompressionColumn>& columns, QStringList& anchorValues,
                                    QStringList& dictionaryEntries);

// The physical position of a variable-length column as compressed records
// use it. Not idempotent for every input: apply it once per table, not per page.
uint16_t CompressedColumnPosition(uint16_t p);

// Types whose physical position the reader normalises (34, 35, 98, 99, 165,
// 167, 231, 240, 241).
bool IsCompressedVariableType(uint16_t systemTypeId);

// Bytes as three decimal digits each.
QString BytesToDigitText(ByteSpan bytes);

}  // namespace mdf
