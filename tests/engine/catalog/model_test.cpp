/*
 * Tests the engine's in-memory catalogue model: inserting columns in id order, removing duplicate
 * columns and tables by the collation's case rule, and looking up schema names. Tables are built
 * directly with AppendTable. AddTable also raises the shared table counter, so the tests can check
 * that RemoveDuplicateTables lowers it. SetCollation resets the shared fields and sets only the
 * collation name, which the duplicate removers read for their case rule.
 */
#include "catalog/sql_recovery_tool.h"

#include <gtest/gtest.h>

namespace {

std::vector<uint16_t> Ids(const CTableInfo& t) {
    std::vector<uint16_t> out;
    for (const CColumnInfo& c : t.Columns) out.push_back(c.ColumnId);
    return out;
}

QStringList ColumnNames(const CTableInfo& t) {
    QStringList out;
    for (const CColumnInfo& c : t.Columns) out << c.Name;
    return out;
}

QStringList TableNames(const CSqlRecoveryTool& e) {
    QStringList out;
    for (const CTableInfo& t : e.TableList) out << t.DisplayName;
    return out;
}

void SetCollation(const char* name) {
    CRecoveryState::Instance()->ResetDatabaseFields();
    CRecoveryState::Instance()->CollationName = QString::fromLatin1(name);
}

CTableInfo& AddTable(CSqlRecoveryTool& e, const QString& display, uint16_t schemaId = 1,
                     const QString& schema = QString()) {
    CTableInfo& t = e.AppendTable();
    t.DisplayName = display;
    t.SchemaId = schemaId;
    t.SchemaName = schema;
    CRecoveryState::Instance()->ObjectCounters[CounterTables] += 1;
    return t;
}

}  // namespace

// Each new column goes after every column with an equal or lower id. So ids 5, 3, 5, 4 end as 3,
// 4, 5, 5, with first5 ahead of second5. The new column becomes CurrentColumn, and its ColumnId is
// left at 0 for the caller to set.
TEST(InsertColumnOrdered, KeepsColumnIdOrderAndArrivalOrderOfTies) {
    CSqlRecoveryTool e;
    CTableInfo& t = e.AppendTable();
    const uint16_t ids[] = {5, 3, 5, 4};
    const char* tags[] = {"first5", "3", "second5", "4"};
    for (int i = 0; i < 4; ++i) {
        CColumnInfo& c = CSqlRecoveryTool::InsertColumnOrdered(t, ids[i]);
        EXPECT_EQ(t.CurrentColumn, &c);
        EXPECT_EQ(c.ColumnId, 0);  // left for the caller
        c.ColumnId = ids[i];
        c.Name = tags[i];
    }
    EXPECT_EQ(Ids(t), std::vector<uint16_t>({3, 4, 5, 5}));
    EXPECT_EQ(ColumnNames(t), QStringList({"3", "4", "first5", "second5"}));
    // CurrentColumn is the column inserted last, id 4, not the one at the end of the list.
    EXPECT_EQ(t.CurrentColumn->ColumnId, 4);
    // Ids compare unsigned: 0xFFFF sorts last, 0 first.
    CSqlRecoveryTool::InsertColumnOrdered(t, 0xFFFF).ColumnId = 0xFFFF;
    CSqlRecoveryTool::InsertColumnOrdered(t, 0).ColumnId = 0;
    EXPECT_EQ(Ids(t), std::vector<uint16_t>({0, 3, 4, 5, 5, 0xFFFF}));
}

// A case-insensitive collation, or an empty collation name, treats NAME and name as the same
// column; case-sensitive and binary collations keep both. The second Id is a duplicate under every
// collation and is removed.
TEST(RemoveDuplicateColumns, FollowsTheCollationsCaseRule) {
    struct Case {
        const char* collation;
        QStringList kept;
    } cases[] = {
        {"SQL_Latin1_General_CP1_CI_AS", {"Id", "NAME"}},
        {"", {"Id", "NAME"}},  // unknown collation: the server's default is case-insensitive
        {"Latin1_General_CS_AS", {"Id", "NAME", "name"}},
        {"Latin1_General_BIN2", {"Id", "NAME", "name"}},
    };
    for (const Case& c : cases) {
        SetCollation(c.collation);
        CSqlRecoveryTool e;
        CTableInfo& t = e.AppendTable();
        uint16_t id = 1;
        for (const char* n : {"Id", "NAME", "name", "Id"}) {
            CColumnInfo& col = CSqlRecoveryTool::InsertColumnOrdered(t, id);
            col.ColumnId = id++;
            col.Name = n;
        }
        t.ColumnCount = 4;
        e.RemoveDuplicateColumns();
        EXPECT_EQ(ColumnNames(t), c.kept) << c.collation;
        // ColumnCount stays at 4 after duplicates are removed.
        EXPECT_EQ(t.ColumnCount, 4u);
        // The last inserted column was a duplicate: nothing may point at it any more.
        EXPECT_EQ(t.CurrentColumn, nullptr) << c.collation;
    }
}

// Under a case-insensitive collation, "DBO.orders" matches "dbo.Orders" and is removed along with
// the later exact copy, while the first copy is kept. The counter drops from 4 to 2, and
// CurrentTable, which pointed at a removed table, becomes null.
TEST(RemoveDuplicateTables, RemovesLaterCopiesAndLowersTheCounter) {
    SetCollation("SQL_Latin1_General_CP1_CI_AS");
    CSqlRecoveryTool e;
    AddTable(e, "dbo.Orders", 1, "dbo");
    AddTable(e, "DBO.orders", 1, "DBO");
    AddTable(e, "sales.Orders", 5, "sales");  // another schema: another table
    AddTable(e, "dbo.Orders", 1, "dbo");
    e.CurrentTable = e.TableList.Last();
    e.RemoveDuplicateTables();
    EXPECT_EQ(TableNames(e), QStringList({"dbo.Orders", "sales.Orders"}));
    EXPECT_EQ(CRecoveryState::Instance()->ObjectCounters[CounterTables], 2);
    EXPECT_EQ(e.CurrentTable, nullptr);
    // The list goes on after its last remaining table.
    e.AppendTable().DisplayName = "dbo.Next";
    EXPECT_EQ(TableNames(e), QStringList({"dbo.Orders", "sales.Orders", "dbo.Next"}));
    EXPECT_EQ(e.TableList.Last()->DisplayName, "dbo.Next");
}

// Under a case-sensitive collation, only the third table, an exact copy of the first, is removed.
TEST(RemoveDuplicateTables, CaseSensitiveDatabaseKeepsNamesThatDifferInCase) {
    SetCollation("Latin1_General_CS_AS");
    CSqlRecoveryTool e;
    AddTable(e, "authors");
    AddTable(e, "Authors");
    AddTable(e, "authors");
    e.RemoveDuplicateTables();
    EXPECT_EQ(TableNames(e), QStringList({"authors", "Authors"}));
    EXPECT_EQ(CRecoveryState::Instance()->ObjectCounters[CounterTables], 2);
}

// The lookup returns an empty string when the list is empty or holds no node with the table's
// schema id. Otherwise it returns the name of the first matching node, so the later "other" copy
// is never returned.
TEST(SchemaNameById, FirstMatchingNodeOrEmpty) {
    CSqlRecoveryTool e;
    CTableInfo t;
    t.SchemaId = 7;
    EXPECT_EQ(e.SchemaNameById(t), QString());
    CSchemaNode& a = e.SchemaList.Append();
    a.SchemaId = 1;
    a.Name = "dbo";
    EXPECT_EQ(e.SchemaNameById(t), QString());
    CSchemaNode& b = e.SchemaList.Append();
    b.SchemaId = 7;
    b.Name = "sales";
    CSchemaNode& c = e.SchemaList.Append();  // a second copy appended by a save
    c.SchemaId = 7;
    c.Name = "other";
    EXPECT_EQ(e.SchemaNameById(t), "sales");
}
