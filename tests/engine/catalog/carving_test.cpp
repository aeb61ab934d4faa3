#include "catalog/carving.h"
#include "catalog/data_files.h"
#include "catalog/page_pass.h"
#include "catalog_base_harness.h"
#include "support/page_builder.h"

#include <gtest/gtest.h>

#include <random>

using catalog_test::EngineHarness;
using catalog_test::SelectDatabase;
using testing_support::BuildRecord;
using testing_support::PageBuilder;
using testing_support::RecordParts;

namespace {

// A record with F = 20 (16 fixed bytes after the header) and `columns` columns.
std::vector<uint8_t> Record(uint8_t statusA, uint16_t columns = 5, uint8_t statusB = 0, size_t fixed = 16) {
    RecordParts parts;
    parts.statusA = statusA;
    parts.statusB = statusB;
    parts.fixed = std::vector<uint8_t>(fixed, 0xEE);
    parts.columnCount = columns;
    parts.nullBitmap = {0};
    parts.variable = {{'a', 0, 'b', 0}};
    return BuildRecord(parts);
}

QList<int16_t> Carve(CSqlRecoveryTool& e, const PageBuilder& p, const QList<uint16_t>& slots) {
    e.DeletedRecordOffsets.clear();
    FindDeletedRecords(e, mdf::ByteSpan(p.data().data(), p.data().size()), slots, 5 * 8192);
    return e.DeletedRecordOffsets;
}

}  // namespace

TEST(FindDeletedRecords, GhostAndRemovedSlotRecordsNextToALiveOne) {
    PageBuilder p(1, 5001);
    p.putRecordAt(96, Record(0x30));
    p.putRecordAt(400, Record(0x3C));          // ghost
    p.putRecordAt(600, Record(0x30));          // live-looking, slot removed
    p.putRecordAt(800, Record(0x30, 6));       // another column count
    p.putRecordAt(1000, Record(0x30, 5, 0x01));  // another status B
    p.putRecordAt(1200, Record(0x3C, 5, 0, 18));  // another F
    p.putRecordAt(1400, Record(0x1C));         // ghost without variable columns
    struct Case {
        QList<uint16_t> slots;
        QList<int16_t> found;
    } cases[] = {
        {{96}, {400, 600, 1400}},
        {{96, 600}, {400, 1400}},       // 600 has its slot: live, not deleted
        {{96, 400}, {400, 600, 1400}},  // a ghost is reported whether or not it has a slot
    };
    for (const Case& c : cases) {
        CSqlRecoveryTool e;
        EXPECT_EQ(Carve(e, p, c.slots), c.found);
        EXPECT_EQ(uint32_t(e.RecordHeaderPattern), 0x00140030u);
    }
}

TEST(FindDeletedRecords, PageWithoutSlotsUsesTheLearntPattern) {
    PageBuilder p(1, 5001);
    p.putRecordAt(96, Record(0x3C));
    p.putRecordAt(300, Record(0x30, 0));   // live-looking with 0 columns matches the empty reference
    p.putRecordAt(500, Record(0x30, 5));
    {
        CSqlRecoveryTool e;  // no pattern yet: offset 96 gives it
        EXPECT_EQ(Carve(e, p, {}), (QList<int16_t>{96, 300}));
        EXPECT_EQ(uint32_t(e.RecordHeaderPattern), 0x0014003Cu);
    }
    {
        CSqlRecoveryTool e;  // a pattern from an earlier page of the walk is kept
        e.RecordHeaderPattern = 0x00160030;
        EXPECT_EQ(Carve(e, p, {}), QList<int16_t>());
        EXPECT_EQ(uint32_t(e.RecordHeaderPattern), 0x00160030u);
    }
}

TEST(FindDeletedRecords, OneUnusableSlotGivesAZeroPattern) {
    PageBuilder p(1, 5001);
    p.putRecordAt(96, Record(0x08));            // not a live record shape
    p.putRecordAt(300, Record(0x3C));           // status B 0 but F 20: no match
    p.bytes(500, {0x3C, 0x00, 0x00, 0x00});     // B 0, F 0
    CSqlRecoveryTool e;
    EXPECT_EQ(Carve(e, p, {96}), (QList<int16_t>{500}));
    EXPECT_EQ(e.RecordHeaderPattern, 0);
}

TEST(FindDeletedRecords, SecondSlotGivesThePatternWhenTheFirstCannot) {
    PageBuilder p(1, 5001);
    p.putRecordAt(96, Record(0x08));
    p.putRecordAt(200, Record(0x3C));
    p.putRecordAt(400, Record(0x1C));
    CSqlRecoveryTool e;
    EXPECT_EQ(Carve(e, p, {96, 200}), (QList<int16_t>{200, 400}));
    EXPECT_EQ(uint32_t(e.RecordHeaderPattern), 0x0014003Cu);
}

TEST(FindDeletedRecords, MovesFourBytesAfterAMatchAndOneOtherwise) {
    PageBuilder p(1, 5001);
    p.putRecordAt(96, Record(0x30));
    // Two ghost headers 4 bytes apart are both found; one 3 bytes on is found by single steps.
    p.bytes(1000, {0x3C, 0x00, 0x14, 0x00, 0x3C, 0x00, 0x14, 0x00});
    p.bytes(2003, {0x3C, 0x00, 0x14, 0x00});
    CSqlRecoveryTool e;
    EXPECT_EQ(Carve(e, p, {96}), (QList<int16_t>{1000, 1004, 2003}));
}

TEST(FindDeletedRecords, NeverReadsPastThePageEnd) {
    // A header in the last bytes of the page, whose fixed part and column
    // count would lie beyond it, is not a record of this page.
    PageBuilder p(1, 5001);
    p.putRecordAt(96, Record(0x30));
    p.bytes(8188, {0x3C, 0x00, 0x14, 0x00});
    p.bytes(8170, {0x3C, 0x00, 0x14, 0x00});  // 8170 + 20 + 2 = 8192: still inside
    CSqlRecoveryTool e;
    EXPECT_EQ(Carve(e, p, {96}), (QList<int16_t>{8170}));
    // A short buffer and slots that point outside it are read within bounds.
    std::vector<uint8_t> shortPage(p.data().begin(), p.data().begin() + 700);
    e.DeletedRecordOffsets.clear();
    FindDeletedRecords(e, mdf::ByteSpan(shortPage.data(), shortPage.size()), {65000, 9000}, 0);
    EXPECT_TRUE(e.DeletedRecordOffsets.isEmpty());
    // A slot count beyond what a page can hold.
    PageBuilder wild(1, 5001);
    wild.u16(mdf::kOffSlotCount, 0xFFFF);
    for (size_t i = 96; i < 8192; i += 2) wild.u16(i, uint16_t(8190 + i));
    std::shared_ptr<uint8_t> buffer(new uint8_t[8192], std::default_delete<uint8_t[]>());
    std::copy(wild.data().begin(), wild.data().end(), buffer.get());
    mdf::PageView view{mdf::PageData(buffer)};
    e.DeletedRecordOffsets.clear();
    FindDeletedRecords(e, view, view.slots(), 0);
    for (int16_t off : e.DeletedRecordOffsets) EXPECT_LE(off, 8192 - 4);
}

TEST(FindDeletedRecords, FullyLivePageHoldsNoDeletedRecords) {
    PageBuilder p(1, 5001);
    QList<uint16_t> slots;
    for (int i = 0; i < 40; ++i) slots << p.addRecord(Record(0x30, 5, 0, 16));
    CSqlRecoveryTool e;
    EXPECT_EQ(Carve(e, p, slots), QList<int16_t>());
}

// On real pages every reported offset keeps what callers rely on: the
// learnt status B and F, and no slot for a live-looking header.
TEST(FindDeletedRecords, SampleFindingsHaveThePatternsShape) {
    REQUIRE_SAMPLE(path, "sql2008_pubs.mdf");
    SelectDatabase(path);
    CRecoveryState::Instance()->Layout2008Plus = 1;
    CRecoveryState::Instance()->IncludeDeletedRecords = 1;
    EngineHarness h;
    ASSERT_EQ(h.engine.OpenDataFile(), 1);
    CollectDatabaseFiles(h.engine);
    ASSERT_EQ(ScanPages2005(h.engine), 1);
    int pages = 0;
    for (const CScannedPageRef& ref : h.engine.ScannedPageList) {
        mdf::PageView page = h.engine.PageSource.pageAt(ref.FileId, ref.Offset);
        std::vector<uint16_t> slots = page.slots();
        h.engine.RecordHeaderPattern = 0;
        h.engine.DeletedRecordOffsets.clear();
        FindDeletedRecords(h.engine, page, slots, ref.Offset);
        uint32_t pattern = uint32_t(h.engine.RecordHeaderPattern);
        int previous = -1;
        for (int16_t off : h.engine.DeletedRecordOffsets) {
            EXPECT_GT(off, previous);
            previous = off;
            uint32_t header = page.bytes().u32(size_t(off));
            EXPECT_EQ(header & 0xFFFFFF00u, pattern & 0xFFFFFF00u);
            uint8_t a = uint8_t(header);
            if (a == 0x30 || a == 0x10)
                EXPECT_EQ(std::count(slots.begin(), slots.end(), uint16_t(off)), 0);
            EXPECT_LE(size_t(off) + (header >> 16) + 2, 8192u);
        }
        ++pages;
    }
    EXPECT_GT(pages, 0);
}

TEST(FindDeletedRecords, SeededRandomPagesStayInBounds) {
    // Record-like noise: the status bytes of the candidates are common, so
    // many offsets get past the first test.
    std::mt19937 rng(1507);
    const uint8_t statuses[] = {0x30, 0x10, 0x3C, 0x1C, 0x32, 0x00};
    CSqlRecoveryTool e;
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> page(size_t(8192));
        for (auto& b : page) b = uint8_t(rng() % 4 == 0 ? statuses[rng() % 6] : rng() % 32);
        QList<uint16_t> slots;
        int n = int(rng() % 6);
        for (int i = 0; i < n; ++i) slots << uint16_t(rng() % 9000);
        if (round % 7 == 0) e.RecordHeaderPattern = int32_t(rng());
        e.DeletedRecordOffsets.clear();
        FindDeletedRecords(e, mdf::ByteSpan(page.data(), page.size()), slots, 0);
        uint32_t pattern = uint32_t(e.RecordHeaderPattern);
        for (int16_t off : e.DeletedRecordOffsets) {
            ASSERT_GE(off, 96);
            ASSERT_LE(size_t(off) + (pattern >> 16) + 2, 8192u);
        }
    }
}
