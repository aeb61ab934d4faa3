/*
 * Maps a column's collation id to the Windows code page its non-Unicode data uses, and turns
 * stored bytes into text in that code page. CodePageByCollationId first tests the id's top byte,
 * the sort order of an SQL_ collation, against fixed ranges; when none matches it takes the family
 * from the low 11 bits and passes it to CodePageBySortId. CodePageBytesToText sends the four
 * double-byte pages through a Qt codec as a whole. It reads every other page through a 256-entry
 * table per code page, built once on first use. Any page it does not know falls back to 1252.
 */
#include "code_pages.h"

#include <QTextCodec>

#include <algorithm>
#include <array>
#include <mutex>

namespace mdf {

// Family numbers that no case lists, including 0, give 1252.
uint32_t CodePageBySortId(uint8_t family) {
    switch (family) {
    case 1: return 1256;   // Arabic
    case 3: case 47: case 62: return 950;   // Chinese_Taiwan_*, Chinese_Hong_Kong_Stroke_90
    case 4: case 13: case 19: case 20: case 22: case 23: case 24: case 28: case 42:
        return 1250;  // Czech, Hungarian, Polish, Romanian, Croatian, Slovak, Albanian, Slovenian
    case 7: return 1253;   // Greek
    case 12: return 1255;  // Hebrew
    case 16: case 43: return 932;   // Japanese
    case 17: case 44: return 949;   // Korean_Wansung
    case 21: case 27: case 33: case 55: case 57: case 58: case 61:
        return 1251;  // Cyrillic_General, Ukrainian, Macedonian, Kazakh, Tatar, Azeri_Cyrillic
    case 25: return 874;   // Thai
    case 26: case 54: case 56: return 1254;  // Turkish, Azeri_Latin, Uzbek_Latin
    case 29: case 30: case 31: case 39: return 1257;  // Estonian, Latvian, Lithuanian
    case 32: return 1258;  // Vietnamese
    case 36: case 46: case 67: return 936;   // Chinese_Prc, Chinese_Simplified_Pinyin_100
    default: return 1252;
    }
}

uint32_t CodePageByCollationId(uint32_t collationId) {
    // A Windows collation has a zero top byte, so none of the ranges below match it and the family
    // decides. For example, 0x3400D008 >> 24 = 52, which falls in 51..54 and gives 1252.
    const uint32_t sortOrder = collationId >> 24;
    if (sortOrder >= 30 && sortOrder <= 34) return 437;
    if ((sortOrder >= 40 && sortOrder <= 44) || sortOrder == 49 || (sortOrder >= 55 && sortOrder <= 61)) return 850;
    if (sortOrder >= 51 && sortOrder <= 54) return 1252;
    if (sortOrder >= 81 && sortOrder <= 96) return 1250;
    if (sortOrder >= 105 && sortOrder <= 108) return 1251;
    if (sortOrder >= 113 && sortOrder <= 124) return 1253;
    if (sortOrder >= 129 && sortOrder <= 130) return 1254;
    if (sortOrder >= 137 && sortOrder <= 138) return 1255;
    if (sortOrder >= 145 && sortOrder <= 146) return 1256;
    if (sortOrder >= 153 && sortOrder <= 160) return 1257;
    if (sortOrder >= 183 && sortOrder <= 186) return 1252;
    if (sortOrder >= 210 && sortOrder <= 217) return 1252;  // SQL_EBCDIC..._CP1_: stored as 1252
    // The mask keeps 11 bits, so a family can exceed 0xFF. Such a family gives 1252 directly
    // rather than being cut to a byte, which could alias a real family.
    const uint32_t family = collationId & 0x7FF;
    return family <= 0xFF ? CodePageBySortId(uint8_t(family)) : 1252;
}

namespace {

// These are the names handed to QTextCodec::codecForName. Code pages without a case, 874 included,
// get windows-1252 here.
const char* CodecName(uint32_t codePage) {
    switch (codePage) {
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    case 437: return "IBM437";
    case 850: return "IBM850";
    case 932: return "Shift_JIS";
    case 936: return "GBK";
    case 949: return "windows-949";
    case 950: return "Big5";
    default: return "windows-1252";
    }
}

// For these code pages one byte alone may be half a character, so their bytes must be decoded as a
// whole string, never through a per-byte table.
bool IsMultiByte(uint32_t codePage) {
    return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

using ByteTable = std::array<ushort, 256>;

// Windows-874: ASCII, the Thai block at A1..FB in Unicode order, and the few
// punctuation marks of 80..9F (the Thai standard that the codec knows lacks
// them). Undefined bytes keep their own number.
ByteTable Table874() {
    ByteTable t;
    for (int b = 0; b < 256; ++b) t[size_t(b)] = ushort(b);
    t[0x80] = 0x20AC;
    t[0x85] = 0x2026;
    const ushort quotes[] = {0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014};
    for (int i = 0; i < 7; ++i) t[size_t(0x91 + i)] = quotes[i];
    for (int b = 0xA1; b <= 0xFB; ++b)
        if (b < 0xDB || b > 0xDE) t[size_t(b)] = ushort(0x0E01 + (b - 0xA1));
    return t;
}

// Each byte is decoded on its own. It keeps the codec's character only when the result is exactly
// one character other than U+FFFD. Otherwise, or when Qt has no such codec, the byte maps to the
// character of its own number, so no byte is dropped.
ByteTable BuildTable(uint32_t codePage) {
    if (codePage == 874) return Table874();
    ByteTable t;
    QTextCodec* codec = QTextCodec::codecForName(CodecName(codePage));
    for (int b = 0; b < 256; ++b) {
        ushort u = ushort(b);
        if (codec) {
            const char c = char(b);
            QString s = codec->toUnicode(&c, 1);
            if (s.size() == 1 && s[0].unicode() != 0xFFFD) u = s[0].unicode();
        }
        t[size_t(b)] = u;
    }
    return t;
}

// kPages and tables share indices, so index 2 must stay 1252, the fallback returned for unlisted
// code pages. call_once builds all twelve tables exactly once, even if the first calls come from
// several threads at the same time.
const ByteTable& SingleByteTable(uint32_t codePage) {
    static const uint32_t kPages[] = {1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 874, 437, 850};
    static std::array<ByteTable, 12> tables;
    static std::once_flag once;
    std::call_once(once, [] {
        for (size_t i = 0; i < tables.size(); ++i) tables[i] = BuildTable(kPages[i]);
    });
    for (size_t i = 0; i < tables.size(); ++i)
        if (kPages[i] == codePage) return tables[i];
    return tables[2];
}

}  // namespace

QString CodePageBytesToText(ByteSpan bytes, uint32_t codePage) {
    if (bytes.empty()) return QString();
    // Qt takes int lengths, so the length is capped at INT32_MAX / 2; bytes past the cap are not
    // converted.
    const int n = int(std::min<size_t>(bytes.size(), size_t(INT32_MAX / 2)));
    if (IsMultiByte(codePage)) {
        // The codecs are looked up once. A null entry means Qt lacks that codec, and the bytes are
        // then read through the 1252 table instead.
        static QTextCodec* const codecs[4] = {
            QTextCodec::codecForName("Shift_JIS"), QTextCodec::codecForName("GBK"),
            QTextCodec::codecForName("windows-949"), QTextCodec::codecForName("Big5")};
        QTextCodec* codec = codecs[codePage == 932 ? 0 : codePage == 936 ? 1 : codePage == 949 ? 2 : 3];
        if (codec) return codec->toUnicode(reinterpret_cast<const char*>(bytes.data()), n);
        codePage = 1252;
    }
    const ByteTable& table = SingleByteTable(codePage);
    // Each byte gives exactly one QChar, so the text is n characters long and every slot is
    // written by the loop.
    QString out(n, Qt::Uninitialized);
    QChar* d = out.data();
    const uint8_t* p = bytes.data();
    for (int i = 0; i < n; ++i) d[i] = QChar(table[p[i]]);
    return out;
}

}  // namespace mdf
