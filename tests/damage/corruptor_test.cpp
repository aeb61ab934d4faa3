// The corruptor itself: repeatable by seed, and each kind does the harm it
// names and reports exactly the pages it changed.
#include "damage_harness.h"
#include "support/page_builder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using testing_support::AllDamageKinds;
using testing_support::ChangedPages;
using testing_support::Corruptor;
using testing_support::Damage;
using testing_support::DamageKind;
using testing_support::FileBuilder;
using testing_support::PageBuilder;

namespace {

// PFS, GAM and SGAM at pages 1 to 3, boot page 9, an IAM at 10 and data pages
// 11 to 19 filled with a byte pattern.
QByteArray SmallFile() {
    // Twenty pages, numbered 0 to 19; the reach test below appends page 20 as a page that was
    // never written.
    FileBuilder fb(20);
    fb.setPage(1, PageBuilder(testing_support::kPageTypePfs).pageId(1).data());
    fb.setPage(2, PageBuilder(testing_support::kPageTypeGam).pageId(2).data());
    fb.setPage(3, PageBuilder(testing_support::kPageTypeSgam).pageId(3).data());
    fb.setBoot(655, 655, 0x0000d008);
    // The IAM carries owner 1234 too, but its type is not a row page type, so UserDataPages leaves
    // it out.
    fb.setPage(10, PageBuilder(mdf::kPageTypeIam, 1234).pageId(10).data());
    for (int p = 11; p < 20; ++p) {
        PageBuilder b(mdf::kPageTypeData, 1234);
        b.pageId(uint32_t(p));
        // The last 64 bytes of each page stay as the builder made them.
        std::vector<uint8_t> fill(mdf::kPageSize - mdf::kPageHeaderSize - 64);
        // The pattern depends on the page number, so no two data pages are equal: page 11 starts
        // 11, 18, 25, each value reduced mod 256.
        for (size_t i = 0; i < fill.size(); ++i) fill[i] = uint8_t(i * 7 + p);
        b.bytes(mdf::kPageHeaderSize, fill);
        fb.setPage(p, b.data());
    }
    const auto& bytes = fb.bytes();
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// Seed 42 must repeat exactly, and at least one of seeds 1 to 7 must give different bytes for the
// same kind.
TEST(Corruptor, SameSeedSameDamageOtherSeedOtherDamage) {
    const QByteArray clean = SmallFile();
    for (DamageKind kind : AllDamageKinds()) {
        const Damage a = Corruptor(42).apply(clean, kind);
        const Damage b = Corruptor(42).apply(clean, kind);
        EXPECT_EQ(a.bytes, b.bytes) << a.text.toStdString();
        EXPECT_EQ(a.pages, b.pages);
        EXPECT_FALSE(a.pages.empty()) << a.text.toStdString();
        // The reported pages must be exactly the pages whose bytes differ: no untouched page
        // reported and no changed page left out.
        EXPECT_EQ(a.pages, ChangedPages(clean, a.bytes));
        bool someOtherSeedDiffers = false;
        for (uint64_t seed = 1; seed < 8 && !someOtherSeedDiffers; ++seed)
            someOtherSeedDiffers = Corruptor(seed).apply(clean, kind).bytes != a.bytes;
        EXPECT_TRUE(someOtherSeedDiffers) << testing_support::DamageKindName(kind);
    }
}

TEST(Corruptor, EachKindDoesItsOwnHarm) {
    const QByteArray clean = SmallFile();
    const int64_t page = mdf::kPageSize;
    for (uint64_t seed = 0; seed < 20; ++seed) {
        SCOPED_TRACE(seed);
        // The only candidate is page 12, so only that page may be reported, the length must stay
        // the same and at least one of its sectors must end up all zero.
        const Damage zero = Corruptor(seed).apply(clean, DamageKind::ZeroedSectors, {12});
        EXPECT_EQ(zero.pages, std::vector<int64_t>{12});
        EXPECT_EQ(zero.bytes.size(), clean.size());
        int zeroSectors = 0;
        for (int s = 0; s < mdf::kSectorsPerPage; ++s)
            zeroSectors += zero.bytes.mid(int(12 * page + s * mdf::kSectorSize), mdf::kSectorSize) ==
                           QByteArray(mdf::kSectorSize, '\0');
        EXPECT_GE(zeroSectors, 1);

        const Damage torn = Corruptor(seed).apply(clean, DamageKind::TornSector, {13});
        ASSERT_EQ(torn.pages, std::vector<int64_t>{13});
        // The header sector stays, one other sector differs, and its last
        // byte differs in the two torn bits only.
        int changedSectors = 0;
        for (int s = 0; s < mdf::kSectorsPerPage; ++s) {
            const int at = int(13 * page + s * mdf::kSectorSize);
            if (torn.bytes.mid(at, mdf::kSectorSize) == clean.mid(at, mdf::kSectorSize)) continue;
            ++changedSectors;
            EXPECT_NE(s, 0);
            const int last = at + mdf::kSectorSize - 1;
            // Masking with 0xFC keeps the high six bits, which must stay equal, while the low two
            // bits (mask 3) must differ.
            EXPECT_EQ(uint8_t(torn.bytes[last]) & 0xFC, uint8_t(clean[last]) & 0xFC);
            EXPECT_NE(uint8_t(torn.bytes[last]) & 3, uint8_t(clean[last]) & 3);
        }
        EXPECT_EQ(changedSectors, 1);

        // With no candidates the cut must remove some bytes, keep at least three quarters of the
        // file less one byte, and leave the remaining bytes unchanged.
        const Damage cut = Corruptor(seed).apply(clean, DamageKind::TruncatedTail);
        EXPECT_LT(cut.bytes.size(), clean.size());
        EXPECT_GE(cut.bytes.size(), clean.size() * 3 / 4 - 1);
        EXPECT_EQ(cut.bytes, clean.left(cut.bytes.size()));

        const Damage alloc = Corruptor(seed).apply(clean, DamageKind::ZeroedAllocationPage);
        ASSERT_EQ(alloc.pages.size(), 1u);
        // The allocation pages of SmallFile: PFS at 1, GAM at 2, SGAM at 3 and the IAM at 10;
        // whichever one is chosen must be zeroed in full.
        EXPECT_TRUE(alloc.pages[0] == 1 || alloc.pages[0] == 2 || alloc.pages[0] == 3 || alloc.pages[0] == 10);
        EXPECT_EQ(alloc.bytes.mid(int(alloc.pages[0] * page), int(page)), QByteArray(int(page), '\0'));

        const Damage flips = Corruptor(seed).apply(clean, DamageKind::ByteFlips, {11, 14});
        EXPECT_FALSE(flips.pages.empty());
        // With candidates 11 and 14, flips may land only on those two pages.
        for (int64_t p : flips.pages) EXPECT_TRUE(p == 11 || p == 14) << p;
    }
}

TEST(DamageReach, UserPagesNameTheirOwnerOtherPagesReachEverything) {
    const QByteArray clean = SmallFile();
    struct Case {
        std::vector<int64_t> candidates;
        DamageKind kind;
        bool everything;
    };
    const Case cases[] = {
        {{12}, DamageKind::TornSector, false},            // body of a user data page
        {{}, DamageKind::ZeroedAllocationPage, true},     // allocation pages serve every table
        {{9}, DamageKind::ByteFlips, true},               // boot page
    };
    for (const Case& c : cases) {
        // A fixed seed keeps each case repeatable; only the reach verdict is checked here, not the
        // exact bytes.
        const Damage d = Corruptor(7).apply(clean, c.kind, c.candidates);
        const damage::DamageReach r = damage::ReachOf(clean, d);
        EXPECT_EQ(r.everything, c.everything) << d.text.toStdString();
        if (!c.everything) {
            // A torn sector on data page 12 reaches only that page's owner, object 1234 with index
            // id 0.
            EXPECT_EQ(r.owners, std::set<uint64_t>{1234});
        }
    }
    // A header flip that renames the owner may move the page to another table.
    Damage renamed;
    renamed.bytes = clean;
    // One byte of the object id in page 12's header changes, so the damaged header names another
    // owner.
    renamed.bytes[int(12 * mdf::kPageSize + mdf::kOffObjectId)] = char(0x55);
    renamed.pages = {12};
    EXPECT_TRUE(damage::ReachOf(clean, renamed).everything);
    // Pages of user data only: the data pages (the IAM is allocation).
    EXPECT_EQ(damage::UserDataPages(clean), (std::vector<int64_t>{11, 12, 13, 14, 15, 16, 17, 18, 19}));
    // A page never written is harmless unless the damage gave it a header.
    Damage fresh;
    fresh.bytes = clean + QByteArray(mdf::kPageSize, '\0');
    // The reference includes the zero page 20, so ReachOf sees it as a page never written.
    const QByteArray longer = fresh.bytes;
    // A body byte of page 20 changes while its header stays zero, so the damage reaches nothing.
    fresh.bytes[int(20 * mdf::kPageSize + 4000)] = char(1);
    fresh.pages = {20};
    EXPECT_FALSE(damage::ReachOf(longer, fresh).everything);
    // A page type byte makes the header non-zero, which turns the same page into damage that may
    // reach every table.
    fresh.bytes[int(20 * mdf::kPageSize + mdf::kOffPageType)] = char(mdf::kPageTypeData);
    EXPECT_TRUE(damage::ReachOf(longer, fresh).everything);
}

TEST(CsvExport, RecordsKeepQuotedLineBreaksAndPartsJoinInOrder) {
    // The first record loses its CRLF, the quoted CRLF in the second record stays, and the last
    // record has no line break.
    EXPECT_EQ(damage::SplitCsvRecords("a,b\r\n\"x\r\ny\",\"q\"\"\"\n3,4"),
              (QStringList{"a,b", "\"x\r\ny\",\"q\"\"\"", "3,4"}));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkpath("stamp");
    auto put = [&](const QString& file, const QByteArray& text) {
        QFile f(dir.path() + "/stamp/" + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    // Parts are written out of order; the loader joins them by numeric part (0, 1, 10) under the
    // table name "dbo.t", and each part's repeated header line is kept only once.
    put("dbo.t_1.csv", "id\n3\n");
    put("dbo.t_0.csv", "id\n1\n2\n");
    put("dbo.t_10.csv", "id\n4\n");
    const damage::CsvExport e = damage::LoadCsvExport(dir.path());
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e.at("dbo.t").header, "id");
    EXPECT_EQ(e.at("dbo.t").rows, (QStringList{"1", "2", "3", "4"}));
    damage::CsvTable fewer{"id", {"4", "1", "9"}};
    // Of 4, 1 and 9, only 1 and 4 are clean rows, giving 2; the row lists still differ, so
    // SameTable is false.
    EXPECT_EQ(damage::RecoveredRows(e.at("dbo.t"), fewer), 2);
    EXPECT_FALSE(damage::SameTable(e.at("dbo.t"), fewer));
}

}  // namespace
