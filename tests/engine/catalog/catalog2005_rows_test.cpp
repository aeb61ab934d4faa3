// The 2005+ catalogue readers on synthetic system pages: the rules that no
// sample file shows (skipped names, schemas, statuses, damaged chains and
// lengths, identity values of every width).
#include "catalog2005_harness_test.h"

#include "catalog/allocation_units_2005.h"
#include "catalog/catalog_reader_2005.h"
#include "catalog/column_rows_2005.h"
#include "support/page_builder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace catalog2005_test;
using namespace testing_support;

namespace {

// Writes little-endian, first growing the row when at lies past its end, so fields can be written
// in any order.
void Put16(std::vector<uint8_t>& r, size_t at, uint16_t v) {
    if (r.size() < at + 2) r.resize(at + 2);
    r[at] = uint8_t(v);
    r[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& r, size_t at, uint32_t v) {
    Put16(r, at, uint16_t(v));
    Put16(r, at + 2, uint16_t(v >> 16));
}

// An object row: 2005 layout unless `shift` is 4 (2012+).
std::vector<uint8_t> ObjectRow(const char* type, uint32_t id, const QString& name, uint16_t schemaId = 1,
                               uint32_t status = 0, size_t shift = 0, uint8_t statusA = 0x30) {
    // Zeroed fixed part; the name bytes are appended after offset 52 + shift.
    std::vector<uint8_t> r(52 + shift, 0);
    // 0x30 is the default status byte; the row built with 0x3C is left out of the listing and the
    // counts.
    r[0] = statusA;
    Put16(r, 2, 44);
    Put32(r, 4, id);
    Put16(r, 8, schemaId);
    Put32(r, 13, status);
    r[17] = uint8_t(type[0]);
    r[18] = uint8_t(type[1]);
    r[44 + shift] = 12;  // column count below 16: name end at 50, name from 52
    Put16(r, 48 + shift, 1);
    std::vector<uint8_t> n = Utf16(name);
    // The end offset is counted from the row start: for an empty name it is 52 + shift, which
    // leaves the name empty.
    Put16(r, 50 + shift, uint16_t(52 + shift + n.size()));
    r.insert(r.end(), n.begin(), n.end());
    return r;
}

struct ColumnRow {
    uint32_t objectId = 0;
    uint16_t columnId = 1;
    uint8_t type = 56;
    uint16_t maxLength = 4;
    uint8_t precision = 0, scale = 0;
    uint32_t status = 0;
    uint16_t inRowLength = 4;
    QString name = "c";
    // Non-empty identity bytes make the row carry a second variable column after the name.
    std::vector<uint8_t> identity;  // the second variable column, when not empty
};

std::vector<uint8_t> BuildColumnRow(const ColumnRow& c) {
    std::vector<uint8_t> r(51, 0);
    r[0] = 0x30;
    Put16(r, 2, 45);
    Put32(r, 4, c.objectId);
    Put16(r, 10, c.columnId);
    r[14] = c.type;
    Put16(r, 19, c.maxLength);
    r[21] = c.precision;
    r[22] = c.scale;
    Put32(r, 27, c.status);
    Put16(r, 31, c.inRowLength);
    const bool two = !c.identity.empty();
    // Variable column count at 49, then 2-byte end offsets from 51, so the name starts at 53 with
    // one column and at 55 with two.
    r[49] = two ? 2 : 1;
    std::vector<uint8_t> n = Utf16(c.name);
    const size_t start = two ? 55 : 53;
    r.resize(start, 0);
    // Ends are absolute: the name ends at start plus its bytes, and the identity part ends that
    // many bytes further on.
    Put16(r, 51, uint16_t(start + n.size()));
    if (two) Put16(r, 53, uint16_t(start + n.size() + c.identity.size()));
    r.insert(r.end(), n.begin(), n.end());
    r.insert(r.end(), c.identity.begin(), c.identity.end());
    return r;
}

// A one-file database whose pages the test fills; page lists point at them.
class SyntheticDatabase {
public:
    // Thirty-two pages; open sets TotalPageCount to the same number.
    SyntheticDatabase() : file_(32) {}
    void setPage(int64_t n, const PageBuilder& p) { file_.setPage(n, p.data()); }
    // Writes the file, registers it as data file 1 and opens it in the page source; the test fills
    // the page lists itself.
    bool open(CSqlRecoveryTool& e) {
        QString path = dir_.path() + "/synthetic.mdf";
        if (!file_.write(path)) return false;
        CRecoveryState::Instance()->MdfPath = path;
        CDbFileInfo f;
        f.FileKind = 1;
        f.FilePath = path;
        f.FileId = 1;
        f.FileSize = uint64_t(file_.bytes().size());
        e.DataFiles.append(f);
        e.TotalPageCount = 32;
        return e.PageSource.openFile(1, path) >= 0;
    }

private:
    QTemporaryDir dir_;
    FileBuilder file_;
};

CPageRef Page(int64_t n) { return CPageRef{n * 8192, 1}; }

class Catalog2005Rows : public ::testing::Test {
protected:
    void SetUp() override {
        SampleFormat f;
        // Same version and layout flags that FormatOf gives sql2008_pubs.
        f.version = 655;
        f.createVersion = 655;
        f.layout2008 = true;
        SetFormat(f);
        engine = NewEngine();
    }
    std::unique_ptr<CSqlRecoveryTool> engine;
    SyntheticDatabase db;
};

TEST_F(Catalog2005Rows, ObjectRowsFollowTheNameSchemaAndStatusRules) {
    CSchemaNode& sales = engine->SchemaList.Append();
    sales.SchemaId = 5;
    sales.Name = "sales";
    CSchemaNode& guest = engine->SchemaList.Append();
    guest.SchemaId = 2;
    guest.Name = "guest";
    PageBuilder p(1, 34);
    p.addRecord(ObjectRow("U ", 100, "SysDiagrams"));
    p.addRecord(ObjectRow("U ", 101, "orders", 5));
    p.addRecord(ObjectRow("U ", 102, "visitors", 2));
    p.addRecord(ObjectRow("U ", 103, "lost", 77));
    p.addRecord(ObjectRow("P ", 104, "sp_helpdiagrams"));
    p.addRecord(ObjectRow("P ", 105, "report", 5));
    p.addRecord(ObjectRow("V ", 106, "hidden", 1, 1));
    p.addRecord(ObjectRow("V ", 107, "shown", 1, 3));
    p.addRecord(ObjectRow("U ", 108, "ghost", 1, 0, 0, 0x3C));
    // An end offset far beyond any name: the name is left empty.
    std::vector<uint8_t> huge = ObjectRow("U ", 109, "x");
    Put16(huge, 50, 0xFFFF);
    p.addRecord(huge);
    db.setPage(20, p);
    ASSERT_TRUE(db.open(*engine));
    engine->ObjectRowPages = {Page(20)};

    EXPECT_EQ(ReadObjectRows2005(*engine), 1);
    QStringList names;
    for (const CTableInfo& t : engine->TableList) names << t.DisplayName;
    // SysDiagrams, the 0x3C row and the non-table rows are not listed; schema 2 shows as dbo even
    // though a guest node exists, the unknown schema 77 also falls back to dbo, and the last entry
    // is the row whose name end is 0xFFFF.
    EXPECT_EQ(names, (QStringList{"sales.orders", "dbo.visitors", "dbo.lost", "dbo."}));
    EXPECT_EQ(engine->TableList.First()->BracketedName, "[sales].[orders]");
    const int32_t* n = CRecoveryState::Instance()->ObjectCounters;
    // Only the four listed tables are counted; SysDiagrams and the 0x3C row are not.
    EXPECT_EQ(n[CounterTables], 4);
    EXPECT_EQ(n[CounterProcedures], 2);  // the diagram procedure counts but is not listed
    ASSERT_EQ(engine->ProcedureList.Count(), 1u);
    EXPECT_EQ(engine->ProcedureList.First()->SchemaName, "sales");
    // The view with status 1 is neither listed nor counted; the one with status 3 is both.
    ASSERT_EQ(engine->ViewList.Count(), 1u);
    EXPECT_EQ(engine->ViewList.First()->Name, "shown");
    EXPECT_EQ(n[CounterViews], 1);
}

TEST_F(Catalog2005Rows, The2012LayoutFindsTheNameFourBytesOn) {
    // Set after the fixture's SetFormat, so only this flag differs from the 2008 layout.
    CRecoveryState::Instance()->Layout2012Plus = 1;
    PageBuilder p(1, 34);
    p.addRecord(ObjectRow("U ", 100, "t2012", 1, 0, 4));
    db.setPage(20, p);
    ASSERT_TRUE(db.open(*engine));
    engine->ObjectRowPages = {Page(20)};
    EXPECT_EQ(ReadObjectRows2005(*engine), 1);
    ASSERT_TRUE(engine->TableList.First());
    EXPECT_EQ(engine->TableList.First()->DisplayName, "dbo.t2012");
}

TEST_F(Catalog2005Rows, NoRowOfAKnownTypeGivesZero) {
    PageBuilder p(1, 34);
    p.addRecord(ObjectRow("IT", 100, "internal"));
    db.setPage(20, p);
    ASSERT_TRUE(db.open(*engine));
    engine->ObjectRowPages = {Page(20)};
    // A row of type IT alone gives no table and a result of 0.
    EXPECT_EQ(ReadObjectRows2005(*engine), 0);
}

TEST_F(Catalog2005Rows, DeletedObjectRowsBecomeDroppedTablesOnce) {
    CTableInfo& live = engine->AppendTable();
    live.ObjectId = 1;
    live.DisplayName = "dbo.T";
    std::vector<uint8_t> sameId = ObjectRow("U ", 1, "other");
    std::vector<uint8_t> sameName = ObjectRow("U ", 2, "t");
    std::vector<uint8_t> fresh = ObjectRow("U ", 3, "gone");
    std::vector<uint8_t> unnamed = ObjectRow("U ", 4, "");
    std::vector<uint8_t> view = ObjectRow("V ", 5, "v");
    // Rows are passed straight to AddDroppedTable2005, without a page or page list.
    for (const auto* r : {&sameId, &sameName, &fresh, &unnamed, &view})
        AddDroppedTable2005(*engine, mdf::ByteSpan(r->data(), r->size()));
    QStringList names;
    for (const CTableInfo& t : engine->TableList)
        if (t.Kind == DroppedTable) names << t.DisplayName + " " + t.BracketedName;
    // The row reusing object id 1, the row named t (matching dbo.T ignoring case) and the view are
    // rejected; an empty name still gives a table, and bracketed names use _delete in place of
    // (delete).
    EXPECT_EQ(names, (QStringList{"dbo.gone(delete) [dbo].[gone_delete]", "dbo.(delete) [dbo].[_delete]"}));
    EXPECT_EQ(engine->TableList.Last()->SchemaId, 1);
}

TEST_F(Catalog2005Rows, ColumnRowsGiveTypesIdentityValuesAndBindings) {
    CTableInfo& t = engine->AppendTable();
    t.ObjectId = 500;
    t.DisplayName = "dbo.t";
    t.SchemaName = "dbo";
    CRuleNode& rule = engine->RuleList.Append();
    rule.ObjectId = 900;
    CViewNode& view = engine->ViewList.Append();
    view.ObjectId = 600;

    PageBuilder p(1, 41);
    ColumnRow tiny{500, 1, 48, 1, 0, 0, 1, 1, "tiny", {0, 0x05, 0xC8}};  // increment 5, seed 200 (unsigned)
    p.addRecord(BuildColumnRow(tiny));
    // Three 2-byte values, the first zero: increment 0xFFFF and seed 0x000A come out as -1 and 10,
    // so smallint values are read as signed.
    ColumnRow small{500, 2, 52, 2, 0, 0, 1, 2, "small", {0, 0, 0xFF, 0xFF, 0x0A, 0x00}};
    p.addRecord(BuildColumnRow(small));
    // Built with in-row length 16 and no identity.
    ColumnRow money{500, 3, 60, 8, 19, 4, 0, 16, "price", {}};
    std::vector<uint8_t> moneyRow = BuildColumnRow(money);
    Put32(moneyRow, 41, 900);  // bound to the rule
    p.addRecord(moneyRow);
    // decimal(5,2) identity: increment 1.00 and seed 123.45, each after its byte count.
    std::vector<uint8_t> dec(60, 0);
    dec[20] = 5;
    dec[23] = 1;
    dec[24] = 100;  // 1.00 = mantissa 100
    dec[23 + 17] = 5;
    dec[23 + 20] = 1;
    Put32(dec, 23 + 21, 12345);
    ColumnRow decimal{500, 4, 106, 5, 5, 2, 1, 5, "d", dec};
    p.addRecord(BuildColumnRow(decimal));
    // Its object id belongs to the view, so the column goes to ViewColumnList and not to any
    // table.
    ColumnRow viewColumn{600, 1, 56, 4, 0, 0, 0, 4, "vc", {}};
    p.addRecord(BuildColumnRow(viewColumn));
    db.setPage(20, p);
    ASSERT_TRUE(db.open(*engine));
    engine->ColumnRowPages = {Page(20)};

    ReadColumns2005(*engine);
    ASSERT_EQ(t.Columns.size(), 4u);
    auto c = t.Columns.begin();
    EXPECT_EQ(c->TypeText, "tinyint IDENTITY(200 ,5 ) ,NOT NULL");
    ++c;
    EXPECT_EQ(c->IdentityIncrement, "-1");
    EXPECT_EQ(c->IdentitySeed, "10");
    ++c;
    // The row gave 16, but the column pass reports 8 for this money column.
    EXPECT_EQ(c->MaxInRowLength, 8);
    EXPECT_EQ(c->TypeText, "money ,NULL");
    ++c;
    // With precision 5 and scale 2, mantissa 12345 shows as 00123.45 and mantissa 100 as 00001.00,
    // each padded to five digits.
    EXPECT_EQ(c->TypeText, "decimal(5,2) IDENTITY(00123.45 ,00001.00 ) ,NOT NULL");
    // The view column is not counted in the table's column count.
    EXPECT_EQ(t.ColumnCount, 4u);
    EXPECT_TRUE(t.HasIdentity);
    ASSERT_EQ(rule.Bindings.Count(), 1u);
    EXPECT_EQ(rule.Bindings.First()->ColumnName, "price");
    ASSERT_EQ(engine->ViewColumnList.Count(), 1u);
    EXPECT_EQ(engine->ViewColumnList.First()->Name, "vc");
    EXPECT_TRUE(engine->ColumnRowPages.isEmpty());
}

TEST_F(Catalog2005Rows, IdentityValuesOffThePageAreNotRead) {
    CTableInfo& t = engine->AppendTable();
    t.ObjectId = 500;
    PageBuilder p(1, 41);
    ColumnRow big{500, 1, 127, 8, 0, 0, 1, 8, "b", {1, 2, 3}};
    std::vector<uint8_t> row = BuildColumnRow(big);
    // The record sits at the very end of the record area, so its 24 bytes of
    // identity values would run into the slot array and off the page.
    uint16_t at = uint16_t(8192 - 2 - row.size());
    // One slot entry is written for the record, so the two bytes after it hold the slot array.
    p.putRecordAt(at, row);
    p.slots({at});
    db.setPage(20, p);
    ASSERT_TRUE(db.open(*engine));
    engine->ColumnRowPages = {Page(20)};
    ReadColumns2005(*engine);
    ASSERT_EQ(t.Columns.size(), 1u);
    // The identity values are skipped, but status 1 still marks the table as having an identity
    // column.
    EXPECT_EQ(t.Columns.front().TypeText, "bigint ,NOT NULL");
    EXPECT_TRUE(t.HasIdentity);
}

TEST_F(Catalog2005Rows, MapPageChainEndsAtALoopWithEveryPageOnce) {
    for (int n : {10, 11, 12}) {
        PageBuilder iam(10, 0);
        // Each page holds the next page number at 16 and file id 1 at 20; page 12 points back to
        // 10.
        iam.u32(16, n == 12 ? 10 : n + 1).u16(20, 1);  // 10 -> 11 -> 12 -> 10
        db.setPage(n, iam);
    }
    ASSERT_TRUE(db.open(*engine));
    QList<CPageRef> chain = ReadMapPageChain(*engine, 10, 1);
    // The walk stops when it returns to a page it has seen, and keeps each page once, in chain
    // order.
    EXPECT_EQ(chain, (QList<CPageRef>{Page(10), Page(11), Page(12)}));
    // Page 0 or file 0 gives an empty chain.
    EXPECT_TRUE(ReadMapPageChain(*engine, 0, 1).isEmpty());
    EXPECT_TRUE(ReadMapPageChain(*engine, 10, 0).isEmpty());
    // A file id that names no data file ends the chain after its first page.
    EXPECT_EQ(ReadMapPageChain(*engine, 10, 7).size(), 1);
}

TEST_F(Catalog2005Rows, RowsetsGiveTablesTheirAllocationUnits) {
    CTableInfo& t = engine->AppendTable();
    t.ObjectId = 700;
    // Page 12 has no next page, so the chain from each unit is that page alone.
    PageBuilder iam(10, 0);
    db.setPage(12, iam);
    PageBuilder units(1, 7);
    for (int part = 0; part < 2; ++part) {
        // Each unit gets id 0x1000 + part, container 0x2000 + part with 0x0100 above it, first map
        // page 12 on file 1, and a page count of 5 + part.
        std::vector<uint8_t> au(53, 0);
        au[0] = 0x10;
        Put32(au, 6, 0x1000 + part);
        au[12] = 1;
        Put32(au, 15, 0x2000 + part);
        Put16(au, 19, 0x0100);
        Put32(au, 39, 12);
        Put16(au, 43, 1);
        Put32(au, 45, 5 + part);
        units.addRecord(au);
    }
    std::vector<uint8_t> lob(53, 0);
    lob[12] = 2;
    // A unit of type 2 with all other fields zero is not kept, so the list ends with only the two
    // units above.
    units.addRecord(lob);
    db.setPage(20, units);
    PageBuilder rowsets(1, 5);
    for (int part = 0; part < 2; ++part) {
        std::vector<uint8_t> rs(82, 0);
        rs[0] = 0x30;
        Put16(rs, 2, 57);
        // Rowset ids 0x2000 + part match the unit containers above, which is how units reach table
        // 700.
        Put32(rs, 6, 0x2000 + part);
        Put16(rs, 10, 0x0100);
        Put32(rs, 13, 700);
        rs[39] = 2;  // page compression
        Put16(rs, 62, 1);
        Put16(rs, 64, 82);
        const uint8_t guid[16] = {1, 0, 0, 0, 2, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11};
        for (int i = 0; i < 16; ++i) rs[66 + i] = guid[i];
        rowsets.addRecord(rs);
    }
    std::vector<uint8_t> nonclustered(82, 0);
    Put16(nonclustered, 2, 57);
    Put32(nonclustered, 13, 700);
    // Index id 2 at offset 17 is not taken as the table's data, so the table gains no unit from
    // this row.
    Put16(nonclustered, 17, 2);
    rowsets.addRecord(nonclustered);
    db.setPage(21, rowsets);
    ASSERT_TRUE(db.open(*engine));
    engine->AllocationUnitPages = {Page(20)};
    engine->RowsetPages = {Page(21)};

    ReadAllocationUnits2005(*engine);
    EXPECT_EQ(engine->AllocationUnitList.Count(), 2u);
    ReadRowsets2005(*engine);
    // The rowset id is that of the first partition, while the page count comes from the last one.
    EXPECT_EQ(t.RowsetIdMid, 0x2000u);
    EXPECT_EQ(t.RowsetIdHigh, 0x0100);
    EXPECT_EQ(t.Compression, 2);
    // In the text the first group of GUID bytes is reversed, 1,0,0,0 giving 00000001, and so are
    // the next two pairs, giving 0002 and 0003; the last eight bytes keep their order.
    EXPECT_EQ(t.RowsetGuidText, "00000001-0002-0003-0405-060708090a0b");
    EXPECT_EQ(t.AllocationUnitIds.Count(), 2u);
    EXPECT_EQ(t.PageCount, 6);  // of the partition attached last
    // Each of the two units starts its chain at page 12, so the page is listed once for each unit.
    EXPECT_EQ(t.Pages, (QList<CPageRef>{Page(12), Page(12)}));
}

}  // namespace
