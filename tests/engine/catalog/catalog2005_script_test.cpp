// The script reader that the catalogue tests compare against.
#include "support/page_builder.h"
#include "support/sql_script.h"

#include <gtest/gtest.h>

using namespace testing_support;

// The script covers the reader's hard cases: a comment holding a parenthesis, a constraint after
// the type, a quoted default holding a comma, a trailing line comment, a computed column, and a
// table-level constraint. Seven entries give six columns, because the table-level UNIQUE
// constraint is not read as a column.
TEST(SqlScript, ReadsColumnsTypesNullabilityAndIdentity) {
    SqlScript s = ParseSqlScript(
        "execute sp_addtype id ,'varchar(11)' ,'NOT NULL'\nGO\n"
        "/* a comment ( with a paren */\n"
        "CREATE TABLE [dbo].[t x] (\n"
        "  a id CHECK (a like '[0-9]') CONSTRAINT pk PRIMARY KEY CLUSTERED,\n"
        "  b dec(4, 2) NOT NULL DEFAULT ('x,y'), -- trailing, comment\n"
        "  c smallint IDENTITY(5,2),\n"
        "  d tinyint DEFAULT 10,\n"
        "  e nvarchar(max) NULL,\n"
        "  f AS (b * 2),\n"
        "  CONSTRAINT u UNIQUE (b, d)\n"
        ")\n");
    ASSERT_EQ(s.tables.size(), 1);
    const SqlTableDef& t = s.tables[0];
    EXPECT_EQ(t.schema, "dbo");
    EXPECT_EQ(t.name, "t x");
    ASSERT_EQ(t.columns.size(), 6);
    // Before resolveUserTypes runs, a column of a user type keeps the user type's name. The
    // sp_addtype line maps it to varchar(11) only after resolving.
    EXPECT_EQ(t.columns[0].typeText(), "id");
    EXPECT_FALSE(t.columns[0].nullable);  // primary key
    // The type text drops the space after the comma in the arguments.
    EXPECT_EQ(t.columns[1].typeText(), "dec(4,2)");
    EXPECT_FALSE(t.columns[1].nullable);
    EXPECT_TRUE(t.columns[2].identity);
    EXPECT_EQ(t.columns[2].identitySeed, "5");
    EXPECT_EQ(t.columns[2].identityIncrement, "2");
    // A column with neither NULL nor NOT NULL reads as nullable.
    EXPECT_TRUE(t.columns[3].nullable);
    EXPECT_EQ(t.columns[4].typeText(), "nvarchar(max)");
    EXPECT_TRUE(t.columns[5].computed);

    s.resolveUserTypes();
    EXPECT_EQ(s.tables[0].columns[0].typeText(), "varchar(11)");
}

// One insert with a single value tuple and one with two tuples give three rows. Values are kept as
// literal texts, including their quotes, the N prefix, money and hex forms, and signs.
TEST(SqlScript, ReadsInsertRowsAsLiteralTexts) {
    SqlScript s = ParseSqlScript(
        "insert authors\n values('409-56-7008', 'O''Brien', N'x', 1, NULL)\n"
        "INSERT INTO dbo.titles (a, b) VALUES ($19.99, 0x4749), (-1, '06/12/94')\n");
    ASSERT_EQ(s.rows.size(), 3);
    EXPECT_EQ(s.rows[0].table, "authors");
    EXPECT_EQ(s.rows[0].values, (QStringList{"'409-56-7008'", "'O''Brien'", "N'x'", "1", "NULL"}));
    // SqlLiteralValue removes the outer quotes and collapses each doubled quote: 'O''Brien'
    // becomes O'Brien. For N'x' it also drops the N.
    EXPECT_EQ(SqlLiteralValue(s.rows[0].values[1]), "O'Brien");
    EXPECT_EQ(SqlLiteralValue(s.rows[0].values[2]), "x");
    EXPECT_EQ(s.rows[1].columns, (QStringList{"a", "b"}));
    EXPECT_EQ(s.rows[1].values, (QStringList{"$19.99", "0x4749"}));
    EXPECT_EQ(s.rows[2].values, (QStringList{"-1", "'06/12/94'"}));
}

// Runs only when the shared script can be found. It checks the table count, an identity column, a
// resolved user type and the row counts of two tables.
TEST(SqlScript, ReadsThePubsScript) {
    QString path = SharedMdfPath("scripts/instpubs_2008.sql");
    if (path.isEmpty()) GTEST_SKIP() << "shared scripts not found";
    SqlScript s = LoadSqlScript(path);
    s.resolveUserTypes();
    EXPECT_EQ(s.tables.size(), 11);
    const SqlTableDef* jobs = s.table("jobs");
    ASSERT_TRUE(jobs);
    ASSERT_EQ(jobs->columns.size(), 4);
    EXPECT_TRUE(jobs->columns[0].identity);
    EXPECT_EQ(s.table("employee")->column("emp_id")->typeText(), "char(9)");
    EXPECT_EQ(s.rowsOf("authors").size(), 23);
    EXPECT_EQ(s.rowsOf("roysched").size(), 86);
}
