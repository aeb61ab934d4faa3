/*
 * Decodes single-byte-mode SCSU text byte by byte. Quote tags (SQn, SQU) add one character each,
 * SCn and SDn select or define a window, and once a window tag has been seen, other high bytes map
 * through the current window. Redefined offsets live in a per-value ScsuWindows array that the
 * loop and ScsuMapByte share.
 */
#include "scsu.h"

#include <algorithm>

namespace mdf {

namespace {

constexpr uint16_t kStaticWindow[8] = {0x0000, 0x0080, 0x0100, 0x0300, 0x2000, 0x2080, 0x2100, 0x3000};
constexpr uint16_t kDefaultDynamicWindow[8] = {0x0080, 0x00C0, 0x0400, 0x0600, 0x0900, 0x3040, 0x30A0, 0xFF00};

// 0x80 itself counts as low, so it maps through the static window when quoted and stays itself in
// running text.
bool IsHigh(uint8_t b) { return b > 0x80; }

}  // namespace

uint16_t ScsuMapByte(int windowPlusOne, ByteSpan bytes, size_t index, const ScsuWindows& windows) {
    // windowPlusOne 1 gives window 0, and the mask keeps any argument within 0 to 7. With no
    // redefinition, SQ1 of 0x41 gives 0x41 and SQ1 of 0xC1 gives 0x00C1.
    const size_t n = size_t(windowPlusOne - 1) & 7;
    const uint8_t b = bytes.u8(index);
    if (windows[n]) return uint16_t(windows[n] + (IsHigh(b) ? b - 0x80 : b));
    return IsHigh(b) ? uint16_t(kDefaultDynamicWindow[n] + (b - 0x80)) : uint16_t(kStaticWindow[n] + b);
}

uint16_t ReadBigEndian16(ByteSpan bytes, size_t index) {
    return uint16_t(bytes.u8(index) * 256 + bytes.u8(index + 1));
}

QString DecompressUnicodeScsu(ByteSpan bytes) {
    const size_t size = bytes.size();
    ScsuWindows windows{};
    QString out;
    out.reserve(int(std::min<size_t>(size, 1u << 20)));
    auto add = [&](uint16_t unit) {
        if (unit) out.append(QChar(unit));
    };

    bool windowMode = false;  // false until the first SCn or SDn
    size_t window = 0;
    bool windowFromChange = true;  // SCn (true) or SDn (false) selected the window
    uint16_t currentOffset = 0;

    // Character of a high byte in the current window.
    auto mapHigh = [&](uint8_t b, size_t at) -> uint16_t {
        // A high byte that ends the value under an SCn-selected window 0 loses only 0x80: 0xE9
        // gives U+0069 rather than the window offset plus 0x69.
        if (window == 0 && windowFromChange && at + 1 == size) return uint16_t(b - 0x80);
        return uint16_t(currentOffset + (b - 0x80));
    };

    size_t i = 0;
    while (i < size) {
        const uint8_t b = bytes.u8(i);
        if (b >= 0x01 && b <= 0x08) {  // SQn
            add(ScsuMapByte(b, bytes, i + 1, windows));
            i += 2;
        } else if (b == 0x0E) {  // SQU
            add(ReadBigEndian16(bytes, i + 1));
            i += 3;
        } else if (b >= 0x10 && b <= 0x17) {  // SCn
            window = b - 0x10;
            windowFromChange = true;
            windowMode = true;
            currentOffset = windows[window] ? windows[window] : kDefaultDynamicWindow[window];
            // A final SC0 adds U+0010, which the chop at the end then removes.
            if (window == 0 && i + 1 == size) {
                add(0x0010);
                i += 1;
                continue;
            }
            // The byte after the tag is a character even when it looks like a tag.
            const uint8_t c = bytes.u8(i + 1);
            add(IsHigh(c) ? mapHigh(c, i + 1) : c);
            i += 2;
        } else if (b >= 0x18 && b <= 0x1F) {  // SDn
            window = b - 0x18;
            const uint8_t x = bytes.u8(i + 1);
            // Arguments below 0x68 scale by 0x80 (0x08 gives 0x0400), and larger ones are shifted
            // first (0x68 gives 0xE000). An argument of 0 stores 0, which later reads as not
            // redefined.
            windows[window] = uint16_t((x < 0x68 ? unsigned(x) : unsigned(x) + 0x158) * 0x80);
            windowFromChange = false;
            windowMode = true;
            currentOffset = windows[window];
            i += 2;
        } else if (windowMode && IsHigh(b)) {
            add(mapHigh(b, i));
            i += 1;
        } else {
            add(b);
            i += 1;
        }
    }
    if (size && bytes.u8(size - 1) == 0x10 && !out.isEmpty()) out.chop(1);
    return out;
}

}  // namespace mdf
