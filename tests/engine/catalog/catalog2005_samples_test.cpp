// The 2005+ catalogue of the real sample files against their creating scripts.
#include "catalog2005_harness_test.h"

#include "support/page_builder.h"
#include "support/sql_script.h"

#include <gtest/gtest.h>

using namespace catalog2005_test;
using namespace testing_support;

namespace {

// The type text the engine gives a column of the script.
QString ExpectedTypeText(const SqlColumnDef& c) {
    // Builds the type text the engine is expected to write for a script column. "dec" becomes
    // "decimal", any type arguments go in parentheses, an identity adds its seed and increment
    // with the engine's spacing, and the nullability comes last. For example, a non-nullable int
    // with seed 1 and increment 1 gives "int IDENTITY(1 ,1 ) ,NOT NULL".
    QString base = c.baseType == "dec" ? QString("decimal") : c.baseType;
    QString t = c.typeArgs.isEmpty() ? base : base + "(" + c.typeArgs + ")";
    if (c.identity) t += " IDENTITY(" + c.identitySeed + " ," + c.identityIncrement + " )";
    return t + (c.nullable ? " ,NULL" : " ,NOT NULL");
}

// Checks a sample's catalogue against the tables of its creating script. The engine must find the
// same number of user tables, and for each table the same bracketed name, the same columns in the
// same order with the same type text, the same identity flag, and at least one page.
void CompareWithScript(const QString& sample, const QString& scriptName) {
    REQUIRE_SAMPLE(path, sample);
    QString scriptPath = SharedMdfPath("scripts/" + scriptName);
    ASSERT_FALSE(scriptPath.isEmpty());
    SqlScript script = LoadSqlScript(scriptPath);
    // User types are resolved before comparing, because the engine reports the base type and not
    // the user type's name.
    script.resolveUserTypes();
    ASSERT_FALSE(script.tables.isEmpty());

    SetFormat(FormatOf(sample));
    auto engine = NewEngine();
    ASSERT_TRUE(LoadPageLists(*engine, path));
    EXPECT_EQ(ReadCatalogueFromLists(*engine), 1);

    int userTables = 0;
    // Only entries of kind CatalogueTable are counted, so other kinds in TableList do not take
    // part in the comparison.
    for (const CTableInfo& t : engine->TableList) userTables += t.Kind == CatalogueTable;
    EXPECT_EQ(userTables, script.tables.size());
    EXPECT_EQ(CRecoveryState::Instance()->ObjectCounters[CounterTables], script.tables.size());

    for (const SqlTableDef& def : script.tables) {
        SCOPED_TRACE(def.name.toStdString());
        // Every script table is looked up under the dbo schema.
        const CTableInfo* t = FindTable(*engine, "dbo." + def.name);
        ASSERT_TRUE(t) << "table missing";
        EXPECT_EQ(t->BracketedName, "[dbo].[" + def.name + "]");
        ASSERT_EQ(int(t->Columns.size()), def.columns.size());
        // Columns are compared by position, so the engine's column order must follow the script's
        // order.
        auto col = t->Columns.begin();
        bool identity = false;
        for (const SqlColumnDef& c : def.columns) {
            SCOPED_TRACE(c.name.toStdString());
            EXPECT_EQ(col->Name, c.name);
            EXPECT_EQ(col->TypeText, ExpectedTypeText(c));
            // A table counts as having an identity if any of its script columns has one.
            // HasIdentity is compared only as zero or non-zero.
            identity = identity || c.identity;
            ++col;
        }
        EXPECT_EQ(t->HasIdentity != 0, identity);
        // Every table of the script holds rows, so each has its pages.
        EXPECT_GT(t->PageCount, 0);
        EXPECT_FALSE(t->Pages.isEmpty());
    }
}

}  // namespace

TEST(Catalog2005Samples, Pubs2008MatchesItsScript) { CompareWithScript("sql2008_pubs.mdf", "instpubs_2008.sql"); }

TEST(Catalog2005Samples, PubsUpgradedFrom2000MatchesItsScript) {
    CompareWithScript("sql2005_PUBS_from2000.MDF", "instpubs_2000.sql");
}
