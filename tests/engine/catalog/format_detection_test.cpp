/*
 * Tests how the engine chooses a reader and layout flags from the two version numbers on a data
 * file's boot page. DecideFormat maps a database version d and a create version c either to a
 * reader with a format family and flags, or to ReaderAskUser. DetectVersionAndCollation reads a
 * file's boot page into the shared CRecoveryState's version and collation fields. On an engine
 * with an open file, DetectFormatAndReadCatalog applies the decision; for a pair that must be
 * asked, it emits serverion and waits on the GUI handshake. The tests answer every signal at once
 * through direct connections, using handshake 1 to go on and 2 to cancel. Because the state is
 * shared, the fixture resets it before each test.
 */
#include "catalog/format_detection.h"
#include "catalog/sql_recovery_tool.h"
#include "catalog/version_choice.h"
#include "support/page_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using testing_support::FileBuilder;

namespace {

// In a row, K means the decision leaves that field unwritten. Because it is compared as -1, an
// unwritten field of CFormatDecision must read -1.
constexpr int8_t K = -1;  // not written

// One table row holds the pair, the expected reader and family, and the seven flags, in the order
// RowForPair compares them.
struct DecisionCase {
    uint16_t d, c;
    int reader;
    int32_t family;
    int8_t l2005, l2000, l2008, l2012, upg, v515, torn;
};

// A row for a pair that must be asked. Only the reader is checked, so the remaining fields are
// placeholders.
DecisionCase Ask(uint16_t d, uint16_t c) { return {d, c, ReaderAskUser, 0, K, K, K, K, K, K, K}; }

// Lets gtest name a failing row by its pair instead of printing raw bytes.
void PrintTo(const DecisionCase& e, std::ostream* os) { *os << "d " << e.d << ", c " << e.c; }

class DecideFormatTest : public ::testing::TestWithParam<DecisionCase> {};

// The catalogue readers show progress and wait for the window's answer;
// these tests answer at once, as the main window's slot would.
static void AnswerProgress(CSqlRecoveryTool& engine) {
    QObject::connect(&engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, &engine,
                     [](int, int) { CRecoveryState::Instance()->SetGuiHandshake(1); }, Qt::DirectConnection);
}

TEST_P(DecideFormatTest, RowForPair) {
    const DecisionCase& e = GetParam();
    CFormatDecision got = DecideFormat(e.d, e.c);
    EXPECT_EQ(got.Reader, e.reader);
    // For an asked pair the comparison stops after the reader, so the decision's other fields are
    // not constrained.
    if (e.reader == ReaderAskUser) return;
    EXPECT_EQ(got.FormatFamily, e.family);
    EXPECT_EQ(got.CatalogLayout2005, e.l2005);
    EXPECT_EQ(got.CatalogLayout2000, e.l2000);
    EXPECT_EQ(got.Layout2008Plus, e.l2008);
    EXPECT_EQ(got.Layout2012Plus, e.l2012);
    EXPECT_EQ(got.UpgradedFrom2000, e.upg);
    EXPECT_EQ(got.Version515Layout, e.v515);
    EXPECT_EQ(got.TornPageRepair, e.torn);
}

// Pairs with the same d can differ. 611 with 539 reads as upgraded from the older layout with
// torn-page repair, while 611 with 587 has neither. A create version newer than the database
// version, as in 539 with 611, is asked. So are 1000 with 539 and the pair 0 with 0, although 1000
// with 515 goes to the 2000 reader.
INSTANTIATE_TEST_SUITE_P(
    Pairs, DecideFormatTest,
    ::testing::Values(
        DecisionCase{515, 0, Reader2000, 1, 0, 1, 0, K, K, 1, 1},
        DecisionCase{539, 539, Reader2000, 1, 0, 1, 0, K, K, 0, 1},
        Ask(539, 611),
        DecisionCase{611, 539, Reader2005, 2, 1, 0, 0, K, 1, 0, 1},
        DecisionCase{611, 587, Reader2005, 2, 1, 0, 0, K, K, 0, 0},
        Ask(611, 655),
        DecisionCase{643, 655, Reader2005, 2, 1, 0, 1, K, K, 0, 0},
        DecisionCase{655, 539, Reader2005, 2, 1, 0, 1, K, 1, 0, 1},
        DecisionCase{661, 611, Reader2005, 2, 1, 0, 1, K, K, 0, 0},
        Ask(655, 661),
        DecisionCase{700, 515, Reader2005, 2, 1, 0, 1, 1, 1, 0, 1},
        DecisionCase{700, 700, Reader2005, 2, 1, 0, 1, 1, K, 0, 0},
        DecisionCase{706, 706, Reader2005, 2, 1, 0, 1, 1, K, 0, 0},
        DecisionCase{852, 706, Reader2005, 2, 1, 0, 1, 1, K, 0, 0},
        DecisionCase{869, 539, Reader2005, 2, 1, 0, 1, 1, 1, 0, 1},
        Ask(782, 700),
        DecisionCase{904, 0, Reader2005, 2, 1, 0, 1, 1, K, 0, 0},
        DecisionCase{895, 895, Reader2005, 2, 1, 0, 1, 1, K, 0, 0},
        DecisionCase{1000, 515, Reader2000, 1, 0, 1, 0, K, K, 1, 1},
        Ask(1000, 539),
        Ask(851, 706),
        Ask(998, 998),
        Ask(0, 0)));

// The name depends on the database version alone. 643 is accepted as a format when paired with c
// 643 or 655, and 851 and 0 are not named; all three give "None".
TEST(VersionName, ByDatabaseVersionOnly) {
    const std::pair<uint16_t, const char*> cases[] = {
        {515, "MSSQL Server 2000"}, {539, "MSSQL Server 2000"}, {611, "MSSQL Server 2005"},
        {655, "MSSQL Server 2008"}, {661, "MSSQL Server 2008R2"}, {679, "MSSQL Server 2008R2 x64"},
        {700, "MSSQL Server Denali"}, {706, "MSSQL Server 2012"}, {852, "MSSQL Server 2016"},
        {869, "MSSQL Server 2017"}, {904, "MSSQL Server 2019"},
        // Recognised as a format with c 643 or 655, but it has no name.
        {643, "None"}, {851, "None"}, {0, "None"}};
    for (const auto& c : cases) EXPECT_EQ(VersionNameByDatabaseVersion(c.first).toStdString(), c.second);
}

class FormatDetectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        st = CRecoveryState::Instance();
        st->ResetDatabaseFields();
        st->StopRequested = 0;
        ASSERT_TRUE(dir.isValid());
    }
    // Writes a 16-page file whose boot page holds d, c and the collation code. The pair is part of
    // the file name, so each case gets its own file.
    QString WriteFile(uint16_t d, uint16_t c, uint32_t collation = 0x0000D008) {
        QString path = dir.filePath(QStringLiteral("db%1_%2.mdf").arg(d).arg(c));
        FileBuilder fb(16);
        fb.setBoot(d, c, collation);
        EXPECT_TRUE(fb.write(path));
        return path;
    }
    // The worker's steps before detection: open the file, clear the layout flags.
    void Open(CSqlRecoveryTool& engine, const QString& path) {
        // The catalogue readers wait for the progress display after each step.
        QObject::connect(&engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, &engine,
                         [](int, int) { CRecoveryState::Instance()->SetGuiHandshake(1); }, Qt::DirectConnection);
        st->MdfPath = path;
        // Because this ASSERT sits in a void helper, a failure returns from Open only; the calling
        // test carries on.
        ASSERT_EQ(engine.OpenDataFile(), 1);
        st->CatalogLayout2005 = st->CatalogLayout2000 = st->Layout2008Plus = st->Layout2012Plus = 0;
        st->UpgradedFrom2000 = st->UserChose2005Plus = 0;
    }
    CRecoveryState* st = nullptr;
    QTemporaryDir dir;
};

// A recognised collation code gives its name. The unknown code 0x12345678 falls back to
// Latin1_General_CI_AS. Version 515 also sets Version515Layout and marks the file as 2000 rather
// than 2005-plus.
TEST_F(FormatDetectionTest, BootPageNamesVersionAndCollation) {
    ASSERT_EQ(CSqlRecoveryTool::DetectVersionAndCollation(WriteFile(904, 0, 0x0000D022)), 1);
    EXPECT_EQ(st->VersionName, "MSSQL Server 2019");
    EXPECT_EQ(st->CollationName, "Hindi_CI_AS");
    EXPECT_EQ(st->IsVersion2005Plus, 1);
    EXPECT_EQ(st->IsVersion2000, 0);

    ASSERT_EQ(CSqlRecoveryTool::DetectVersionAndCollation(WriteFile(515, 515, 0x12345678)), 1);
    EXPECT_EQ(st->VersionName, "MSSQL Server 2000");
    EXPECT_EQ(st->CollationName, "Latin1_General_CI_AS");
    EXPECT_EQ(st->Version515Layout, 1);
    EXPECT_EQ(st->IsVersion2000, 1);
    EXPECT_EQ(st->IsVersion2005Plus, 0);
}

// Fields left by the previous detection or set by hand, such as TornPageRepair and FormatFamily,
// are back to 0 after detecting the 851/706 file.
TEST_F(FormatDetectionTest, NextSelectionInheritsNothing) {
    ASSERT_EQ(CSqlRecoveryTool::DetectVersionAndCollation(WriteFile(515, 515)), 1);
    st->TornPageRepair = 1;
    st->FormatFamily = 1;
    ASSERT_EQ(CSqlRecoveryTool::DetectVersionAndCollation(WriteFile(851, 706)), 1);
    EXPECT_EQ(st->VersionName, "None");
    EXPECT_EQ(st->Version515Layout, 0);
    EXPECT_EQ(st->IsVersion2000, 0);
    EXPECT_EQ(st->IsVersion2005Plus, 0);
    EXPECT_EQ(st->TornPageRepair, 0);
    EXPECT_EQ(st->FormatFamily, 0);
}

// A missing file returns 0 and also clears the VersionName left by the successful read just before
// it.
TEST_F(FormatDetectionTest, UnreadableFileGivesZero) {
    ASSERT_EQ(CSqlRecoveryTool::DetectVersionAndCollation(WriteFile(655, 655)), 1);
    EXPECT_EQ(CSqlRecoveryTool::DetectVersionAndCollation(dir.filePath("missing.mdf")), 0);
    EXPECT_TRUE(st->VersionName.isEmpty());
    // A folder is not a data file.
    EXPECT_EQ(CSqlRecoveryTool::DetectVersionAndCollation(dir.path()), 0);
}

// A 2-page file with an unwritten boot page still counts as readable. Its zero fields give the
// version name "None" and the fallback collation.
TEST_F(FormatDetectionTest, TruncatedFileReadsZeros) {
    QString path = dir.filePath("short.mdf");
    FileBuilder fb(2);
    ASSERT_TRUE(fb.write(path));
    ASSERT_EQ(CSqlRecoveryTool::DetectVersionAndCollation(path), 1);
    EXPECT_EQ(st->VersionName, "None");
    EXPECT_EQ(st->CollationName, "Latin1_General_CI_AS");
}

// 655/539 is a known pair, so serverion is never emitted. The flags include UpgradedFrom2000, and
// torn-page repair is set both in the state and in PageSource, which had it off after the open.
TEST_F(FormatDetectionTest, KnownPairSetsFlagsAndRepairWithoutAsking) {
    CSqlRecoveryTool engine;
    AnswerProgress(engine);
    int asked = 0;
    QObject::connect(&engine, &CSqlRecoveryTool::serverion, &engine, [&] {
        ++asked;
        CRecoveryState::Instance()->SetGuiHandshake(2);
    }, Qt::DirectConnection);
    Open(engine, WriteFile(655, 539));
    EXPECT_FALSE(engine.PageSource.tornPageRepair());
    engine.DetectFormatAndReadCatalog();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(st->DatabaseVersion, 655);
    EXPECT_EQ(st->CreateVersion, 539);
    EXPECT_EQ(st->FormatFamily, 2);
    EXPECT_EQ(st->CatalogLayout2005, 1);
    EXPECT_EQ(st->Layout2008Plus, 1);
    EXPECT_EQ(st->UpgradedFrom2000, 1);
    EXPECT_EQ(st->TornPageRepair, 1);
    EXPECT_TRUE(engine.PageSource.tornPageRepair());
}

// 611/655 must be asked. The handler answers 2, and detection returns 0 with FormatFamily left at
// 0.
TEST_F(FormatDetectionTest, UnknownPairCancelledGivesZero) {
    CSqlRecoveryTool engine;
    AnswerProgress(engine);
    int asked = 0;
    QObject::connect(&engine, &CSqlRecoveryTool::serverion, &engine, [&] {
        ++asked;
        CRecoveryState::Instance()->SetGuiHandshake(2);
    }, Qt::DirectConnection);
    Open(engine, WriteFile(611, 655));
    // A stale "yes" from an earlier question must not answer this one.
    st->SetGuiHandshake(1);
    EXPECT_EQ(engine.DetectFormatAndReadCatalog(), 0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(st->FormatFamily, 0);
    // The handshake ends at 0, so the stale 1 set before the question was not taken as the answer.
    EXPECT_EQ(st->GuiHandshake.load(), 0);
}

// The serverion handler picks an entry with ApplyVersionChoice and answers 1. Entry 1 gives family
// 1 with repair, entry 3 gives family 2 without, and entry 8 gives family 2 with repair. The
// database version is always the chosen entry's.
TEST_F(FormatDetectionTest, UnknownPairTakesTheUsersChoice) {
    struct Case {
        int entry;
        int32_t family;
        bool torn;
    } cases[] = {{1, 1, true}, {3, 2, false}, {8, 2, true}};
    for (const Case& c : cases) {
        CSqlRecoveryTool engine;
        AnswerProgress(engine);
        QObject::connect(&engine, &CSqlRecoveryTool::serverion, &engine, [&] {
            ApplyVersionChoice(c.entry);
            CRecoveryState::Instance()->SetGuiHandshake(1);
        }, Qt::DirectConnection);
        Open(engine, WriteFile(998, 998));
        engine.DetectFormatAndReadCatalog();
        EXPECT_EQ(st->FormatFamily, c.family) << c.entry;
        EXPECT_EQ(engine.PageSource.tornPageRepair(), c.torn) << c.entry;
        EXPECT_EQ(st->DatabaseVersion, VersionChoiceEntry(c.entry)->DatabaseVersion);
        // Each case has its own engine; its file is closed before the engine goes out of scope at
        // the end of the iteration.
        engine.CloseDataFile();
    }
}

// For each sample, the boot page must give the listed version and collation names. Full detection
// must then give the listed family and repair flag. A family of 0 expects exactly one question,
// which the handler cancels.
TEST(FormatDetectionSample, RealFilesNameTheirVersionAndLayout) {
    struct Case {
        const char* file;
        const char* version;
        const char* collation;
        int32_t family;  // 0: the version is asked
        int32_t torn;
    } cases[] = {
        {"sql2000_pubs.mdf", "MSSQL Server 2000", "Chinese_Prc_CI_AS", 1, 1},
        {"sql2000_model.mdf", "MSSQL Server 2000", "Chinese_Prc_CI_AS", 1, 1},
        {"sql2005_PUBS_from2000.MDF", "MSSQL Server 2005", "SQL_Latin1_General_CP1_CI_AS", 2, 1},
        {"sql2005_Database1_chinese.mdf", "MSSQL Server 2005", "Chinese_Taiwan_stroke_CI_AS", 2, 0},
        {"sql2008_pubs.mdf", "MSSQL Server 2008", "Latin1_General_CI_AS", 2, 0},
        {"sql2008r2_Bookshop.mdf", "MSSQL Server 2008R2", "Latin1_General_CI_AS", 2, 0},
        {"sql2008r2_dnn_Database_from2005.mdf", "MSSQL Server 2008R2", "SQL_Latin1_General_CP1_CI_AS", 2, 0},
        {"sql2012_wingtiptoys.mdf", "MSSQL Server 2012", "SQL_Latin1_General_CP1_CI_AS", 2, 0},
        {"sql2014_refactorme_Database.mdf", "MSSQL Server 2014", "SQL_Latin1_General_CP1_CI_AS", 2, 0},
        {"sql2016_School_from2012.mdf", "MSSQL Server 2016", "SQL_Latin1_General_CP1_CI_AS", 2, 0},
        {"sql2016ctp_v851_RestaurantPOS_Database1.mdf", "None", "SQL_Latin1_General_CP1_CI_AS", 0, 0},
        {"sql2025_v998_EduConnect.mdf", "None", "SQL_Latin1_General_CP1_CI_AS", 0, 0},
    };
    CRecoveryState* st = CRecoveryState::Instance();
    for (const Case& c : cases) {
        REQUIRE_SAMPLE(path, c.file);
        ASSERT_EQ(CSqlRecoveryTool::DetectVersionAndCollation(path), 1) << c.file;
        EXPECT_EQ(st->VersionName.toStdString(), c.version) << c.file;
        EXPECT_EQ(st->CollationName.toStdString(), c.collation) << c.file;

        CSqlRecoveryTool engine;

        AnswerProgress(engine);
        int asked = 0;
        QObject::connect(&engine, &CSqlRecoveryTool::serverion, &engine, [&] {
            ++asked;
            st->SetGuiHandshake(2);
        }, Qt::DirectConnection);
        QObject::connect(&engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, &engine,
                         [](int, int) { CRecoveryState::Instance()->SetGuiHandshake(1); }, Qt::DirectConnection);
        st->MdfPath = path;
        ASSERT_EQ(engine.OpenDataFile(), 1) << c.file;
        engine.DetectFormatAndReadCatalog();
        // A question is asked exactly once for the files whose version must be asked, and never
        // for the others.
        EXPECT_EQ(asked, c.family == 0 ? 1 : 0) << c.file;
        EXPECT_EQ(st->FormatFamily, c.family) << c.file;
        EXPECT_EQ(st->TornPageRepair, c.torn) << c.file;
        engine.CloseDataFile();
    }
}

}  // namespace
