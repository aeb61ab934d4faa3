// Column layout and the type texts of 2005+ column rows.
#include "catalog2005_harness_test.h"

#include "catalog/column_layout.h"
#include "catalog/column_rows_2005.h"

#include <gtest/gtest.h>

using namespace catalog2005_test;

namespace {

// A column to build: system type id, in-row length and a computed flag.
struct Col {
    uint8_t type;
    uint16_t length;
    uint8_t computed = 0;
};

// Numbers the columns from 1 in the order given and raises the shared tables counter once, as the
// object pass does for each table it lists.
CTableInfo& TableOf(CSqlRecoveryTool& e, const std::vector<Col>& cols) {
    CTableInfo& t = e.AppendTable();
    uint16_t id = 0;
    for (const Col& c : cols) {
        CColumnInfo& n = CSqlRecoveryTool::InsertColumnOrdered(t, ++id);
        n.ColumnId = id;
        n.SystemTypeId = c.type;
        n.MaxInRowLength = c.length;
        n.IsComputed = c.computed;
    }
    CRecoveryState::Instance()->ObjectCounters[CounterTables] += 1;
    return t;
}

// One (PhysicalPosition, BitIndex) pair per column in column order, so a whole layout is compared
// at once.
std::vector<std::pair<int, int>> Positions(const CTableInfo& t) {
    std::vector<std::pair<int, int>> out;
    for (const CColumnInfo& c : t.Columns) out.push_back({c.PhysicalPosition, c.BitIndex});
    return out;
}

class ColumnLayout : public ::testing::Test {
protected:
    void SetUp() override {
        // A default SampleFormat leaves every version at zero and every layout flag off.
        SetFormat(SampleFormat());
        engine = NewEngine();
    }
    std::unique_ptr<CSqlRecoveryTool> engine;
};

TEST_F(ColumnLayout, PlacesFixedVariableAndBitColumns) {
    // int, char(10), varchar(20), bit, bit, datetime, nvarchar(40)
    CTableInfo& t = TableOf(*engine, {{56, 4}, {175, 10}, {167, 20}, {104, 1}, {104, 1}, {61, 8}, {231, 80}});
    ComputeColumnLayout(*engine);
    // Fixed columns follow a 4-byte start: int at 4, char(10) at 4 + 4 = 8, both bits share the
    // byte at 8 + 10 = 18 as bits 0 and 1, and datetime follows at 19; the two variable columns
    // get the markers 0xFFFF and 0xFFFE in order.
    EXPECT_EQ(Positions(t), (std::vector<std::pair<int, int>>{
                                {4, 0}, {8, 0}, {0xFFFF, 0}, {18, 0}, {18, 1}, {19, 0}, {0xFFFE, 0}}));
    // Ordinals run from 1, so the seventh column has 7.
    EXPECT_EQ(t.Columns.back().LayoutOrdinal, 7);
}

TEST_F(ColumnLayout, NinthBitOpensANewByte) {
    std::vector<Col> cols{{56, 4}};
    for (int i = 0; i < 9; ++i) cols.push_back({104, 1});
    cols.push_back({56, 4});
    CTableInfo& t = TableOf(*engine, cols);
    ComputeColumnLayout(*engine);
    auto p = Positions(t);
    // The first eight bits share the byte at 8 with indexes 0 to 7; the ninth opens the byte at 9
    // with index 0.
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(p[i], (std::pair<int, int>{8, i - 1}));
    EXPECT_EQ(p[9], (std::pair<int, int>{9, 0}));
    // After eight bits the count of bit bytes was raised to 2.
    EXPECT_EQ(p[10].first, 4 + 4 + 2);
}

TEST_F(ColumnLayout, LeavesPlacedTablesAndSkipsWhatHasNoPosition) {
    CTableInfo& placed = TableOf(*engine, {{56, 4}, {56, 4}});
    // A nonzero position on any column marks the table as already placed; the pass then leaves
    // every column of it, even the second one still at 0.
    placed.Columns.front().PhysicalPosition = 40;
    CTableInfo& t = TableOf(*engine, {{56, 4}, {240, 0}, {56, 4, 1}, {56, 4}});
    ComputeColumnLayout(*engine);
    EXPECT_EQ(Positions(placed), (std::vector<std::pair<int, int>>{{40, 0}, {0, 0}}));
    auto p = Positions(t);
    EXPECT_EQ(p[1].first, 0);  // a CLR type has no place in the fixed or variable part
    // The CLR column still takes ordinal 2, although it gets no position.
    EXPECT_EQ(std::next(t.Columns.begin())->LayoutOrdinal, 2);
    EXPECT_EQ(p[2].first, 8);  // computed: placed, but not counted for the others
    // The computed column did not move the offset, so the last int also lands at 4 + 4 = 8.
    EXPECT_EQ(p[3].first, 8);
}

TEST(ColumnTypeText, FollowsTheTypeTable) {
    struct Case {
        uint8_t type;
        uint16_t inRow, maxLength;
        uint8_t scale, userTypeLow, statusLow;
        uint8_t sparse, columnSet, computed;
        const char* text;
    };
    // Fields are type, in-row length, max length, scale, low user type byte, low status byte,
    // sparse, column set and computed; for example nvarchar with in-row length 100 shows as
    // nvarchar(50), and max length 0xFFFF shows as (max).
    const Case cases[] = {
        {41, 5, 5, 7, 0, 1, 0, 0, 0, "time(7),NOT NULL"},
        {41, 5, 5, 7, 0, 0, 0, 0, 0, "time(7) ,NULL"},
        {40, 3, 3, 0, 0, 0, 1, 0, 0, "date ,Sparse ,NULL"},
        {240, 0, 0, 0, 131, 0, 1, 0, 0, "GEOMETRY ,NULL"},
        {240, 0, 0, 0, 128, 1, 0, 0, 0, "HIERARCHYID ,NOT NULL"},
        {241, 0, 0xFFFF, 0, 0, 0, 1, 1, 0, "xml ,Sparse ,COLUMN_SET FOR ALL_SPARSE_COLUMNS"},
        {231, 100, 100, 0, 0, 0, 0, 0, 0, "nvarchar(50) ,NULL"},
        {231, 0, 0xFFFF, 0, 0, 0, 0, 0, 0, "nvarchar(max) ,NULL"},
        {165, 0, 0xFFFF, 0, 0, 1, 0, 0, 0, "varbinary(max) ,NOT NULL"},
        {239, 20, 20, 0, 0, 1, 0, 0, 0, "nchar(10) ,NOT NULL"},
        {56, 4, 4, 0, 0, 0, 0, 0, 1, "Computed, int ,NULL"},
        {200, 4, 4, 0, 0, 0, 0, 0, 1, "Computed, "},
        {189, 8, 8, 0, 0, 1, 1, 0, 0, "timestamp ,NOT NULL"},
    };
    // Set directly because this test has no fixture that calls SetFormat.
    CRecoveryState::Instance()->CatalogLayout2005 = 1;
    CRecoveryState::Instance()->IsVersion2000 = 0;
    for (const Case& k : cases) {
        CColumnInfo c;
        c.SystemTypeId = k.type;
        c.MaxInRowLength = k.inRow;
        c.MaxLength = k.maxLength;
        c.Scale = k.scale;
        c.UserTypeIdLow = k.userTypeLow;
        c.StatusLow = k.statusLow;
        c.IsSparse = k.sparse;
        c.IsColumnSet = k.columnSet;
        c.IsComputed = k.computed;
        EXPECT_EQ(ColumnTypeText2005(c), QString(k.text)) << int(k.type);
    }
}

}  // namespace
