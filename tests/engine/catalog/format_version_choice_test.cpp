/*
 * Tests ApplyVersionChoice and VersionChoiceEntry. ApplyVersionChoice turns an entry of the
 * version list, numbered 1 to 9, into layout flags and a version pair in the shared
 * CRecoveryState. An entry outside that list returns false, has no VersionChoiceEntry, and leaves
 * the state as it was.
 */
#include "catalog/recovery_state.h"
#include "catalog/version_choice.h"

#include <gtest/gtest.h>

namespace {

// Each row lists what an entry sets. For example, entry 6 gives the 2005 catalogue layout, the
// upgrade and repair flags, and the pair 611/539. FormatFamily and IsVersion2005Plus are preset to
// 7 and 1 to show that a choice leaves them alone.
TEST(VersionChoice, EntriesSetTheirFlagsAndPair) {
    struct Case {
        int entry;
        int32_t l2005, l2000, l2008, l2012, upg, chose2005, v515, torn;
        uint16_t d, c;
    } cases[] = {
        {1, 0, 1, 0, 0, 0, 0, 1, 1, 515, 515}, {2, 0, 1, 0, 0, 0, 0, 0, 1, 539, 539},
        {3, 1, 0, 0, 0, 0, 1, 0, 0, 611, 611}, {4, 1, 0, 1, 0, 0, 1, 0, 0, 655, 655},
        {5, 1, 0, 1, 1, 0, 1, 0, 0, 705, 705}, {6, 1, 0, 0, 0, 1, 1, 0, 1, 611, 539},
        {7, 1, 0, 1, 0, 1, 1, 0, 1, 655, 539}, {8, 1, 0, 1, 1, 1, 1, 0, 1, 705, 539},
        {9, 1, 0, 1, 0, 0, 1, 0, 0, 655, 611},
    };
    CRecoveryState* st = CRecoveryState::Instance();
    for (const Case& c : cases) {
        st->ResetDatabaseFields();
        // Fields the choice does not name keep their values.
        st->FormatFamily = 7;
        st->IsVersion2005Plus = 1;
        ASSERT_TRUE(ApplyVersionChoice(c.entry));
        EXPECT_EQ(st->CatalogLayout2005, c.l2005) << c.entry;
        EXPECT_EQ(st->CatalogLayout2000, c.l2000) << c.entry;
        EXPECT_EQ(st->Layout2008Plus, c.l2008) << c.entry;
        EXPECT_EQ(st->Layout2012Plus, c.l2012) << c.entry;
        EXPECT_EQ(st->UpgradedFrom2000, c.upg) << c.entry;
        EXPECT_EQ(st->UserChose2005Plus, c.chose2005) << c.entry;
        EXPECT_EQ(st->Version515Layout, c.v515) << c.entry;
        EXPECT_EQ(st->TornPageRepair, c.torn) << c.entry;
        EXPECT_EQ(st->DatabaseVersion, c.d) << c.entry;
        EXPECT_EQ(st->CreateVersion, c.c) << c.entry;
        EXPECT_EQ(st->FormatFamily, 7);
        EXPECT_EQ(st->IsVersion2005Plus, 1);
    }
}

// Entries 0, 10 and -1 are all rejected. The preset TornPageRepair of 1 and the reset
// DatabaseVersion of 0 survive every attempt.
TEST(VersionChoice, EntryOutsideTheListChangesNothing) {
    CRecoveryState* st = CRecoveryState::Instance();
    st->ResetDatabaseFields();
    st->TornPageRepair = 1;
    for (int entry : {0, 10, -1}) {
        EXPECT_FALSE(ApplyVersionChoice(entry));
        EXPECT_EQ(VersionChoiceEntry(entry), nullptr);
    }
    EXPECT_EQ(st->TornPageRepair, 1);
    EXPECT_EQ(st->DatabaseVersion, 0);
}

}  // namespace
