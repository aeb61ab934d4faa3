/*
 * Gives the name of a collation from the four-byte id stored with a column, with
 * Latin1_General_CI_AS for any id it does not know. On first use, BuildTable fills one vector.
 * Windows collations are made by WindowsId from a version, a comparison style and a family number,
 * and their names join the family name with the style's suffix. The SQL_ collations are added as
 * whole ids with fixed names, plus one hand-written Macedonian_FYROM_90 entry. The vector is then
 * sorted by id so that CollationNameById can find an exact match by binary search.
 */
#include "collation_names.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Returned for every id that has no exact match in the table, including 0.
const char kDefaultCollation[] = "Latin1_General_CI_AS";

// Suffix of each comparison style: bit 0 case-insensitive, bit 1
// accent-insensitive, bit 2 no kana sensitivity, bit 3 no width sensitivity.
const char* const kStyleSuffix[17] = {
    "_CS_AS_KS_WS", "_CI_AS_KS_WS", "_CS_AI_KS_WS", "_CI_AI_KS_WS", "_CS_AS_WS", "_CI_AS_WS",
    "_CS_AI_WS",    "_CI_AI_WS",    "_CS_AS_KS",    "_CI_AS_KS",    "_CS_AI_KS", "_CI_AI_KS",
    "_CS_AS",       "_CI_AS",       "_CS_AI",       "_CI_AI",       "_Bin",
};

// number is the family field of a Windows id, the bits below the style. name is the text that goes
// in front of the style suffix.
struct Family {
    uint16_t number;
    const char* name;
};

// Version 0 families that have every style 0 to 16.
const Family kAllStyles[] = {
    {1, "Arabic"}, {8, "Latin1_General"}, {24, "Albanian"}, {36, "Chinese_Prc"},
    {46, "Chinese_Prc_Stroke"}, {47, "Chinese_Taiwan_Bopomofo"},
};

// Version 0 families without style 0.
const Family kNoStyleZero[] = {
    {3, "Chinese_Taiwan_stroke"}, {4, "Czech"}, {5, "Danish_norwegian"}, {7, "Greek"},
    {9, "Traditional_Spanish"}, {10, "Finnish_swedish"}, {11, "French"}, {12, "Hebrew"},
    {13, "Hungarian"}, {14, "Icelandic"}, {16, "Japanese"}, {17, "Korean_wansung"},
    {19, "Polish"}, {20, "Romanian"}, {21, "Cyrillic_General"}, {22, "Croatian"},
    {23, "Slovak"}, {25, "Thai"}, {26, "Turkish"}, {27, "Ukrainian"}, {28, "Slovenian"},
    {29, "Estonian"}, {30, "Latvian"}, {31, "Lithuanian"}, {32, "Vietnamese"},
    {33, "Macedonian"}, {39, "Lithuanian_Classic"}, {40, "Modern_Spanish"},
    {41, "German_Phonebook"}, {42, "Hungarian_Technical"}, {43, "Japanese_Unicode"},
    {44, "Korean_wansung_unicode"}, {45, "Georgian_Modern_Sort"},
};

// Families that exist only as case-insensitive, accent-sensitive (style 13).
struct VersionedFamily {
    // Shifted to bit 17 by WindowsId. Because of it the same family number can appear twice, e.g.
    // family 8 at version 0 (Latin1_General) and at version 2 (Latin1_General_100).
    uint32_t version;
    Family family;
};
// Each entry adds one id, at its own version, with style 13 and the suffix _CI_AS.
const VersionedFamily kStyle13Only[] = {
    {0, {34, "Hindi"}},
    {1, {53, "Indic_General_90"}}, {1, {54, "Azeri_Latin_90"}}, {1, {55, "Kazakh_90"}},
    {1, {56, "Uzbek_Latin_90"}}, {1, {57, "Tatar_90"}}, {1, {59, "Syriac_90"}},
    {1, {60, "Divehi_90"}}, {1, {61, "Azeri_Cyrillic_90"}},
    {1, {62, "Chinese_Hong_Kong_Stroke_90"}},
    {2, {8, "Latin1_General_100"}}, {2, {67, "Chinese_Simplified_Pinyin_100"}},
};

// The SQL_ collations: whole ids, never looked up by their lower 24 bits.
const std::pair<uint32_t, const char*> kSqlCollations[] = {
    {0x1E010008, "SQL_Latin1_General_CP437_BIN"},
    {0x1F00C008, "SQL_Latin1_General_CP437_CS_AS"},
    {0x2000D008, "SQL_Latin1_General_CP437_CI_AS"},
    {0x2100D008, "SQL_Latin1_General_Pref_CP437_CI_AS"},
    {0x2200F008, "SQL_Latin1_General_CP437_CI_AI"},
    {0x28010008, "SQL_Latin1_General_CP850_BIN"},
    {0x2900C008, "SQL_Latin1_General_CP850_CS_AS"},
    {0x2A00D008, "SQL_Latin1_General_CP850_CI_AS"},
    {0x2B00D008, "SQL_Latin1_General_Pref_CP850_CI_AS"},
    {0x2C00F008, "SQL_Latin1_General_CP850_CI_AI"},
    {0x3100D008, "SQL_1xCompat_CP850_CI_AS"},
    {0x3300C008, "SQL_Latin1_General_CP1_CS_AS"},
    {0x3400D008, "SQL_Latin1_General_CP1_CI_AS"},
    {0x3500D008, "SQL_Latin1_General_Pref_CP1_CI_AS"},
    {0x3600F008, "SQL_Latin1_General_CP1_CI_AI"},
    {0x3700C008, "SQL_AltDiction_CP850_CS_AS"},
    {0x3800D008, "SQL_AltDiction_Pref_CP850_CI_AS"},
    {0x3900F008, "SQL_AltDiction_CP850_CI_AI"},
    {0x3A00D00A, "SQL_Scandinavian_Pref_CP850_CI_AS"},
    {0x3B00C00A, "SQL_Scandinavian_CP850_CS_AS"},
    {0x3C00D00A, "SQL_Scandinavian_CP850_CI_AS"},
    {0x3D00D008, "SQL_AltDiction_CP850_CI_AS"},
    {0x5100C008, "SQL_Latin1_General_CP1250_CS_AS"},
    {0x5200D008, "SQL_Latin1_General_CP1250_CI_AS"},
    {0x5300C004, "SQL_Czech_CP1250_CS_AS"},
    {0x5300D016, "SQL_Czech_CP1250_CS_AS"},
    {0x5400D004, "SQL_Czech_CP1250_CI_AS"},
    {0x5400D016, "SQL_Czech_CP1250_CI_AS"},
    {0x5500C00D, "SQL_Hungarian_CP1250_CS_AS"},
    {0x5600D00D, "SQL_Hungarian_CP1250_CI_AS"},
    {0x5700C013, "SQL_Polish_CP1250_CS_AS"},
    {0x5800D013, "SQL_Polish_CP1250_CI_AS"},
    {0x5900C014, "SQL_Romanian_CP1250_CS_AS"},
    {0x5A00D014, "SQL_Romanian_CP1250_CI_AS"},
    {0x5C00D016, "SQL_Croatian_CP1250_CI_AS"},
    {0x5D00C917, "SQL_Slovak_CP1250_CS_AS"},
    {0x5D00D016, "SQL_Croatian_CP1250_CS_AS"},
    {0x5E00D017, "SQL_Slovak_CP1250_CI_AS"},
    {0x5F00C01C, "SQL_Slovenian_CP1250_CS_AS"},
    {0x6000D01C, "SQL_Slovenian_CP1250_CI_AS"},
    {0x6900C008, "SQL_Latin1_General_CP1251_CS_AS"},
    {0x6A00D008, "SQL_Latin1_General_CP1251_CI_AS"},
    {0x6B00C01B, "SQL_Ukrainian_CP1251_CS_AS"},
    {0x6C00D01B, "SQL_Ukrainian_CP1251_CI_AS"},
    {0x7100C008, "SQL_Latin1_General_CP1253_CS_AS"},
    {0x7200D008, "SQL_Latin1_General_CP1253_CI_AS"},
    {0x7800C008, "SQL_MixDiction_CP1253_CS_AS"},
    {0x7900D008, "SQL_AltDiction_CP1253_CS_AS"},
    {0x7C00F008, "SQL_Latin1_General_CP1253_CI_AI"},
    {0x8100C01A, "SQL_Latin1_General_CP1254_CS_AS"},
    {0x8200D01A, "SQL_Latin1_General_CP1254_CI_AS"},
    {0x8900C008, "SQL_Latin1_General_CP1255_CS_AS"},
    {0x8A00D008, "SQL_Latin1_General_CP1255_CI_AS"},
    {0x9100C008, "SQL_Latin1_General_CP1256_CS_AS"},
    {0x9200D008, "SQL_Latin1_General_CP1256_CI_AS"},
    {0x9900C008, "SQL_Latin1_General_CP1257_CS_AS"},
    {0x9A00D008, "SQL_Latin1_General_CP1257_CI_AS"},
    {0x9B00C01D, "SQL_Estonian_CP1257_CS_AS"},
    {0x9C00D01D, "SQL_Estonian_CP1257_CI_AS"},
    {0x9D00C01E, "SQL_Latvian_CP1257_CS_AS"},
    {0x9E00D01E, "SQL_Latvian_CP1257_CI_AS"},
    {0x9F00C01F, "SQL_Lithuanian_CP1257_CS_AS"},
    {0xA000D01F, "SQL_Lithuanian_CP1257_CI_AS"},
    {0xB700D005, "SQL_Danish_Pref_CP1_CI_AS"},
    {0xB800D00A, "SQL_SwedishPhone_Pref_CP1_CI_AS"},
    {0xB900D00A, "SQL_SwedishStd_Pref_CP1_CI_AS"},
    {0xBA00D00E, "SQL_Icelandic_Pref_CP1_CI_AS"},
    {0xD200C008, "SQL_EBCDIC037_CP1_CS_AS"},
    {0xD300C029, "SQL_EBCDIC273_CP1_CS_AS"},
    {0xD400C005, "SQL_EBCDIC277_CP1_CS_AS"},
    {0xD500C00A, "SQL_EBCDIC278_CP1_CS_AS"},
    {0xD600C008, "SQL_EBCDIC280_CP1_CS_AS"},
    {0xD700C028, "SQL_EBCDIC284_CP1_CS_AS"},
    {0xD800C008, "SQL_EBCDIC285_CP1_CS_AS"},
    {0xD900C00B, "SQL_EBCDIC297_CP1_CS_AS"},
};

// The parts are added, so they must not overlap: style goes in bits 12 to 16 and the family stays
// below 4096. For example, WindowsId(0, 13, 8) = 13 << 12 + 8 = 0xD008, which is
// Latin1_General_CI_AS. WindowsId(2, 13, 8) = 0x4D008.
constexpr uint32_t WindowsId(uint32_t version, uint32_t style, uint32_t family) {
    return (version << 17) + (style << 12) + family;
}

using Table = std::vector<std::pair<uint32_t, QString>>;

Table BuildTable() {
    Table t;
    // The reserve is only a capacity hint; the vector grows if more entries are added.
    t.reserve(740);
    auto add = [&t](uint32_t id, const QString& name) { t.emplace_back(id, name); };
    for (const Family& f : kAllStyles)
        for (uint32_t s = 0; s <= 16; ++s)
            add(WindowsId(0, s, f.number), QLatin1String(f.name) + QLatin1String(kStyleSuffix[s]));
    for (const Family& f : kNoStyleZero)
        for (uint32_t s = 1; s <= 16; ++s)
            add(WindowsId(0, s, f.number), QLatin1String(f.name) + QLatin1String(kStyleSuffix[s]));
    for (const VersionedFamily& v : kStyle13Only)
        add(WindowsId(v.version, 13, v.family.number),
            QLatin1String(v.family.name) + QLatin1String(kStyleSuffix[13]));
    // Macedonian_FYROM_90 has every style, its binary one spelled in capitals,
    // and the only BIN2 entry among the Windows ids (bit 11 set).
    for (uint32_t s = 0; s <= 15; ++s)
        add(WindowsId(1, s, 58), QLatin1String("Macedonian_FYROM_90") + QLatin1String(kStyleSuffix[s]));
    // Added apart from the loop because style 16's suffix would spell it _Bin.
    add(WindowsId(1, 16, 58), QStringLiteral("Macedonian_FYROM_90_BIN"));
    // Written as a whole id rather than through WindowsId.
    add(0x0002083Au, QStringLiteral("Macedonian_FYROM_90_BIN2"));
    // These ids have a non-zero top byte, while every WindowsId value here has a zero one, so the
    // two groups cannot collide. Two SQL ids may still share a name.
    for (const auto& e : kSqlCollations) add(e.first, QLatin1String(e.second));
    // The lookup depends on this ascending order. Ids must be unique: std::sort is not stable, so
    // with a duplicate id, which name is found would not be fixed.
    std::sort(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return t;
}

const Table& CollationTable() {
    // A function-local static is initialised once, on the first call, and later calls share it.
    // The language makes that first initialisation safe when several threads call at the same
    // time.
    static const Table table = BuildTable();
    return table;
}

}  // namespace

QString CollationNameById(uint32_t collationId) {
    const Table& t = CollationTable();
    // lower_bound gives the first entry whose id is not below collationId, so only an equal id
    // counts. For example, 0x0000D008 gives Latin1_General_CI_AS, while 0x0000D000, with family 0,
    // falls through to the default.
    auto it = std::lower_bound(t.begin(), t.end(), collationId,
                               [](const auto& e, uint32_t id) { return e.first < id; });
    if (it != t.end() && it->first == collationId) return it->second;
    return QLatin1String(kDefaultCollation);
}

// Counts table entries, not distinct names, so SQL ids that share a name each count.
int KnownCollationCount() { return int(CollationTable().size()); }
