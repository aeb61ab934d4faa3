// The 7.0/2000 readers on synthetic system pages: the checks on column rows,
// identity values, type texts and bindings, the index rows' page lists and
// primary keys, and the object rows that add nothing.
#include "catalog_base_harness.h"

#include "catalog/column_rows_2000.h"
#include "catalog/index_rows_2000.h"
#include "catalog/sql_recovery_tool.h"
#include "support/page_builder.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testing_support;
using catalog_test::EngineHarness;
using catalog_test::SelectDatabase;

namespace {

// A little-endian byte writer that grows the buffer with zeros on any write past its end. For
// example, u16(4, 0x1234) stores 0x34 at 4 and 0x12 at 5.
struct Bytes {
    std::vector<uint8_t> b;
    explicit Bytes(size_t n) : b(n, 0) {}
    Bytes& u8(size_t o, uint8_t v) { if (o >= b.size()) b.resize(o + 1, 0); b[o] = v; return *this; }
    Bytes& u16(size_t o, uint16_t v) { return u8(o, uint8_t(v)).u8(o + 1, uint8_t(v >> 8)); }
    Bytes& u32(size_t o, uint32_t v) { return u16(o, uint16_t(v)).u16(o + 2, uint16_t(v >> 16)); }
    Bytes& put(size_t o, const std::vector<uint8_t>& v) {
        for (size_t i = 0; i < v.size(); ++i) u8(o + i, v[i]);
        return *this;
    }
};

// The defaults make a live column row of the 46-byte layout. Cases below fill the fields by
// position, so their order matters.
struct ColumnRow {
    uint32_t objectId = 100;
    uint8_t type = 56;
    uint8_t status = 0;
    uint16_t length = 4;
    uint16_t columnId = 1;
    uint16_t colstat = 0;
    uint32_t defaultId = 0, ruleId = 0;
    QString name = "c";
    // An empty vector gives a row with one variable column, the name. A non-empty one adds a
    // second variable column.
    std::vector<uint8_t> identity;  // bytes of the second variable column
    uint8_t fixedLength = 46;
    uint16_t columnCount = 20;
};

// A 46-byte-layout column row with a 20-column null bitmap: the variable
// count at 51, the name's end at 53, the name at 55 (57 with identity values).
std::vector<uint8_t> BuildColumnRow(const ColumnRow& c) {
    Bytes r(55);
    // Status 0x30 is at 0, the fixed length at 2, the object id at 4, the type and status at 8 and
    // 9, and the length at 12. The column id and colstat are at 16 and 22, the default and rule
    // ids at 24 and 28, and the column count at 46.
    r.u8(0, 0x30).u8(2, c.fixedLength).u32(4, c.objectId).u8(8, c.type).u8(9, c.status).u16(12, c.length);
    r.u16(16, c.columnId).u16(18, 4).u16(22, c.colstat).u32(24, c.defaultId).u32(28, c.ruleId).u16(46, c.columnCount);
    const bool withIdentity = !c.identity.empty();
    const size_t nameAt = withIdentity ? 57 : 55;
    const std::vector<uint8_t> name = Utf16(c.name);
    // The end offsets are absolute within the row. For example, a 2-byte name with no identity is
    // placed at 55 and ends at 57.
    r.u16(51, withIdentity ? 2 : 1).u16(53, uint16_t(nameAt + name.size()));
    r.put(nameAt, name);
    if (withIdentity) {
        // With identity values the first end offset at 53 still ends the name, now placed at 57,
        // and the second at 55 ends the identity bytes that follow it.
        r.u16(55, uint16_t(nameAt + name.size() + c.identity.size()));
        r.put(nameAt + name.size(), c.identity);
    }
    return r.b;
}

// Identity bytes as the reader takes them: the increment L bytes after the
// name's end and the seed 2L bytes after it.
std::vector<uint8_t> IdentityBytes(int length, int64_t seed, int64_t increment) {
    // 3L bytes: the first L stay zero, the increment is at L and the seed at 2L, each
    // little-endian. For example, (2, -1, 2) gives 00 00 02 00 FF FF.
    std::vector<uint8_t> v(size_t(3 * length), 0);
    for (int i = 0; i < length; ++i) {
        v[size_t(length + i)] = uint8_t(uint64_t(increment) >> (8 * i));
        v[size_t(2 * length + i)] = uint8_t(uint64_t(seed) >> (8 * i));
    }
    return v;
}

struct IndexRow {
    uint32_t objectId = 100;
    uint16_t status = 0;
    uint16_t indexId = 0;
    uint16_t keyCount = 0;
    uint32_t pages = 0;
    uint32_t firstIam = 0;
    uint16_t iamFile = 0;
    QString name;
    std::vector<std::pair<uint16_t, uint16_t>> keys;  // column id, flags
    // When set, the keys start at 104 every 24 bytes instead of at 112 every 32.
    bool layout515 = false;
};

std::vector<uint8_t> BuildIndexRow(const IndexRow& x) {
    // Each key entry holds its column id at its start and its flags 14 bytes on.
    const size_t first = x.layout515 ? 104 : 112, stride = x.layout515 ? 24 : 32;
    Bytes r(first);
    r.u8(0, 0x30).u8(2, 82).u32(4, x.objectId).u16(8, x.status).u16(18, x.indexId).u16(28, x.keyCount);
    r.u32(36, x.pages).u32(68, x.firstIam).u16(72, x.iamFile);
    for (size_t k = 0; k < x.keys.size(); ++k) r.u16(first + k * stride, x.keys[k].first).u16(first + k * stride + 14, x.keys[k].second);
    // The name follows the key area. For example, two keys of the default layout put it at 112 +
    // 64 = 176. With no keys it starts at the key area's first byte.
    const size_t keysEnd = first + (x.keys.empty() ? 0 : x.keys.size() * stride);
    const std::vector<uint8_t> name = Utf16(x.name);
    // The name's start and end offsets are written at 90 and 92.
    r.u16(90, uint16_t(keysEnd)).u16(92, uint16_t(keysEnd + name.size()));
    r.put(keysEnd, name);
    return r.b;
}

// A data file of synthetic pages, registered as file 1 of the engine.
struct SyntheticFile {
    QTemporaryDir dir;
    QString path;
    FileBuilder file{32};
    // Writes the built pages, selects the file and registers it as file 1. The tests then address
    // a page p as CPageRef{p * 8192, 1}.
    void write(CSqlRecoveryTool& e) {
        path = QDir(dir.path()).filePath("syn.mdf");
        ASSERT_TRUE(file.write(path));
        SelectDatabase(path);
        CDbFileInfo f;
        f.FileKind = 1;
        f.FileId = 1;
        f.FilePath = path;
        f.FileName = "syn.mdf";
        f.FileSize = uint64_t(file.bytes().size());
        e.DataFiles << f;
    }
};

// Returns the first column of that name, or nullptr when the reader added none.
const CColumnInfo* Column(const CTableInfo& t, const QString& name) {
    for (const CColumnInfo& c : t.Columns)
        if (c.Name == name) return &c;
    return nullptr;
}

}  // namespace

TEST(Catalog2000Rows, ColumnRowsGiveTypesIdentitiesAndBindings) {
    EngineHarness h;
    CTableInfo& t = h.engine.AppendTable();
    t.ObjectId = 100;
    t.DisplayName = "t";
    h.engine.RuleList.Append() = {"r", 500, {}};
    CDefaultNode& def = h.engine.DefaultList.Append();
    def.Name = "d";
    def.ObjectId = 600;

    struct Case {
        ColumnRow row;
        const char* typeText;  // nullptr: the row adds no column
    } cases[] = {
        {{100, 167, 0, 50, 1, 0, 600, 500, "v50"}, "varchar(50) ,NULL"},
        {{100, 231, 0, 100, 2, 0, 0, 0, "nv"}, "nvarchar(50) ,NULL"},
        {{100, 240, 1, 8, 3, 0, 0, 0, "udt"}, " ,NOT NULL"},
        {{100, 60, 1, 16, 4, 0, 0, 0, "m"}, "money ,NOT NULL"},
        {{100, 36, 0, 16, 5, 2, 0, 0, "g"}, "uniqueidentifier ROWGUIDCOL ,NULL"},
        {{100, 56, 1, 4, 6, 1, 0, 0, "i", IdentityBytes(4, 1, 1)}, "int IDENTITY(1 ,1 ) ,NOT NULL"},
        {{100, 52, 1, 2, 7, 1, 0, 0, "s", IdentityBytes(2, -1, 2)}, "smallint IDENTITY(-1 ,2 ) ,NOT NULL"},
        {{100, 48, 1, 1, 8, 1, 0, 0, "ti", IdentityBytes(1, 255, 1)}, "tinyint IDENTITY(255 ,1 ) ,NOT NULL"},
        {{100, 56, 0, 4, 800, 0, 0, 0, "id800"}, "int ,NULL"},
        {{100, 56, 0, 4, 801, 0, 0, 0, "id801"}, nullptr},
        {{100, 56, 0, 4, 9, 0, 0, 0, "many", {}, 46, 31}, nullptr},
        {{999, 56, 0, 4, 10, 0, 0, 0, "other table"}, nullptr},
        {{100, 56, 0, 4, 11, 0, 0, 0, "bad layout", {}, 40}, nullptr},
    };
    SyntheticFile f;
    PageBuilder page(1, 3);
    for (const Case& c : cases) page.addRecord(BuildColumnRow(c.row));
    // A name whose end lies beyond the page.
    ColumnRow bad{100, 56, 0, 4, 12, 0, 0, 0, "far"};
    std::vector<uint8_t> badRow = BuildColumnRow(bad);
    // The name's end offset becomes 0x7FFF, beyond the 8192-byte page, so the row must be dropped
    // without reading past it.
    badRow[53] = 0xFF;
    badRow[54] = 0x7F;
    page.addRecord(badRow);
    // A ghost row is not counted.
    std::vector<uint8_t> ghost = BuildColumnRow({100, 56, 0, 4, 13, 0, 0, 0, "ghost"});
    // Status 0x3C in the first byte makes this a ghost row.
    ghost[0] = 0x3C;
    page.addRecord(ghost);
    f.file.setPage(20, page.data());
    f.write(h.engine);
    h.engine.ColumnRowPages << CPageRef{20 * 8192, 1};

    ReadColumns2000(h.engine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.name.toStdString());
        const CColumnInfo* col = Column(*h.engine.TableList.First(), c.row.name);
        if (!c.typeText) {
            EXPECT_FALSE(col);
            continue;
        }
        ASSERT_TRUE(col);
        EXPECT_EQ(col->TypeText, c.typeText);
        EXPECT_EQ(col->ColumnId, c.row.columnId);
    }
    const CTableInfo& table = *h.engine.TableList.First();
    EXPECT_FALSE(Column(table, "far"));
    EXPECT_EQ(Column(table, "m")->MaxInRowLength, 8);
    EXPECT_EQ(Column(table, "s")->IdentitySeed, "-1");
    EXPECT_EQ(table.HasIdentity, 1);
    // Nine columns survive: v50, nv, udt, m, g, i, s, ti and id800.
    EXPECT_EQ(table.ColumnCount, 9u);
    // Every row but the ghost and the row of no known layout is counted (the
    // index pass then starts again at 0).
    EXPECT_EQ(*std::max_element(h.updates.begin(), h.updates.end()), 13);
    // Rule 500 is bound only to v50, the single row carrying rule id 500. Default 600 is bound by
    // the same row.
    ASSERT_EQ(h.engine.RuleList.First()->Bindings.Count(), 1u);
    EXPECT_EQ(h.engine.RuleList.First()->Bindings.First()->ColumnName, "v50");
    ASSERT_EQ(h.engine.DefaultList.First()->Bindings.Count(), 1u);
    EXPECT_EQ(h.engine.DefaultList.First()->Bindings.First()->TableName, "t");
    EXPECT_EQ(h.engine.DefaultList.First()->Bindings.First()->DefaultObjectId, 600u);
    EXPECT_TRUE(h.engine.ColumnRowPages.isEmpty());
    // Columns are in column-id order.
    uint16_t last = 0;
    for (const CColumnInfo& c : table.Columns) {
        EXPECT_GE(c.ColumnId, last);
        last = c.ColumnId;
    }
}

TEST(Catalog2000Rows, ColumnTypeTextTable) {
    struct Case {
        uint8_t type, status, precision, scale;
        uint16_t length;
        const char* seed;
        const char* expected;
    } cases[] = {
        {106, 1, 9, 2, 5, "1", "decimal(9,2) IDENTITY(1 ,1 ) ,NOT NULL"},
        {108, 0, 18, 0, 9, "", "numeric(18,0) ,NULL"},
        {175, 0, 0, 0, 12, "", "char(12) ,NULL"},
        {239, 1, 0, 0, 20, "", "nchar(10) ,NOT NULL"},
        {127, 1, 0, 0, 8, "", "bigint ,NOT NULL"},
        {104, 0, 0, 0, 1, "", "bit ,NULL"},
        {189, 1, 0, 0, 8, "", "timestamp ,NOT NULL"},
    };
    // The same string is passed as both seed and increment, so "1" yields IDENTITY(1 ,1 ). With an
    // empty seed, as for bigint with status 1, only NOT NULL appears.
    for (const Case& c : cases)
        EXPECT_EQ(ColumnTypeText2000(c.type, c.status, c.seed, c.seed, c.precision, c.scale, c.length, 0, 0),
                  c.expected);
}

TEST(Catalog2000Rows, IndexRowsGivePageListsAndPrimaryKeys) {
    EngineHarness h;
    for (uint32_t id : {100u, 101u, 102u, 103u, 104u}) h.engine.AppendTable().ObjectId = id;
    // An unknown id falls back to the first table rather than failing.
    auto table = [&](uint32_t id) -> CTableInfo& {
        for (CTableInfo& t : h.engine.TableList)
            if (t.ObjectId == id) return t;
        return *h.engine.TableList.First();
    };
    // Preset so the row with status 0x1802 can show that it leaves this flag unchanged.
    table(103).PrimaryKeyClustered = 1;

    SyntheticFile f;
    // IAM chain 10 -> 11 -> 12 -> back to 10.
    for (uint32_t p : {10u, 11u, 12u}) {
        PageBuilder iam(10, 0);
        // Each page stores the next page at 16 and its file at 20. Page 12 points back to 10, so
        // the reader must stop at the loop and list each page once.
        iam.u32(16, p == 12 ? 10 : p + 1).u16(20, 1);
        f.file.setPage(p, iam.data());
    }
    PageBuilder page(1, 2);
    // With no first IAM page the table takes only the row's page count, 7, and gets no page list.
    page.addRecord(BuildIndexRow({100, 0, 0, 0, 7, 0, 0}));                        // heap, no IAM
    // Key flags 0 and 4 give ascending and descending columns. IAM page 10 of file 1 starts the
    // chain above.
    page.addRecord(BuildIndexRow({101, 0x4812, 1, 2, 3, 10, 1, "PK_101", {{1, 0}, {2, 4}}}));
    // The first key's flags have bit 0 set, so no key columns are taken and clustering is read as
    // 0.
    page.addRecord(BuildIndexRow({102, 0x0802, 2, 2, 0, 0, 0, "PK_102", {{1, 1}, {2, 0}}}));
    page.addRecord(BuildIndexRow({103, 0x1802, 2, 1, 0, 0, 0, "PK_103", {{3, 0}}}));
    f.file.setPage(20, page.data());
    f.write(h.engine);
    h.engine.IndexRowPages << CPageRef{20 * 8192, 1};
    ReadIndexRows2000(h.engine);

    EXPECT_EQ(table(100).PageCount, 7);
    EXPECT_TRUE(table(100).Pages.isEmpty());
    EXPECT_EQ(table(101).PageCount, 3);
    EXPECT_EQ(table(101).Pages, (QList<CPageRef>{{10 * 8192, 1}, {11 * 8192, 1}, {12 * 8192, 1}}));
    EXPECT_EQ(table(101).PrimaryKeyClustered, 1);
    EXPECT_EQ(table(101).PrimaryKeyName2000, "PK_101");
    ASSERT_EQ(table(101).PrimaryKeyColumns2000.size(), 2);
    EXPECT_EQ(table(101).PrimaryKeyColumns2000[0].ColumnId, 1);
    EXPECT_EQ(table(101).PrimaryKeyColumns2000[0].Descending, 0);
    EXPECT_EQ(table(101).PrimaryKeyColumns2000[1].ColumnId, 2);
    EXPECT_EQ(table(101).PrimaryKeyColumns2000[1].Descending, 1);
    EXPECT_EQ(table(102).PrimaryKeyClustered, 0);
    EXPECT_TRUE(table(102).PrimaryKeyColumns2000.isEmpty());  // first key's flags have bit 0 set
    EXPECT_EQ(table(103).PrimaryKeyClustered, 1);              // 0x1802: left as it was
    EXPECT_EQ(table(103).PrimaryKeyColumns2000.size(), 1);
}

TEST(Catalog2000Rows, Version515LayoutReadsKeysAt104Every24Bytes) {
    EngineHarness h;
    h.engine.AppendTable().ObjectId = 100;
    CRecoveryState::Instance()->Version515Layout = 1;
    SyntheticFile f;
    IndexRow row{100, 0x0802, 2, 2, 0, 0, 0, "pk", {{4, 0}, {5, 4}}};
    row.layout515 = true;
    PageBuilder page(1, 2);
    page.addRecord(BuildIndexRow(row));
    f.file.setPage(20, page.data());
    f.write(h.engine);
    // The flag is set again just before the read, in case anything in between reset it.
    CRecoveryState::Instance()->Version515Layout = 1;
    h.engine.IndexRowPages << CPageRef{20 * 8192, 1};
    ReadIndexRows2000(h.engine);
    // Reset afterwards so that later tests sharing this state read the default layout.
    CRecoveryState::Instance()->Version515Layout = 0;
    const CTableInfo& t = *h.engine.TableList.First();
    ASSERT_EQ(t.PrimaryKeyColumns2000.size(), 2);
    EXPECT_EQ(t.PrimaryKeyColumns2000[0].ColumnId, 4);
    EXPECT_EQ(t.PrimaryKeyColumns2000[1].ColumnId, 5);
    EXPECT_EQ(t.PrimaryKeyColumns2000[1].Descending, 1);
}

namespace {

std::vector<uint8_t> BuildObjectRow(uint32_t id, const char* type, const QString& name, uint8_t status19 = 0,
                                    uint8_t statusA = 0x30, uint16_t columnCount = 0x14) {
    Bytes r(52);
    r.u8(0, statusA).u8(2, 42).u32(4, id).u8(8, uint8_t(type[0])).u8(9, uint8_t(type[1])).u8(19, status19);
    // The value 77 at 28 is the parent id that check constraints and defaults must report.
    r.u32(28, 77).u16(42, columnCount);
    // A column count whose low byte is 16 or more moves the name end offset from 48 to 50 and the
    // name from 50 to 52. For example, 0x14 shifts them and 0x05 does not.
    const bool shifted = (columnCount & 0xFF) >> 4;
    const size_t start = shifted ? 52 : 50;
    const std::vector<uint8_t> n = Utf16(name);
    r.u16(shifted ? 50 : 48, uint16_t(start + n.size()));
    r.put(start, n);
    return r.b;
}

}  // namespace

TEST(Catalog2000Rows, ObjectRowsAddTablesAndObjectsOnlyWhereTheyShould) {
    EngineHarness h;
    SyntheticFile f;
    PageBuilder page(1, 1);
    // The system row, the DTPROPERTIES table, the ghost and the view with status 0x80 must all
    // stay out of the lists.
    page.addRecord(BuildObjectRow(1, "S ", "sysobjects"));
    page.addRecord(BuildObjectRow(100, "U ", "orders"));
    page.addRecord(BuildObjectRow(101, "U ", "DTPROPERTIES"));
    page.addRecord(BuildObjectRow(102, "U ", "gone", 0, 0x3C));
    page.addRecord(BuildObjectRow(103, "U ", "short", 0, 0x10, 0x05));  // name at 50
    page.addRecord(BuildObjectRow(200, "V ", "shown"));
    page.addRecord(BuildObjectRow(201, "V ", "system view", 0x80));
    page.addRecord(BuildObjectRow(300, "C ", "CK_x"));
    page.addRecord(BuildObjectRow(301, "F ", "FK_x"));
    page.addRecord(BuildObjectRow(302, "TR", "trg", 0x81));
    page.addRecord(BuildObjectRow(303, "IF", "fn"));
    page.addRecord(BuildObjectRow(304, "D ", "df"));
    f.file.setPage(20, page.data());
    // The file is written directly rather than through SyntheticFile::write, so it is opened
    // through OpenDataFile and not registered by hand.
    f.path = QDir(f.dir.path()).filePath("syn.mdf");
    ASSERT_TRUE(f.file.write(f.path));
    SelectDatabase(f.path);
    CRecoveryState* st = CRecoveryState::Instance();
    st->FormatFamily = 1;
    ASSERT_EQ(h.engine.OpenDataFile(), 1);

    EXPECT_EQ(h.engine.ReadCatalog2000(), 1);
    QStringList tables;
    for (const CTableInfo& t : h.engine.TableList) tables << t.DisplayName;
    EXPECT_EQ(tables, (QStringList{"orders", "short"}));
    EXPECT_EQ(st->ObjectCounters[CounterTables], 2);
    EXPECT_EQ(st->ObjectCounters[CounterViews], 1);
    EXPECT_EQ(h.engine.ViewList.First()->Name, "shown");
    ASSERT_EQ(h.engine.CheckConstraintList.size(), 1);
    EXPECT_EQ(h.engine.CheckConstraintList[0].ParentObjectId, 77u);
    EXPECT_EQ(st->ObjectCounters[CounterForeignKeys], 1);
    EXPECT_EQ(h.engine.TriggerList.First()->StatusByte, 0x81);
    EXPECT_EQ(st->ObjectCounters[CounterFunctions], 1);
    EXPECT_EQ(h.engine.DefaultList.First()->ParentObjectId, 77u);
    EXPECT_TRUE(h.log.contains("Reading System Structures.... "));
}

// A page holding only the system object row must still count as a readable catalogue: the read
// returns 1 with no tables.
TEST(Catalog2000Rows, OnlySystemRowsStillCountAsACatalogue) {
    EngineHarness h;
    SyntheticFile f;
    PageBuilder page(1, 1);
    page.addRecord(BuildObjectRow(1, "S ", "sysobjects"));
    f.file.setPage(20, page.data());
    f.path = QDir(f.dir.path()).filePath("syn.mdf");
    ASSERT_TRUE(f.file.write(f.path));
    SelectDatabase(f.path);
    CRecoveryState::Instance()->FormatFamily = 1;
    ASSERT_EQ(h.engine.OpenDataFile(), 1);
    EXPECT_EQ(h.engine.ReadCatalog2000(), 1);
    EXPECT_TRUE(h.engine.TableList.IsEmpty());
}
