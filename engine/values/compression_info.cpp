/*
 * Parses the compression information that page-compressed pages carry from byte 96: the anchor
 * record, whose per-column values become text indexed by column ordinal, and the page dictionary,
 * whose entries become digit text in stored order. The anchor code first decodes the column
 * descriptors. It then lays out the short-value area and the long-value area that those
 * descriptors imply, and picks each stored column's bytes by its ordinal. A count or length read
 * from the page that would reach past it is cut to the page and sets Damaged. The page-source
 * overload fetches the page and appends the results to the caller's lists.
 */
#include "compression_info.h"

#include "io/page_layout.h"
#include "io/page_source.h"
#include "io/text_util.h"

#include <algorithm>

namespace mdf {

namespace {

// The dictionary offset read below is counted from this byte as well.
constexpr size_t kInfoStart = 96;
constexpr uint8_t kDescNull = 0, kDescEmpty = 1, kDescLong = 10, kDescNoBytes = 11;
constexpr size_t kNoBytesLength = 10;

// Anchor bytes of these types are written as digit text; IsCharAnchorType types get one character
// per byte, and every other type keeps an empty anchor.
bool IsDigitAnchorType(uint16_t t) {
    switch (t) {
    case 36: case 40: case 41: case 42: case 43: case 48: case 52: case 56: case 58: case 59: case 60:
    case 61: case 62: case 98: case 99: case 106: case 108: case 122: case 127: case 165: case 173:
    case 231: case 239: case 240: case 241:
        return true;
    default: return false;
    }
}

bool IsCharAnchorType(uint16_t t) { return t == 167 || t == 175; }

// has stays false for null descriptors, unknown kinds, and long values whose offset is missing or
// out of order.
struct Place {
    bool has = false;
    size_t offset = 0;
    size_t length = 0;
};

// Clusters of 30 columns: ceil(n / 30) - 1 bytes (none for n <= 30).
size_t ClusterBytes(size_t n) { return n == 0 ? 0 : (n + 29) / 30 - 1; }

}  // namespace

// Byte 7 gives "007" and 255 gives "255", so the text is always three times the byte count long.
QString BytesToDigitText(ByteSpan bytes) {
    QString s;
    s.reserve(int(bytes.size() * 3));
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned b = bytes.u8(i);
        s += QChar('0' + int(b / 100));
        s += QChar('0' + int(b / 10 % 10));
        s += QChar('0' + int(b % 10));
    }
    return s;
}

bool IsCompressedVariableType(uint16_t t) {
    switch (t) {
    case 34: case 35: case 98: case 99: case 165: case 167: case 231: case 240: case 241: return true;
    default: return false;
    }
}

// Positions with top nibble 7 first move to top nibble F (0x7FFE becomes 0xFFFE). A position with
// the top bit set is then read as negative: a magnitude of at most 0x200 is returned (0xFFFE gives
// 2), otherwise 0xFE00 - p (0x9000 gives 0x6E00); lower positions come back unchanged.
uint16_t CompressedColumnPosition(uint16_t p) {
    if ((p & 0xF000) == 0x7000) p = uint16_t(p + 0x8000);
    if (p & 0x8000) {
        uint32_t neg = 0x10000u - p;
        p = neg <= 0x200 ? uint16_t(neg) : uint16_t(0xFE00u - p);
    }
    return p;
}

CompressionInfo ReadCompressionInfo(ByteSpan page, const std::vector<CompressionColumn>& columns) {
    CompressionInfo info;
    uint8_t flags = page.u8(kInfoStart);
    // Only flags 2 and 6 pass; any other value returns an info with both Read flags false.
    if ((flags & ~0x04) != 0x02) return info;
    uint16_t dictOffset = page.u16(kInfoStart + 3);
    // With flags 6 the word at byte 101 decides whether the dictionary is read, which is why the
    // anchor record then starts two bytes later.
    bool dictOn = flags == 6 && page.u16(kInfoStart + 5) != 0;
    size_t a = flags == 6 ? 103 : 101;

    uint8_t status = page.u8(a);
    // Status 1 or 0x21 (bit 5 ignored) marks a readable anchor record; otherwise only the
    // dictionary, if on, is read.
    if ((status & 0xDF) == 1) {
        info.AnchorRead = true;
        for (const auto& c : columns)
            if (c.SystemTypeId == 240) info.HasClrColumn = true;

        size_t pos = a + 1;
        size_t n = page.u8(pos++);
        // A first byte above 127 starts a two-byte count: 0x81 0x04 gives 1 * 256 + 4 = 260
        // columns.
        if (n > 127) n = (n - 128) * 256 + page.u8(pos++);
        // Two descriptors a byte; a count whose array would leave the page is
        // cut to what the page holds.
        size_t descBytes = (n + 1) / 2;
        if (!page.has(pos, descBytes)) {
            info.Damaged = true;
            descBytes = pos < page.size() ? page.size() - pos : 0;
        }
        std::vector<uint8_t> desc;
        desc.reserve(descBytes * 2);
        for (size_t i = 0; i < descBytes; ++i) {
            uint8_t b = page.u8(pos + i);
            // Low nibble first; an odd count also decodes the unused top nibble, so desc can hold
            // n + 1 entries.
            desc.push_back(b & 0x0F);
            desc.push_back(b >> 4);
        }
        // The cluster bytes are skipped unread: none up to 30 columns, one byte for 31 to 60.
        pos += descBytes + ClusterBytes(n);
        size_t shortStart = pos;
        size_t shortTotal = 0;
        for (uint8_t d : desc)
            if (d >= 1 && d <= 9) shortTotal += d - 1u;
        size_t longHeader = shortStart + shortTotal;
        size_t countAt = longHeader + 1;
        size_t longCount = page.u16(countAt);
        if (!page.has(countAt + 2, longCount * 2)) {
            // The end-offset array may not run past the page.
            size_t room = countAt + 2 < page.size() ? (page.size() - countAt - 2) / 2 : 0;
            if (longCount) info.Damaged = true;
            longCount = std::min(longCount, room);
        }
        // Long values start after the end-offset array and a second run of cluster bytes, and
        // their offsets are relative to this point.
        size_t longStart = countAt + 2 + 2 * longCount + ClusterBytes(n);

        std::vector<Place> places(desc.size());
        size_t shortPos = shortStart;
        size_t longIndex = 0;
        for (size_t i = 0; i < desc.size(); ++i) {
            uint8_t d = desc[i];
            Place& pl = places[i];
            if (d == kDescEmpty) {
                pl = {true, shortPos, 0};
            } else if (d >= 2 && d <= 9) {
                pl = {true, shortPos, size_t(d - 1)};
                shortPos += d - 1u;
            } else if (d == kDescLong) {
                // The k-th long descriptor uses the k-th end offset; one without an offset still
                // consumes its index.
                size_t k = longIndex++;
                if (k >= longCount) {
                    info.Damaged = true;
                    continue;
                }
                // Only the low 13 bits count: ends 5 and 12 give bytes 0 to 5 and 5 to 12 after
                // longStart.
                size_t end = page.u16(countAt + 2 + 2 * k) & 0x1FFF;
                size_t begin = k == 0 ? 0 : page.u16(countAt + 2 + 2 * (k - 1)) & 0x1FFF;
                if (end < begin) {
                    info.Damaged = true;
                    continue;
                }
                pl = {true, longStart + begin, end - begin};
            } else if (d == kDescNoBytes) {
                pl = {true, shortPos, kNoBytesLength};
            }
        }

        // The list is sized by the highest ordinal of any stored column, capped at 0x8000, so that
        // index ordinal - 1 exists for each of them.
        int maxOrdinal = 0;
        for (const auto& c : columns)
            if (c.PhysicalPosition != 0 && c.Ordinal > maxOrdinal) maxOrdinal = std::min(c.Ordinal, 0x8000);
        info.AnchorValues.reserve(maxOrdinal);
        for (int i = 0; i < maxOrdinal; ++i) info.AnchorValues.append(QString());
        std::vector<bool> taken(size_t(maxOrdinal), false);
        for (const auto& c : columns) {
            if (c.PhysicalPosition == 0 || c.Ordinal <= 0 || c.Ordinal > maxOrdinal) continue;
            size_t idx = size_t(c.Ordinal - 1);
            // When two columns share an ordinal, only the first one listed fills the slot.
            if (taken[idx]) continue;
            taken[idx] = true;
            if (idx >= desc.size()) continue;  // no descriptor for this column
            uint8_t d = desc[idx];
            if (d == kDescNull || d == kDescEmpty) continue;
            const Place& pl = places[idx];
            if (!pl.has) continue;
            ByteSpan bytes = page.sub(pl.offset, pl.length);
            // A value running past the page is kept as far as the page goes.
            if (bytes.size() < pl.length) info.Damaged = true;
            if (IsDigitAnchorType(c.SystemTypeId))
                info.AnchorValues[int(idx)] = BytesToDigitText(bytes);
            else if (IsCharAnchorType(c.SystemTypeId))
                info.AnchorValues[int(idx)] = Latin1BytesToText(bytes);
        }
    }

    if (dictOn) {
        info.DictionaryRead = true;
        size_t d = kInfoStart + dictOffset;
        size_t e = page.u16(d);
        if (!page.has(d + 2, 2 * e)) {
            size_t room = d + 2 < page.size() ? (page.size() - d - 2) / 2 : 0;
            if (e) info.Damaged = true;
            e = std::min(e, room);
        }
        // Ends count from the dictionary start, so the first entry follows the offset array: two
        // entries ending at 10 and 13 are bytes 6 to 10 and 10 to 13 from d.
        size_t prev = 2 + 2 * e;
        for (size_t k = 0; k < e; ++k) {
            size_t end = page.u16(d + 2 + 2 * k);
            // An out-of-order end still yields an empty entry so that later entries keep their
            // symbol index, and prev is left where it was.
            if (end < prev) {
                info.Damaged = true;
                info.DictionaryEntries.append(QString());
                continue;
            }
            ByteSpan bytes = page.sub(d + prev, end - prev);
            if (bytes.size() < end - prev) info.Damaged = true;
            info.DictionaryEntries.append(BytesToDigitText(bytes));
            prev = end;
        }
    }
    return info;
}

CompressionInfo ReadCompressionInfo(CPageSource& pages, uint16_t fileId, int64_t pageOffset,
                                    const std::vector<CompressionColumn>& columns, QStringList& anchorValues,
                                    QStringList& dictionaryEntries) {
    PageView v = pages.pageAt(fileId, pageOffset);
    CompressionInfo info = ReadCompressionInfo(v.bytes(), columns);
    anchorValues += info.AnchorValues;
    dictionaryEntries += info.DictionaryEntries;
    return info;
}

}  // namespace mdf
