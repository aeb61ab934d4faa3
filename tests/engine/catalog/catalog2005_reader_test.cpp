// The whole 2005+ reader on a sample file: data files, page pass, object
// rows, columns and pages, with its log lines and progress display.
#include "catalog2005_harness_test.h"

#include "catalog/column_layout.h"
#include "support/page_builder.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace catalog2005_test;

// Unlike the other tests, this one runs the engine's own opening and page pass, so no page list is
// filled beforehand.
TEST(Catalog2005Reader, ReadsTheWholeCatalogueOfASample) {
    REQUIRE_SAMPLE(path, "sql2008_pubs.mdf");
    SetFormat(FormatOf("sql2008_pubs.mdf"));
    CRecoveryState::Instance()->MdfPath = path;
    auto engine = NewEngine();
    QStringList log;
    int progressStarts = 0, progressEnds = 0;
    // Every message bar text is kept so that exact log lines can be checked afterwards.
    QObject::connect(engine.get(), &CSqlRecoveryTool::MessageBarSqlToolSignal, engine.get(),
                     [&](const QString& text, int) { log << text; }, Qt::DirectConnection);
    // Type 1 counts as a start and type 3 as an end; the handshake connection made by NewEngine
    // still answers each wait.
    QObject::connect(engine.get(), &CSqlRecoveryTool::SHOW_PROGRESSBAR, engine.get(), [&](int type, int) {
        progressStarts += type == 1;
        progressEnds += type == 3;
    }, Qt::DirectConnection);
    // OpenDataFile takes no path; it runs after MdfPath is set above.
    ASSERT_EQ(engine->OpenDataFile(), 1);

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(engine->ReadCatalog2005(), 1);
    ComputeColumnLayout(*engine);
    // The time is printed for reading only and is never checked.
    std::printf("catalogue of sql2008_pubs.mdf: %lld ms\n", (long long)timer.elapsed());

    EXPECT_TRUE(log.contains("Detected database size : 2 MB"));
    EXPECT_TRUE(log.contains("Reading database structures..."));
    // Every progress display that was opened must also be closed.
    EXPECT_EQ(progressStarts, progressEnds);
    CRecoveryState* st = CRecoveryState::Instance();
    EXPECT_EQ(st->ObjectCounters[CounterTables], 11);
    EXPECT_EQ(st->ObjectCounters[CounterViews], 1);        // titleview
    EXPECT_EQ(st->ObjectCounters[CounterProcedures], 4);   // byroyalty, reptq1, reptq2, reptq3
    EXPECT_EQ(st->ObjectCounters[CounterTriggers], 1);     // employee_insupd
    // The nine DEFAULT constraints are listed; only stand-alone defaults count.
    EXPECT_EQ(engine->DefaultList.Count(), 9u);
    EXPECT_EQ(st->ObjectCounters[CounterDefaults], 0);
    const CTableInfo* jobs = FindTable(*engine, "dbo.jobs");
    ASSERT_TRUE(jobs);
    EXPECT_EQ(jobs->Columns.front().TypeText, "smallint IDENTITY(1 ,1 ) ,NOT NULL");
    // The reader empties these page lists once it has used them.
    EXPECT_TRUE(engine->ColumnRowPages.isEmpty());
    EXPECT_TRUE(engine->RowsetColumnPages.isEmpty());
    // Every column of every table has a place in the record.
    for (const CTableInfo& t : engine->TableList)
        for (const CColumnInfo& c : t.Columns) EXPECT_NE(c.PhysicalPosition, 0) << t.DisplayName << "." << c.Name;
}

TEST(Catalog2005Reader, StopEndsWithZeroAndTerminates) {
    REQUIRE_SAMPLE(path, "sql2008_pubs.mdf");
    SetFormat(FormatOf("sql2008_pubs.mdf"));
    CRecoveryState::Instance()->MdfPath = path;
    auto engine = NewEngine();
    int terminated = 0;
    QObject::connect(engine.get(), &CSqlRecoveryTool::THREAD_TERMINATED, engine.get(), [&] { ++terminated; },
                     Qt::DirectConnection);
    ASSERT_EQ(engine->OpenDataFile(), 1);
    // Set before the call, so the reader meets the stop at once; it must return 0 and still signal
    // that its thread ended.
    CRecoveryState::Instance()->StopRequested.store(1);
    EXPECT_EQ(engine->ReadCatalog2005(), 0);
    EXPECT_GE(terminated, 1);
    // Cleared so that later tests in the same process are not stopped.
    CRecoveryState::Instance()->StopRequested.store(0);
}

// With deleted records included, the live catalogue is the same, and every
// dropped table rebuilt from deleted rows is named as such.
TEST(Catalog2005Reader, DeletedRecordsAddOnlyDroppedTables) {
    for (const char* file : {"sql2005_PUBS_from2000.MDF", "sql2008_pubs.mdf", "sql2012_wingtiptoys.mdf",
                             "sql2016_School_from2012.mdf", "sql2025_v998_EduConnect.mdf"}) {
        SCOPED_TRACE(file);
        REQUIRE_SAMPLE(path, file);
        // Index 0 holds the listing without deleted records and index 1 the listing with them.
        QStringList live[2];
        for (int deleted = 0; deleted < 2; ++deleted) {
            SetFormat(FormatOf(file));
            CRecoveryState::Instance()->MdfPath = path;
            CRecoveryState::Instance()->IncludeDeletedRecords = uint8_t(deleted);
            auto engine = NewEngine();
            ASSERT_EQ(engine->OpenDataFile(), 1);
            EXPECT_EQ(engine->ReadCatalog2005(), 1);
            for (const CTableInfo& t : engine->TableList) {
                if (t.Kind == CatalogueTable) {
                    QString cols;
                    // Column names and type texts are part of each entry, so any change to a live
                    // table's columns shows up as a difference.
                    for (const CColumnInfo& c : t.Columns) cols += " " + c.Name + " " + c.TypeText;
                    live[deleted] << t.DisplayName + cols;
                } else {
                    EXPECT_EQ(t.Kind, DroppedTable);
                    EXPECT_TRUE(t.DisplayName.endsWith("(delete)")) << t.DisplayName;
                    std::printf("  dropped %s: %d columns, %lld pages\n", qPrintable(t.DisplayName),
                                int(t.Columns.size()), (long long)t.PageCount);
                }
            }
        }
        // The live tables must match in content and in order.
        EXPECT_EQ(live[0], live[1]);
        CRecoveryState::Instance()->IncludeDeletedRecords = 0;
    }
}
