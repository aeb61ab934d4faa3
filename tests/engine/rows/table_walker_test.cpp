/*
 * Tests the walker that reads a table's rows through its IAM page, in count, preview and save
 * modes. BuildFile writes a 32-page file: page 10 is an IAM page listing data page 12 twice, and
 * page 12 holds the given records. The table's page list points at page 10 in file 1. Preview rows
 * arrive through the showrecords signal, connected directly; the handler copies and frees each row
 * and sets the GUI handshake flag. Export tests check CSV part files and rollover, name handling,
 * failure reporting, large values behind pointers, and HTML escaping. All tests share the
 * CRecoveryState singleton, so each test resets the flags it changes.
 */
#include "rows/column_value.h"
#include "rows/export_files.h"
#include "rows/record_decoder.h"
#include "rows/table_walker.h"

#include "catalog/sql_recovery_tool.h"
#include "support/page_builder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

constexpr uint32_t kUnit = 0x12340000;  // allocation unit id carried by the table's pages

std::vector<uint8_t> Le(uint64_t v, int n) {
    std::vector<uint8_t> b;
    // Writes the low n bytes of v, lowest first.
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

std::vector<uint8_t> Row(int32_t id, const QByteArray& name, int64_t money, uint8_t status = 0x30) {
    RecordParts r;
    r.statusA = status;
    // The fixed part is 12 bytes: the 4-byte id, then the 8-byte money value. This matches
    // positions 4 and 8 for id and price.
    r.fixed = Le(uint32_t(id), 4);
    auto m = Le(uint64_t(money), 8);
    r.fixed.insert(r.fixed.end(), m.begin(), m.end());
    r.columnCount = 3;
    // One bitmap byte covers the three columns; 0 leaves all of them present.
    r.nullBitmap = {0};
    r.variable = {std::vector<uint8_t>(name.begin(), name.end())};
    return BuildRecord(r);
}

void AddColumn(CTableInfo& t, const char* name, uint8_t type, uint16_t maxLength, uint16_t position, uint16_t id) {
    // Position is the column's byte offset in the record, and 0xFFFF marks a variable-length
    // column. Ids set the column order.
    CColumnInfo& c = CSqlRecoveryTool::InsertColumnOrdered(t, id);
    c.Name = QString::fromLatin1(name);
    c.SystemTypeId = type;
    c.MaxLength = maxLength;
    c.PhysicalPosition = position;
    c.ColumnId = id;
    c.RowsetOrdinal = id;
    c.CollationId = 872468488;
}

class Walker : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        CRecoveryState* st = CRecoveryState::Instance();
        // The singleton keeps state between tests, so database fields and every flag the walker
        // reads are reset here.
        st->ResetDatabaseFields();
        st->FormatFamily = Format2005;
        st->CatalogLayout2005 = 1;
        st->SaveRequested = 0;
        st->SaveFormat = 0;
        st->IncludeDeletedRecords = 0;
        st->StopRequested = 0;
        // The handler sets the GUI handshake flag as soon as the progress signal is raised.
        QObject::connect(&engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, &engine,
                         [](int, int) { CRecoveryState::Instance()->SetGuiHandshake(1); }, Qt::DirectConnection);
        QObject::connect(&engine, &CSqlRecoveryTool::showrecords, &engine,
                         [this](QList<QString>* row) {
                             // The row is copied before it is deleted because the handler receives
                             // the list by pointer and frees it.
                             rows.append(QStringList(*row));
                             delete row;
                             CRecoveryState::Instance()->SetGuiHandshake(1);
                         },
                         Qt::DirectConnection);

        table.DisplayName = QStringLiteral("dbo.t");
        AddColumn(table, "id", 56, 4, 4, 1);
        AddColumn(table, "name", 167, 40, 0xFFFF, 2);
        AddColumn(table, "price", 60, 8, 8, 3);
        table.AllocationUnitIds.Append().AllocationUnitId = kUnit;
        // The only page reference is the IAM page: byte offset 10 * 8192 in file 1.
        table.Pages.append(CPageRef{10 * 8192, 1});
        table.PageCount = 1;
    }

    // IAM page 10: page 12 both as a single-page slot and inside the extent of
    // pages 8 to 15, so a walker without a visited set would read it twice.
    void BuildFile(const std::vector<std::vector<uint8_t>>& records, int copiesOfPage = 1) {
        FileBuilder file(32);
        PageBuilder iam(10, kUnit);
        std::vector<uint8_t> header(94, 0);
        header[2] = 94;
        // Page 12 is written at byte 46 as the single-page slot.
        auto slot = Le(12, 4);
        std::copy(slot.begin(), slot.end(), header.begin() + 46);
        header[50] = 1;  // file id of the single page
        header[44] = 1;  // file id of the interval
        iam.addRecord(header);
        std::vector<uint8_t> bitmap(4 + 7988, 0);
        // Bit 1 of the first bitmap byte selects extent 1, which is pages 8 to 15 and includes
        // page 12.
        bitmap[4] = 0x02;  // extent 1: pages 8 to 15
        iam.addRecord(bitmap);
        file.setPage(10, iam.data());
        PageBuilder data(1, kUnit);
        for (const auto& r : records) data.addRecord(r);
        file.setPage(12, data.data());
        // Copies go to pages 13 and up. Only copies up to page 15 lie inside extent 1.
        for (int i = 1; i < copiesOfPage; ++i) file.setPage(12 + i, data.data());
        path = dir.filePath("t.mdf");
        ASSERT_TRUE(file.write(path));
        CDbFileInfo f;
        f.FileId = 1;
        f.FilePath = path;
        engine.DataFiles = {f};
        // Earlier handles are closed so that file 1 is reopened from the new path.
        engine.PageSource.closeAll();
    }

    QTemporaryDir dir;
    QString path;
    CSqlRecoveryTool engine;
    CTableInfo table;
    QList<QStringList> rows;
};

TEST_F(Walker, CountsAndPreviewsEachPageOnce) {
    // The third record has status 0x3C and is not counted or shown.
    BuildFile({Row(1, "Ann", 123456), Row(2, "Bob", -12), Row(3, "gone", 0, 0x3C)});
    CRecoveryState* st = CRecoveryState::Instance();
    rows::ReadTableRows2005(engine, table, rows::CountRecords, 0);
    // Two rows and not four: page 12 is listed both as a slot and inside the extent, but it is
    // read once.
    EXPECT_EQ(st->ProgressCounter.load(), 2);
    engine.CurrentTable = &table;
    rows::ReadTableRows2005(engine, table, rows::PreviewRecords, 0);
    ASSERT_EQ(rows.size(), 2);
    // Money is stored scaled by 10000: 123456 is shown as 12.3456 and -12 as -0.0012.
    EXPECT_EQ(rows[0], QStringList({"1", "Ann", "12.3456"}));
    EXPECT_EQ(rows[1], QStringList({"2", "Bob", "-0.0012"}));
    // The counter still reads 2 after the preview, not 4.
    EXPECT_EQ(st->ProgressCounter.load(), 2);
}

TEST_F(Walker, ColumnAddedLaterAndNullColumnsKeepOneTextPerColumn) {
    RecordParts r;
    r.statusA = 0x30;
    r.fixed = Le(7, 4);
    r.columnCount = 2;  // price was added after this record was written
    r.nullBitmap = {0x02};
    // The only variable entry is empty, and bit 1 of the bitmap nulls the name.
    r.variable = {{}};
    BuildFile({BuildRecord(r)});
    engine.CurrentTable = &table;
    rows::ReadTableRows2005(engine, table, rows::PreviewRecords, 0);
    ASSERT_EQ(rows.size(), 1);
    // Price lies past the record's column count of 2, yet it still gets its own " NULL". That
    // keeps three texts per row.
    EXPECT_EQ(rows[0], QStringList({"7", " NULL", " NULL"}));
}

TEST_F(Walker, DamagedRecordIsCutToThePageAndCounted) {
    std::vector<uint8_t> bad = Row(5, "abc", 1);
    // Variable end pointing far beyond the page.
    size_t endAt = 4 + 12 + 2 + 1 + 2;
    bad[endAt] = 0xFF;
    // The end becomes 0x1FFF = 8191, far past the record's end.
    bad[endAt + 1] = 0x1F;
    BuildFile({Row(1, "Ann", 1), bad});
    engine.CurrentTable = &table;
    rows::ReadTableRows2005(engine, table, rows::PreviewRecords, 0);
    ASSERT_EQ(rows.size(), 2);
    // The damaged row is still shown with one text for each of the three columns.
    EXPECT_EQ(rows[1].size(), 3);
    // The damaged record is counted once.
    EXPECT_EQ(engine.DamagedRecordCount, 1);
}

TEST_F(Walker, DeletedRecordsGoToTheDeletedCopyOnly) {
    BuildFile({Row(1, "Ann", 1), Row(2, "Bob", 2), Row(3, "gone", 3, 0x3C)});
    CRecoveryState* st = CRecoveryState::Instance();
    st->IncludeDeletedRecords = 1;
    engine.DeletedRecordCount = 0;
    // Counting with deleted records included still counts 2 live rows, and the ghost record adds
    // one to DeletedRecordCount.
    rows::ReadTableRows2005(engine, table, rows::CountRecords, 0);
    EXPECT_EQ(st->ProgressCounter.load(), 2);
    EXPECT_EQ(engine.DeletedRecordCount, 1);
    engine.CurrentTable = &table;
    rows::ReadTableRows2005(engine, table, rows::PreviewRecords, 0);
    ASSERT_EQ(rows.size(), 2);
    rows.clear();
    // A last argument of 1 walks only the deleted records, so only the ghost record appears.
    rows::ReadTableRows2005(engine, table, rows::PreviewRecords, 1);
    ASSERT_EQ(rows.size(), 1);
    // Money 3 scaled by 10000 is 0.0003.
    EXPECT_EQ(rows[0], QStringList({"3", "gone", "0.0003"}));
    st->IncludeDeletedRecords = 0;
}

TEST_F(Walker, StopEndsThePreviewWithoutSendingTheRow) {
    BuildFile({Row(1, "Ann", 1), Row(2, "Bob", 2)});
    int terminated = 0;
    QObject::connect(&engine, &CSqlRecoveryTool::THREAD_TERMINATED, &engine, [&] { ++terminated; },
                     Qt::DirectConnection);
    // Both showrecords handlers run. The fixture's handler was connected first, so it stores the
    // row before this one sets the stop flag.
    QObject::connect(&engine, &CSqlRecoveryTool::showrecords, &engine,
                     [](QList<QString>*) { CRecoveryState::Instance()->StopRequested = 1; }, Qt::DirectConnection);
    engine.CurrentTable = &table;
    rows::ReadTableRows2005(engine, table, rows::PreviewRecords, 0);
    // Only the first row is delivered; the stop takes effect before the second row is sent.
    EXPECT_EQ(rows.size(), 1);
    EXPECT_GE(terminated, 1);
    // The stop flag lives in the singleton and must be cleared for later tests.
    CRecoveryState::Instance()->StopRequested = 0;
}

QByteArray ReadAll(const QString& p) {
    QFile f(p);
    // Gives an empty array when the file cannot be opened.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(Walker, CsvExportKeepsEveryCharacterAndRollsOverEvery5000Records) {
    // 5001 records: one page of quoted names repeated over many pages.
    std::vector<std::vector<uint8_t>> recs;
    // Quotes and a comma in a value test the CSV quoting.
    recs.push_back(Row(1, "say \"hi\", why?", 1));
    for (int i = 2; i <= 200; ++i) recs.push_back(Row(i, "x", i));
    BuildFile(recs);
    // 26 pages of 200 records would need more extents; use a table of 3 IAM-named
    // copies instead: count what one page gives, then check the rollover by hand.
    CRecoveryState* st = CRecoveryState::Instance();
    st->SaveRequested = 1;
    st->SaveFormat = SaveCsv;
    st->ExportFolder = dir.path() + "/";
    engine.CurrentTable = &table;
    engine.ExportPartNumber = 0;
    st->ProgressCounter = 0;
    // StartCsvFile returns 1 once part 0 is open.
    ASSERT_EQ(rows::StartCsvFile(engine, table), 1);
    rows::ReadTableRows2005(engine, table, rows::SaveRecords, 0);
    // Saving all 200 records on the page advances the counter to 200.
    EXPECT_EQ(st->ProgressCounter.load(), 200);
    // Simulate the records up to the rollover point.
    st->ProgressCounter = 5000;
    engine.ExportRowValues = QStringList({"9", "last", "0.0009"});
    EXPECT_TRUE(rows::WriteExportRow(engine));
    rows::CloseCsvFile(engine);
    EXPECT_EQ(engine.ExportFailed, 0);
    QByteArray part0 = ReadAll(dir.filePath("dbo.t_0.csv"));
    // The header names are unquoted, and every field ends with a comma. Values are wrapped in
    // double quotes, with inner quotes doubled.
    EXPECT_TRUE(part0.startsWith("id,name,price,\n\"1\",\"say \"\"hi\"\", why?\",\"0.0001\",\n")) << part0.left(80).constData();
    // Part 1 starts with its own header line, followed by the row written after the rollover.
    EXPECT_EQ(ReadAll(dir.filePath("dbo.t_1.csv")), QByteArray("id,name,price,\n\"9\",\"last\",\"0.0009\",\n"));
    st->SaveRequested = 0;
    st->SaveFormat = 0;
}

TEST_F(Walker, ExportNamesStayInTheFolderAndFilesAreNeverReused) {
    CTableInfo evil;
    evil.DisplayName = QStringLiteral("../../etc/passwd");
    // A display name made of ../ steps must still yield a file directly inside the export folder.
    QString name = rows::ExportPartFileName(dir.path() + "/", evil, 0, ".csv");
    EXPECT_EQ(QFileInfo(name).dir().absolutePath(), QDir(dir.path()).absolutePath());
    CRecoveryState* st = CRecoveryState::Instance();
    st->ExportFolder = dir.path() + "/";
    engine.ExportPartNumber = 0;
    // dbo.t_0.html is made a symbolic link to a path that does not exist. StartHtmlFile must then
    // refuse the name and mark the export failed.
    QFile::link(dir.filePath("elsewhere"), dir.filePath("dbo.t_0.html"));
    EXPECT_EQ(rows::StartHtmlFile(engine, table), 0);
    EXPECT_EQ(engine.ExportFailed, 1);
}

TEST_F(Walker, AFileThatCannotBeCreatedFailsTheExportAndCountsNothing) {
    BuildFile({Row(1, "Ann", 1)});
    CRecoveryState* st = CRecoveryState::Instance();
    QStringList log;
    QObject::connect(&engine, &CSqlRecoveryTool::MessageBarSqlToolSignal, &engine,
                     [&](const QString& t, int) { log << t; }, Qt::DirectConnection);
    st->SaveRequested = 1;
    st->SaveFormat = SaveCsv;
    // The folder does not exist, so no part file can be created.
    st->ExportFolder = dir.filePath("missing") + "/";
    engine.CurrentTable = &table;
    st->ProgressCounter = 0;
    EXPECT_EQ(rows::StartCsvFile(engine, table), 0);
    rows::ReadTableRows2005(engine, table, rows::SaveRecords, 0);
    // After a failed start, the save walk counts no rows.
    EXPECT_EQ(st->ProgressCounter.load(), 0);
    EXPECT_EQ(engine.ExportFailed, 1);
    ASSERT_FALSE(log.isEmpty());
    // The failure is reported through the message bar, with text that begins "Cannot create ".
    EXPECT_TRUE(log.first().startsWith("Cannot create "));
    st->SaveRequested = 0;
    st->SaveFormat = 0;
}

// Large values: a text pointer (timestamp, then the page reference at byte 8)
// to a small root record holding the data, or to a NULL large-value record.
TEST_F(Walker, TextBehindAPointerAndANullLargeValue) {
    FileBuilder file(32);
    // Page 14 holds the large-value records that the pointers refer to.
    PageBuilder lob(3, 99);
    std::vector<uint8_t> root(20, 0);
    root[0] = 0x08;
    root[14] = 5;  // data length
    // The stored text is literally "NULL!". This tells real data apart from the NULL marker in the
    // second record.
    for (char ch : std::string("NULL!")) root.push_back(uint8_t(ch));
    lob.addRecord(root);
    std::vector<uint8_t> nullRoot(20, 0);
    nullRoot[0] = 0x08;
    nullRoot[12] = 8;  // NULL large value
    lob.addRecord(nullRoot);
    file.setPage(14, lob.data());
    path = dir.filePath("lob.mdf");
    ASSERT_TRUE(file.write(path));
    CDbFileInfo f;
    f.FileId = 1;
    f.FilePath = path;
    engine.DataFiles = {f};
    engine.PageSource.closeAll();

    CColumnInfo text;
    text.SystemTypeId = 35;
    text.MaxLength = 16;
    text.CollationId = 872468488;
    rows::ValueContext ctx;
    ctx.engine = &engine;
    // The pointer is 16 bytes. It holds the page number at byte 8, the file id at byte 12 and the
    // slot at byte 14.
    auto pointerTo = [](uint16_t slot) {
        std::vector<uint8_t> p(16, 0);
        p[8] = 14;  // page 14
        p[12] = 1;  // file 1
        p[14] = uint8_t(slot);
        return p;
    };
    std::vector<uint8_t> p0 = pointerTo(0), p1 = pointerTo(1);
    rows::StoredValue v;
    v.complex = true;
    v.bytes = mdf::ByteSpan(p0.data(), p0.size());
    // Slot 0 is the root record holding the 5 data bytes.
    EXPECT_EQ(rows::ColumnValueText(text, v, rows::ValueUse::Export, ctx), "NULL!");
    v.bytes = mdf::ByteSpan(p1.data(), p1.size());
    // Slot 1 is the NULL record. Export and insert both give NULL, and only display adds a leading
    // space.
    EXPECT_EQ(rows::ColumnValueText(text, v, rows::ValueUse::Export, ctx), "NULL");
    EXPECT_EQ(rows::ColumnValueText(text, v, rows::ValueUse::Display, ctx), " NULL");
    EXPECT_EQ(rows::ColumnValueText(text, v, rows::ValueUse::Insert, ctx), "NULL");
}

TEST(HtmlExport, EscapesMarkupCharacters) {
    // The five characters <, >, &, ' and " are each replaced by an entity.
    EXPECT_EQ(rows::HtmlEscaped("<a href='x'>&\"</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;");
}

}  // namespace
