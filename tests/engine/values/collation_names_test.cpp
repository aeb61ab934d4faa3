/*
 * Checks CollationNameById against single ids through a parameterized suite, and against the whole
 * table by enumerating the id space. Ids that match no known collation, including unused families,
 * styles and versions, yield the default name Latin1_General_CI_AS. A non-zero top byte selects an
 * SQL_ name only for the sort orders listed.
 */
#include "values/collation_names.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

// One id with the exact name it must map to.
struct CollationCase {
    uint32_t id;
    const char* name;
};

class CollationNameTest : public ::testing::TestWithParam<CollationCase> {};

TEST_P(CollationNameTest, NameOfId) {
    EXPECT_EQ(CollationNameById(GetParam().id).toStdString(), GetParam().name);
}

// The low byte selects the family, as 0x0000D003 and 0x0000D024 show, and 0x0004 in the upper half
// adds _100; the same low bits under top byte 0x34 give an SQL_ name, but with family 9
// (0x3400D009) they fall back to the default.
INSTANTIATE_TEST_SUITE_P(
    Rule, CollationNameTest,
    ::testing::Values(
        // Unknown ids fall back to the server's default collation.
        CollationCase{0x00000000, "Latin1_General_CI_AS"}, CollationCase{0xFFFFFFFF, "Latin1_General_CI_AS"},
        CollationCase{0x0000D008, "Latin1_General_CI_AS"},
        CollationCase{0x00000001, "Arabic_CS_AS_KS_WS"},
        // Family 3 has no style 0.
        CollationCase{0x00000003, "Latin1_General_CI_AS"},
        CollationCase{0x0000D003, "Chinese_Taiwan_stroke_CI_AS"},
        CollationCase{0x0000D024, "Chinese_Prc_CI_AS"},
        CollationCase{0x0000D022, "Hindi_CI_AS"}, CollationCase{0x0000C022, "Latin1_General_CI_AS"},
        CollationCase{0x0004D008, "Latin1_General_100_CI_AS"}, CollationCase{0x0004C008, "Latin1_General_CI_AS"},
        CollationCase{0x00006029, "German_Phonebook_CS_AI_WS"}, CollationCase{0x0000201F, "Lithuanian_CS_AI_KS_WS"},
        CollationCase{0x00010008, "Latin1_General_Bin"}, CollationCase{0x0001002D, "Georgian_Modern_Sort_Bin"},
        CollationCase{0x0000F02F, "Chinese_Taiwan_Bopomofo_CI_AI"},
        CollationCase{0x0003003A, "Macedonian_FYROM_90_BIN"}, CollationCase{0x0002003A, "Macedonian_FYROM_90_CS_AS_KS_WS"},
        CollationCase{0x0002083A, "Macedonian_FYROM_90_BIN2"},
        CollationCase{0x0002D03E, "Chinese_Hong_Kong_Stroke_90_CI_AS"},
        CollationCase{0x0002C03E, "Latin1_General_CI_AS"},
        CollationCase{0x0004D043, "Chinese_Simplified_Pinyin_100_CI_AS"},
        // Family numbers without any collation.
        CollationCase{0x0000D002, "Latin1_General_CI_AS"}, CollationCase{0x0000D030, "Latin1_General_CI_AS"},
        // Style 17 does not exist.
        CollationCase{0x00011008, "Latin1_General_CI_AS"},
        CollationCase{0x3400D008, "SQL_Latin1_General_CP1_CI_AS"},
        CollationCase{0x5300C004, "SQL_Czech_CP1250_CS_AS"}, CollationCase{0x5300D016, "SQL_Czech_CP1250_CS_AS"},
        CollationCase{0x1E010008, "SQL_Latin1_General_CP437_BIN"},
        CollationCase{0xD900C00B, "SQL_EBCDIC297_CP1_CS_AS"},
        // A non-zero sort order outside the SQL_ list never falls back to the lower 24 bits.
        CollationCase{0x0100D008, "Latin1_General_CI_AS"}, CollationCase{0x3400D009, "Latin1_General_CI_AS"}));

TEST(CollationTable, HoldsEveryIdOnceWith733Names) {
    EXPECT_EQ(KnownCollationCount(), 735);
    QSet<QString> names;
    int found = 0;
    // Every known id lies in these ranges: Windows ids below 2^19, SQL ids by top byte.
    for (uint32_t id = 0; id < (3u << 17); ++id) {
        QString n = CollationNameById(id);
        if (n == "Latin1_General_CI_AS" && id != 0x0000D008) continue;
        ++found;
        names.insert(n);
    }
    EXPECT_EQ(found, 735 - 75);
    // Tries each top byte 1 to 255 with 35 low parts, counting only SQL_ names; these ids all have
    // a non-zero top byte, so none was counted by the first loop.
    for (uint32_t top = 1; top < 256; ++top)
        for (uint32_t low : {0x00C004u, 0x00C008u, 0x00C00Au, 0x00C00Bu, 0x00C00Du, 0x00C013u, 0x00C014u,
                             0x00C01Au, 0x00C01Bu, 0x00C01Cu, 0x00C01Du, 0x00C01Eu, 0x00C01Fu, 0x00C028u,
                             0x00C029u, 0x00C005u, 0x00C917u, 0x00D004u, 0x00D005u, 0x00D008u, 0x00D00Au,
                             0x00D00Du, 0x00D00Eu, 0x00D013u, 0x00D014u, 0x00D016u, 0x00D017u, 0x00D01Au,
                             0x00D01Bu, 0x00D01Cu, 0x00D01Du, 0x00D01Eu, 0x00D01Fu, 0x00F008u, 0x010008u}) {
            QString n = CollationNameById((top << 24) | low);
            if (n.startsWith("SQL_")) {
                ++found;
                names.insert(n);
            }
        }
    EXPECT_EQ(found, 735);
    // 735 ids but 733 distinct names means some names belong to more than one id, as
    // SQL_Czech_CP1250_CS_AS does for 0x5300C004 and 0x5300D016.
    EXPECT_EQ(names.size(), 733);
}

}  // namespace
