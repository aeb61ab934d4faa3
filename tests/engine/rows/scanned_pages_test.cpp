// A dropped table, as the catalogue rebuilds it from deleted rows, walked
// over the data pages that the page pass collected.
#include "catalog/sql_recovery_tool.h"
#include "rows/scanned_pages.h"
#include "rows/sparse_record.h"
#include "support/page_builder.h"

#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::BuildRecord;
using testing_support::FileBuilder;
using testing_support::PageBuilder;
using testing_support::RecordParts;

namespace {

// Allocation unit id that the dropped table lists and that pages 3 and 5 carry in their headers.
constexpr uint32_t kUnit = 0x00011111;
enum Pass { CountRecords = 1, PreviewRecords = 2, SaveRecords = 3 };

// Builds a one-column record with the given status byte and v stored little-endian in the fixed
// part, which the Id column reads at offset 4.
std::vector<uint8_t> IntRecord(int32_t v, uint8_t status = 0x10) {
    RecordParts r;
    r.statusA = status;
    r.fixed = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    r.columnCount = 1;
    return BuildRecord(r);
}

// Value case for the single int column: the four bytes read as int32, or NULL when the value is
// absent.
QString IntCase(CSqlRecoveryTool&, const CColumnValueRef& ref, ValueOutput) {
    return ref.Present ? QString::number(ref.Bytes.i32(0)) : QStringLiteral("NULL");
}

class ScannedWalk : public ::testing::Test {
protected:
    void SetUp() override {
        st = CRecoveryState::Instance();
        st->CatalogLayout2005 = 1;
        st->Layout2008Plus = 1;
        st->UpgradedFrom2000 = 0;
        st->IncludeDeletedRecords = 0;
        st->StopRequested = 0;
        st->SaveRequested = 0;
        st->SaveFormat = 0;

        // Page 3: two records of the dropped table and one whose slot was removed.
        PageBuilder p3(1, kUnit);
        p3.addRecord(IntRecord(7));
        p3.addRecord(IntRecord(8));
        p3.putRecordAt(400, IntRecord(9));
        // Page 4: listed under the unit's id, but now holds another object.
        PageBuilder p4(1, 0x2222);
        p4.addRecord(IntRecord(100));
        // Page 5: header byte 6 is 1.
        PageBuilder p5(1, kUnit);
        p5.u8(6, 1);
        p5.addRecord(IntRecord(200));
        // Page 6: another dropped object.
        PageBuilder p6(1, 0x3333);
        p6.addRecord(IntRecord(300));
        FileBuilder file(8);
        file.setPage(3, p3.data());
        file.setPage(4, p4.data());
        file.setPage(5, p5.data());
        file.setPage(6, p6.data());
        path = dir.path() + "/dropped.mdf";
        ASSERT_TRUE(file.write(path));
        CDbFileInfo f;
        f.FileId = 1;
        f.FileKind = 1;
        f.FilePath = path;
        engine.DataFiles.append(f);
        // Each entry holds an offset, an owner id and a file id. Page 4 is listed under kUnit but
        // its header names 0x2222. The last entry points at file 9, which DataFiles lacks, so it
        // yields no records.
        engine.ScannedPageList = {{3 * 8192, kUnit, 1}, {4 * 8192, kUnit, 1}, {5 * 8192, kUnit, 1},
                                  {6 * 8192, 0x3333, 1}, {3 * 8192, kUnit, 9}};

        table.Kind = DroppedTable;
        table.DisplayName = "dbo.Gone";
        table.BracketedName = "[dbo].[Gone]";
        // Matches page 6 and its list entry, which only the 2000-format walk uses; the 2005 walk
        // matches kUnit instead.
        table.ObjectId = 0x3333;
        table.HasSparseColumns = 1;  // decoded by the sparse decoder of this library
        table.AllocationUnitIds.Append().AllocationUnitId = kUnit;
        CColumnInfo& c = CSqlRecoveryTool::InsertColumnOrdered(table, 1);
        c.Name = "Id";
        c.SystemTypeId = 56;
        c.PhysicalPosition = 4;
        c.NullBit = 1;
        c.RowsetOrdinal = 1;
        engine.CurrentTable = &table;
        // DecoderHooks() is shared, so TearDown restores the defaults.
        DecoderHooks().ValueCase = IntCase;

        // Counts progress signals by type (1 start, 2 step, 3 end in the checks below) and sets
        // the handshake after each signal.
        QObject::connect(&engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, &engine, [this](int type, int) {
            ++progress[type];
            CRecoveryState::Instance()->SetGuiHandshake(1);
        }, Qt::DirectConnection);
        // Each row arrives on the heap and this handler owns it, deleting it after the copy.
        QObject::connect(&engine, &CSqlRecoveryTool::showrecords, &engine, [this](QList<QString>* row) {
            rows.append(*row);
            delete row;
            CRecoveryState::Instance()->SetGuiHandshake(1);
        }, Qt::DirectConnection);
    }
    void TearDown() override {
        DecoderHooks() = DefaultRowDecoderHooks();
        st->IncludeDeletedRecords = 0;
        st->StopRequested = 0;
    }
    QTemporaryDir dir;
    QString path;
    CRecoveryState* st = nullptr;
    CSqlRecoveryTool engine;
    CTableInfo table;
    QMap<int, int> progress;
    QList<QStringList> rows;
};

TEST_F(ScannedWalk, PreviewShowsTheDroppedTablesRecords) {
    ReadScannedTableRows2005(engine, table, PreviewRecords);
    // Only page 3's slotted records qualify. Page 4 names another owner, page 5 is skipped while
    // the file is not upgraded, and the unslotted record 9 is not carved.
    EXPECT_EQ(rows, QList<QStringList>({{"7"}, {"8"}}));
    EXPECT_EQ(st->ProgressCounter, 2);
    EXPECT_EQ(progress[1], 1);
    EXPECT_EQ(progress[2], 5);  // one step per entry, the missing file's too
    EXPECT_EQ(progress[3], 1);
}

TEST_F(ScannedWalk, UpgradedFilesWalkPagesWithHeaderByteSix) {
    st->UpgradedFrom2000 = 1;
    ReadScannedTableRows2005(engine, table, PreviewRecords);
    // st is shared, so the flag is reset right after the walk.
    st->UpgradedFrom2000 = 0;
    EXPECT_EQ(rows, QList<QStringList>({{"7"}, {"8"}, {"200"}}));
}

TEST_F(ScannedWalk, CarvedRecordsFollowSlotRecords) {
    st->IncludeDeletedRecords = 1;
    ReadScannedTableRows2005(engine, table, PreviewRecords);
    EXPECT_EQ(rows, QList<QStringList>({{"7"}, {"8"}, {"9"}}));

    engine.DeletedRecordCount = 0;
    // Counting puts only slotted records in ProgressCounter; the carved record goes to
    // DeletedRecordCount.
    ReadScannedTableRows2005(engine, table, CountRecords);
    EXPECT_EQ(st->ProgressCounter, 2);
    EXPECT_EQ(engine.DeletedRecordCount, 1);
}

TEST_F(ScannedWalk, Format2000MatchesTheEntrysObjectId) {
    ReadScannedTableRows2000(engine, table, PreviewRecords);
    EXPECT_EQ(rows, QList<QStringList>({{"300"}}));
}

TEST_F(ScannedWalk, EmptyListAndStop) {
    engine.ScannedPageList.clear();
    int updates = 0;
    QObject::connect(&engine, &CSqlRecoveryTool::UpdateRecord, &engine, [&](long) { ++updates; },
                     Qt::DirectConnection);
    // An empty list still brackets the walk with start and end progress and emits one
    // UpdateRecord, with no records counted.
    ReadScannedTableRows2005(engine, table, PreviewRecords);
    EXPECT_EQ(progress[1], 1);
    EXPECT_EQ(progress[3], 1);
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(st->ProgressCounter, 0);

    // A stop ends the walk without the progress bar's end.
    engine.ScannedPageList = {{3 * 8192, kUnit, 1}};
    progress.clear();
    int terminated = 0;
    QObject::connect(&engine, &CSqlRecoveryTool::THREAD_TERMINATED, &engine, [&] { ++terminated; },
                     Qt::DirectConnection);
    st->StopRequested = 1;
    ReadScannedTableRows2005(engine, table, PreviewRecords);
    EXPECT_GE(terminated, 1);
    EXPECT_EQ(progress[3], 0);
    EXPECT_TRUE(rows.isEmpty());
}

TEST(SlotArray, SlotZeroAndDamagedCounts) {
    // Slot 0 reads as 96 whatever it stores (0x1260 here), while the other offsets stay as
    // written. Writing 0xFFFF at header offset 22 caps the array at (8192 - 96) / 2 = 4048
    // entries.
    PageBuilder p(1, 1);
    p.slots({0x1260, 200, 95});
    QList<uint16_t> s = ReadSlotArray(p.data().data());
    EXPECT_EQ(s, QList<uint16_t>({96, 200, 95}));
    p.u16(22, 0xFFFF);
    EXPECT_EQ(ReadSlotArray(p.data().data()).size(), (8192 - 96) / 2);
}

}  // namespace
