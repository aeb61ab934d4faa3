/*
 * Tests LoadSchemas and LoadRoles, which read schema and principal rows from the pages in
 * SchemaRowPages and RoleRowPages into SchemaList and RoleList. It also tests SchemaStatement and
 * RoleStatement, which turn a name into a creating statement. Rows are built byte by byte with
 * SchemaRow and PrincipalRow, placed on pages and written to a temporary file that Db registers as
 * file 1. A RecordingRunner plugged into StatementRunner captures what would go to a server. It
 * refuses every statement, and the lists still fill. The sample test runs ScanPages2005, LoadRoles
 * and LoadSchemas in turn on real files.
 */
#include "catalog/data_files.h"
#include "catalog/page_pass.h"
#include "catalog/schemas_roles.h"
#include "catalog/statement_runner.h"
#include "catalog_base_harness.h"
#include "support/page_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using catalog_test::EngineHarness;
using catalog_test::SelectDatabase;
using testing_support::FileBuilder;
using testing_support::PageBuilder;
using testing_support::Utf16;
using testing_support::BuildRecord;
using testing_support::RecordParts;

namespace {

// Records every statement it is given and refuses them all, as a server
// would refuse a schema that already exists.
struct RecordingRunner : IStatementRunner {
    QStringList statements;
    // Because every statement is refused, the tests also show that a refused statement does not
    // stop the loaders from listing rows.
    bool Run(const QString& sql) override {
        statements << sql;
        return false;
    }
};

// Lays out a schema row: status at byte 0, class at 4, id little-endian at 5..6, a second word at
// 9..10, and at 40..41 the offset where the UTF-16 name ends. For "dbo" the name takes 6 bytes, so
// that offset is 42 + 6 = 48.
std::vector<uint8_t> SchemaRow(uint16_t id, const QString& name, uint8_t statusA = 0x30, uint8_t cls = 3,
                               uint16_t high = 0) {
    std::vector<uint8_t> r(42, 0);
    r[0] = statusA;
    r[4] = cls;
    r[5] = uint8_t(id);
    r[6] = uint8_t(id >> 8);
    r[9] = uint8_t(high);
    r[10] = uint8_t(high >> 8);
    std::vector<uint8_t> n = Utf16(name);
    uint16_t end = uint16_t(42 + n.size());
    r[40] = uint8_t(end);
    r[41] = uint8_t(end >> 8);
    r.insert(r.end(), n.begin(), n.end());
    return r;
}

// A principal row: fixed part to byte 29 (id at 4, type at 8), nine columns,
// then the name and the security id as variable columns.
std::vector<uint8_t> PrincipalRow(uint16_t id, const QString& name, uint8_t type = 'R', uint8_t fixedEnd = 29,
                                  int variableColumns = 2) {
    RecordParts parts;
    parts.statusA = 0x30;
    // fixed follows the 4-byte record start, so it holds fixedEnd - 4 bytes. With the default 29
    // that is 25 bytes, which puts fixed[0] at record byte 4 and fixed[4] at byte 8.
    parts.fixed = std::vector<uint8_t>(size_t(fixedEnd) - 4, 0);
    parts.fixed[0] = uint8_t(id);
    parts.fixed[1] = uint8_t(id >> 8);
    parts.fixed[4] = type;
    parts.columnCount = 9;
    // Two bitmap bytes cover the nine columns, one bit per column.
    parts.nullBitmap = {0, 0};
    parts.variable = {Utf16(name)};
    // Every variable column after the name gets the same four bytes. variableColumns counts the
    // name too, so 1 gives the name alone.
    for (int i = 1; i < variableColumns; ++i) parts.variable.push_back({1, 5, 0, 0});
    return BuildRecord(parts);
}

// Members are built in order: dir, then path from it, then the harness and the runner. The
// constructor body writes the file, selects it and registers it as file id 1 of kind 1, so the
// harness exists before SelectDatabase is called.
struct Db {
    QTemporaryDir dir;
    QString path;
    EngineHarness h;
    RecordingRunner runner;
    explicit Db(const FileBuilder& fb) : path(dir.path() + "/db.mdf") {
        EXPECT_TRUE(fb.write(path));
        SelectDatabase(path);
        EXPECT_EQ(h.engine.OpenDataFile(), 1);
        CDbFileInfo f;
        f.FileKind = 1;
        f.FilePath = path;
        f.FileId = 1;
        f.FileSize = uint64_t(h.engine.PageSource.fileSize(1));
        h.engine.DataFiles.append(f);
    }
};

// Each entry becomes id:name, so a whole list compares in one expectation; Roles does the same for
// principals.
QStringList Schemas(const CSqlRecoveryTool& e) {
    QStringList out;
    for (const CSchemaNode& s : e.SchemaList) out << QString("%1:%2").arg(s.SchemaId).arg(s.Name);
    return out;
}

QStringList Roles(const CSqlRecoveryTool& e) {
    QStringList out;
    for (const CRoleNode& r : e.RoleList) out << QString("%1:%2").arg(r.PrincipalId).arg(r.Name);
    return out;
}

}  // namespace

TEST(SchemaStatements, ReservedNamesInAnyCaseAndQuoting) {
    // Expected forms for SchemaStatement: dbo in any case, db_owner and the empty name get the
    // lowercase "Create schema" form with a bare dbo and a trailing space. Other names, Public
    // included, get the bracketed [dbo] form. A ] inside a name is doubled. RoleStatement gives an
    // empty string for the empty name, Public and db_owner.
    struct Case {
        QString name, schema, role;
    } cases[] = {
        {"dbo", "Create schema [dbo] Authorization dbo ", "CREATE ROLE [dbo] AUTHORIZATION [dbo]"},
        {"DBO", "Create schema [DBO] Authorization dbo ", "CREATE ROLE [DBO] AUTHORIZATION [dbo]"},
        {"", "Create schema [] Authorization dbo ", ""},
        {"sales", "Create Schema [sales] Authorization [dbo]", "CREATE ROLE [sales] AUTHORIZATION [dbo]"},
        {"Public", "Create Schema [Public] Authorization [dbo]", ""},
        {"db_owner", "Create schema [db_owner] Authorization dbo ", ""},
        {"a]b; DROP DATABASE x--", "Create Schema [a]]b; DROP DATABASE x--] Authorization [dbo]",
         "CREATE ROLE [a]]b; DROP DATABASE x--] AUTHORIZATION [dbo]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SchemaStatement(c.name), c.schema);
        EXPECT_EQ(RoleStatement(c.name), c.role);
    }
}

TEST(LoadSchemas, ReadsLiveSchemaRowsAndSendsStatementsOnlyWhileSaving) {
    // Page 1 holds rows of index id 1. Page 2 is the same object under index id 2, and its row
    // must not be read.
    PageBuilder p(1, 64);
    p.u16(mdf::kOffIndexId, 1);
    p.addRecord(SchemaRow(1, "dbo"));
    p.addRecord(SchemaRow(5, "sales"));
    p.addRecord(SchemaRow(6, "gone", 0x3C));        // ghost
    p.addRecord(SchemaRow(7, "cls31", 0x30, 31));
    p.addRecord(SchemaRow(8, "cls32", 0x30, 32));
    p.addRecord(SchemaRow(9, "high", 0x30, 3, 1));  // bytes 9..10 not 0
    p.addRecord(SchemaRow(10, "x]y"));
    PageBuilder nonClustered(1, 64);
    nonClustered.u16(mdf::kOffIndexId, 2);
    nonClustered.addRecord(SchemaRow(11, "index"));
    FileBuilder fb(4);
    fb.setPage(1, p.data());
    fb.setPage(2, nonClustered.data());
    struct Case {
        bool runner;
        int previewMode;
        QStringList statements;
    } cases[] = {
        {false, 0, {}},  // a scan: nothing reaches a server
        {true, 1, {}},   // a preview
        {true, 0, {"Create schema [dbo] Authorization dbo ", "Create Schema [sales] Authorization [dbo]",
                   "Create Schema [x]]y] Authorization [dbo]"}},
    };
    for (const Case& c : cases) {
        Db db(fb);
        // The third entry names file 9, which is not registered. Its row is skipped, yet updates
        // still run 0 to 3 across the three entries.
        db.h.engine.SchemaRowPages = {CPageRef{8192, 1}, CPageRef{2 * 8192, 1}, CPageRef{0, 9}};
        if (c.runner) db.h.engine.StatementRunner = &db.runner;
        db.h.engine.PreviewMode = c.previewMode;
        LoadSchemas(db.h.engine);
        // Kept: dbo, sales and x]y. Dropped: the ghost row with status 0x3C, classes 31 and 32,
        // the row with a nonzero word at 9..10, and the index-2 row.
        EXPECT_EQ(Schemas(db.h.engine), QStringList({"1:dbo", "5:sales", "10:x]y"}));
        // Statements go out only when a runner is set and PreviewMode is 0. The loader leaves
        // PreviewMode unchanged and sends no progress-bar signals.
        EXPECT_EQ(db.runner.statements, c.statements);
        EXPECT_EQ(db.h.engine.PreviewMode, c.previewMode);
        EXPECT_EQ(db.h.updates, (QList<long>{0, 1, 2, 3}));
        EXPECT_TRUE(db.h.progress.isEmpty());
    }
}

TEST(LoadSchemas, NoRowsGiveTheDefaultSchema) {
    FileBuilder fb(2);
    Db db(fb);
    // With no schema pages listed, SchemaList still receives dbo with id 1.
    LoadSchemas(db.h.engine);
    EXPECT_EQ(Schemas(db.h.engine), QStringList({"1:dbo"}));
}

TEST(LoadSchemas, NameRunningPastThePageIsSkipped) {
    PageBuilder p(1, 64);
    p.u16(mdf::kOffIndexId, 1);
    std::vector<uint8_t> row = SchemaRow(5, "sales");
    // The name-end word 0x7FFF points far past the page, so this row is dropped while the next row
    // on the page is still read.
    row[40] = 0xFF;
    row[41] = 0x7F;
    p.addRecord(row);
    p.u16(8192 - 2, 8150);  // a slot near the page end
    p.addRecord(SchemaRow(6, "ok"));
    FileBuilder fb(2);
    fb.setPage(1, p.data());
    Db db(fb);
    db.h.engine.SchemaRowPages = {CPageRef{8192, 1}};
    LoadSchemas(db.h.engine);
    EXPECT_EQ(Schemas(db.h.engine), QStringList({"6:ok"}));
}

TEST(LoadRoles, ReadsRolesAndCreatesTheNonFixedOnesWhileSaving) {
    PageBuilder p(1, 27);
    p.addRecord(PrincipalRow(0, "public"));
    p.addRecord(PrincipalRow(2, "guest", 'S'));          // a SQL user: not listed
    p.addRecord(PrincipalRow(5, "Public"));
    p.addRecord(PrincipalRow(6, "auditors", 'R', 29, 4));
    p.addRecord(PrincipalRow(7, "ops]x", 'R', 29, 1));
    p.addRecord(PrincipalRow(8, "wrongshape", 'R', 30));
    p.addRecord(PrincipalRow(1, "dbo", 'U'));            // a Windows user: listed, never created as a role
    p.addRecord(PrincipalRow(16384, "db_owner"));
    FileBuilder fb(3);
    fb.setPage(1, p.data());
    Db db(fb);
    db.h.engine.RoleRowPages = {CPageRef{8192, 1}, CPageRef{0, 12}};
    db.h.engine.StatementRunner = &db.runner;
    LoadRoles(db.h.engine);
    // public and Public, both type R, are listed but not created, and so is id 16384. The 'S' row
    // is left out, and the 'U' row is listed without a statement. Rows with 4 or 1 variable
    // columns are still read, but a fixed part ending at 30 instead of 29 is rejected.
    EXPECT_EQ(Roles(db.h.engine), QStringList({"0:public", "5:Public", "6:auditors", "7:ops]x", "1:dbo", "16384:db_owner"}));
    EXPECT_EQ(db.runner.statements, QStringList({"CREATE ROLE [auditors] AUTHORIZATION [dbo]",
                                                 "CREATE ROLE [ops]]x] AUTHORIZATION [dbo]"}));
    // Range = pages in the list; one step per page, the unknown file's page too.
    EXPECT_EQ(db.h.progress, (QList<QPair<int, int>>{{1, 2}, {2, 0}, {2, 0}, {3, 0}}));
}

TEST(LoadRoles, StopEndsWithoutTheEndSignal) {
    PageBuilder p(1, 27);
    p.addRecord(PrincipalRow(5, "r1"));
    FileBuilder fb(3);
    fb.setPage(1, p.data());
    fb.setPage(2, p.data());
    Db db(fb);
    db.h.engine.RoleRowPages = {CPageRef{8192, 1}, CPageRef{2 * 8192, 1}};
    // Stop is raised before the call. The first page is still read, then the loader ends with
    // terminated set and no signal after the start (1, 2).
    CRecoveryState::Instance()->StopRequested.store(1);
    LoadRoles(db.h.engine);
    CRecoveryState::Instance()->StopRequested.store(0);
    EXPECT_EQ(db.h.terminated, 1);
    EXPECT_EQ(Roles(db.h.engine), QStringList({"5:r1"}));
    EXPECT_EQ(db.h.progress, (QList<QPair<int, int>>{{1, 2}}));
}

// Schemas and roles of the sample databases, as their creating scripts and
// the server's built-in principals give them.
TEST(SchemasAndRolesSamples, ScanFillsTheListsAndSendsNothing) {
    struct Case {
        const char* file;
        int layout2008Plus;
        int torn;
        QString roles;
    } cases[] = {
        {"sql2005_PUBS_from2000.MDF", 0, 1, "0:public 1:dbo"},
        {"sql2008_pubs.mdf", 1, 0, "0:public 1:dbo 5:CAMPUS\\jkelleher"},
    };
    // Both samples end their role list with these ids. The schema list repeats the same names and
    // ids after the four base schemas.
    const QString fixedRoles = " 16384:db_owner 16385:db_accessadmin 16386:db_securityadmin 16387:db_ddladmin "
                               "16389:db_backupoperator 16390:db_datareader 16391:db_datawriter "
                               "16392:db_denydatareader 16393:db_denydatawriter";
    const QString schemas = "1:dbo 2:guest 3:INFORMATION_SCHEMA 4:sys" + fixedRoles;
    for (const Case& c : cases) {
        REQUIRE_SAMPLE(path, c.file);
        SelectDatabase(path);
        CRecoveryState::Instance()->Layout2008Plus = c.layout2008Plus;
        CRecoveryState::Instance()->TornPageRepair = c.torn;
        EngineHarness h;
        ASSERT_EQ(h.engine.OpenDataFile(), 1);
        CollectDatabaseFiles(h.engine);
        // LoadRoles and LoadSchemas read the pages ScanPages2005 filed. No runner is set, so
        // nothing is sent.
        ScanPages2005(h.engine);
        LoadRoles(h.engine);
        LoadSchemas(h.engine);
        EXPECT_EQ(Roles(h.engine).join(' '), c.roles + fixedRoles) << c.file;
        EXPECT_EQ(Schemas(h.engine).join(' '), schemas) << c.file;
    }
}

TEST(SchemasAndRoles, DamagedSlotArraysAndRowsAtThePageEndStayInsideThePage) {
    PageBuilder wild(1, 64);
    wild.u16(mdf::kOffIndexId, 1);
    // The slot count 0xFFFF and slot values from 8100 to 8100 + 96 = 8196 point at or past the
    // page end. Reading must stay within the 8192-byte page.
    wild.u16(mdf::kOffSlotCount, 0xFFFF);  // more slots than a page can hold
    for (size_t off = 96; off < 8192; off += 2) wild.u16(off, uint16_t(8100 + (off % 97)));
    PageBuilder edge(1, 27);
    std::vector<uint8_t> row = PrincipalRow(9, "edge");
    // A 12-byte cut of a principal row sits at 8192 - 2 - 12 = 8178, just before the slot array. A
    // second slot points at byte 8191.
    edge.putRecordAt(uint16_t(8192 - 2 - 12), std::vector<uint8_t>(row.begin(), row.begin() + 12));
    edge.slots({uint16_t(8192 - 2 - 12), 8191});
    PageBuilder schemaEdge(1, 64);
    schemaEdge.u16(mdf::kOffIndexId, 1);
    std::vector<uint8_t> srow = SchemaRow(5, "cut");
    // Only the first 40 bytes of the schema row are stored at 8150. The name-end word at 40..41
    // would therefore fall on the slot array.
    schemaEdge.putRecordAt(8150, std::vector<uint8_t>(srow.begin(), srow.begin() + 40));
    schemaEdge.slots({8150});
    FileBuilder fb(4);
    fb.setPage(1, wild.data());
    fb.setPage(2, edge.data());
    fb.setPage(3, schemaEdge.data());
    Db db(fb);
    db.h.engine.SchemaRowPages = {CPageRef{8192, 1}, CPageRef{3 * 8192, 1}};
    // The wild page is also read as a role page.
    db.h.engine.RoleRowPages = {CPageRef{2 * 8192, 1}, CPageRef{8192, 1}};
    db.h.engine.StatementRunner = &db.runner;
    LoadRoles(db.h.engine);
    LoadSchemas(db.h.engine);
    EXPECT_TRUE(db.h.engine.RoleList.IsEmpty());
    EXPECT_EQ(Schemas(db.h.engine), QStringList({"1:dbo"}));  // nothing readable: the default
    EXPECT_TRUE(db.runner.statements.isEmpty());  // the default schema is not sent
}
