// Every 2005-and-later sample: each user table is listed with columns whose
// types the engine knows, and the tables the file notes name are there.
#include "catalog2005_harness_test.h"

#include "support/page_builder.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace catalog2005_test;

namespace {

// One sample: the file name, which also selects its format flags through FormatOf, and the user
// tables that must be found under the dbo schema.
struct Case {
    const char* file;
    std::vector<const char*> tables;  // tables the sample's notes name
};

class Catalog2005AllSamples : public ::testing::TestWithParam<Case> {};

// Runs only the object and column passes, on page lists taken from page headers, so a failure
// points at the catalogue readers rather than the page pass.
TEST_P(Catalog2005AllSamples, ListsPlausibleTables) {
    const Case& c = GetParam();
    REQUIRE_SAMPLE(path, c.file);
    SetFormat(FormatOf(c.file));
    auto engine = NewEngine();
    ASSERT_TRUE(LoadPageLists(*engine, path));
    // Only the object pass result is checked here; the column pass result is not returned.
    EXPECT_EQ(ReadCatalogueFromLists(*engine), 1);
    // The dbo. prefix is added to each name and FindTable ignores case, so a listed table in
    // another schema would fail this check.
    for (const char* name : c.tables) EXPECT_TRUE(FindTable(*engine, QString("dbo.") + name)) << name;
    for (const CTableInfo& t : engine->TableList) {
        SCOPED_TRACE(t.DisplayName);
        EXPECT_FALSE(t.Columns.empty());
        std::printf("  %s (%lld pages)\n", qPrintable(t.DisplayName), (long long)t.PageCount);
        for (const CColumnInfo& col : t.Columns) {
            // The position is printed as a signed 16-bit value, so markers such as 0xFFFF for
            // variable columns show as negative numbers.
            std::printf("    %d %s %s [pos %d]\n", col.ColumnId, qPrintable(col.Name), qPrintable(col.TypeText),
                        int16_t(col.PhysicalPosition));
            EXPECT_FALSE(col.Name.isEmpty());
            // A type the engine knows always starts with its name.
            EXPECT_FALSE(col.TypeText.isEmpty() || col.TypeText.startsWith(" ,")) << col.Name;
        }
    }
}

// Samples with an empty table list are checked only for non-empty columns, names and type texts.
INSTANTIATE_TEST_SUITE_P(
    Files, Catalog2005AllSamples,
    ::testing::Values(Case{"sql2005_Database1_chinese.mdf", {}}, Case{"sql2005_PUBS_from2000.MDF", {"authors"}},
                      Case{"sql2008_pubs.mdf", {"authors"}}, Case{"sql2008r2_Bookshop.mdf", {"Author", "Book"}},
                      Case{"sql2008r2_dnn_Database_from2005.mdf", {}},
                      Case{"sql2012_wingtiptoys.mdf", {"Categories", "Products", "CartItems"}},
                      Case{"sql2014_refactorme_Database.mdf", {"Product", "ProductOption"}},
                      Case{"sql2016_School_from2012.mdf", {"Classes", "Courses", "Instructors", "Students"}},
                      Case{"sql2016ctp_v851_RestaurantPOS_Database1.mdf", {}},
                      Case{"sql2025_v998_EduConnect.mdf", {}}));

}  // namespace
