// The 7.0/2000 catalogue readers against real files: pubs must come back with
// the tables, columns, types and primary keys of its creating script, and the
// model database with no user table.
#include "catalog_base_harness.h"

#include "catalog/sql_recovery_tool.h"
#include "support/page_builder.h"
#include "support/sql_script.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace testing_support;
using catalog_test::EngineHarness;
using catalog_test::SelectDatabase;

namespace {

// Selects a 2000 file the way format detection leaves it (torn-page detection).
void Select2000(EngineHarness& h, const QString& path) {
    // The format flags go onto the shared state returned by Instance() before OpenDataFile runs,
    // so the open and the 2000 catalogue reader see the same settings.
    SelectDatabase(path);
    CRecoveryState* st = CRecoveryState::Instance();
    st->FormatFamily = 1;
    st->CatalogLayout2000 = 1;
    st->IsVersion2000 = 1;
    st->TornPageRepair = 1;
    // A fatal assertion here returns only from this helper, not from the calling test, which would
    // go on to read the catalogue of an unopened file.
    ASSERT_EQ(h.engine.OpenDataFile(), 1);
    // Torn-page repair is set on the page source as well as on the shared state, so pages read
    // through PageSource are repaired too.
    h.engine.PageSource.setTornPageRepair(true);
}

// A key taken from the script: name stays empty for an unnamed constraint, and columns keep the
// order in which they are written.
struct PrimaryKeyDef {
    QString name;
    bool clustered = false;
    QStringList columns;
};

// The primary keys of a creating script, by table: a column constraint
// ("CONSTRAINT n PRIMARY KEY CLUSTERED" after the column) or a table
// constraint with its own column list.
QMap<QString, PrimaryKeyDef> PrimaryKeysOf(const QString& script) {
    QMap<QString, PrimaryKeyDef> keys;
    // The lazy body stops at the first newline followed by ")", the table's closing line, so a ")"
    // later on a column's own line does not end it.
    QRegularExpression tableRe(QStringLiteral("CREATE TABLE\\s+(\\w+)\\s*\\((.*?)\\n\\)"),
                               QRegularExpression::DotMatchesEverythingOption);
    // Group 1 is the optional constraint name and group 2 the clustering word; group 3 holds a
    // parenthesised column list with its parentheses and group 4 holds it without them.
    QRegularExpression keyRe(QStringLiteral("(?:CONSTRAINT\\s+(\\w+)\\s+)?PRIMARY KEY\\s+(CLUSTERED|NONCLUSTERED)"
                                            "\\s*(\\(([^)]*)\\))?"));
    // A column line starts with exactly three whitespace characters then a word, so more deeply
    // indented continuation lines inside the body are not taken as columns.
    QRegularExpression columnRe(QStringLiteral("^\\s{3}(\\w+)\\s"), QRegularExpression::MultilineOption);
    auto tables = tableRe.globalMatch(script);
    while (tables.hasNext()) {
        auto t = tables.next();
        const QString body = t.captured(2);
        // Only the first PRIMARY KEY of a body is read, with match rather than globalMatch.
        auto k = keyRe.match(body);
        // Tables with no key are left out of the map, which is why 11 tables give 9 keys below.
        if (!k.hasMatch()) continue;
        PrimaryKeyDef def;
        def.name = k.captured(1);
        def.clustered = k.captured(2) == QLatin1String("CLUSTERED");
        // A table constraint such as "PRIMARY KEY CLUSTERED (a, b)" is split on commas and trimmed
        // into ["a", "b"].
        if (!k.captured(4).isEmpty()) {
            for (const QString& c : k.captured(4).split(','))
                def.columns << c.trimmed();
        } else {
            QString last;
            // For a column constraint the key column is the last column line before the key text.
            // For example, in "   a int,\n   b int CONSTRAINT k PRIMARY KEY CLUSTERED" that column
            // is b.
            auto cols = columnRe.globalMatch(body.left(k.capturedStart()));
            while (cols.hasNext()) last = cols.next().captured(1);
            def.columns << last;
        }
        // Keyed by table name, so a second CREATE TABLE of the same name replaces the first entry.
        keys.insert(t.captured(1), def);
    }
    return keys;
}

QString ExpectedTypeText(const SqlColumnDef& c) {
    // The script's "dec" is spelled "decimal", the name the reader's type text is compared
    // against.
    QString base = c.baseType == QLatin1String("dec") ? QStringLiteral("decimal") : c.baseType;
    QString t = base;
    // Spaces inside the arguments are removed, so "9, 2" becomes "(9,2)".
    if (!c.typeArgs.isEmpty()) t += "(" + QString(c.typeArgs).remove(' ') + ")";
    // Identity is written as " IDENTITY(seed ,increment )". For example, seed 1 and increment 1
    // give "smallint IDENTITY(1 ,1 ) ,NOT NULL", the text checked for jobs below.
    if (c.identity) t += " IDENTITY(" + c.identitySeed + " ," + c.identityIncrement + " )";
    return t + (c.nullable ? " ,NULL" : " ,NOT NULL");
}

}  // namespace

TEST(Catalog2000Pubs, TablesColumnsTypesAndKeysMatchTheCreatingScript) {
    REQUIRE_SAMPLE(path, "sql2000_pubs.mdf");
    const QString scriptPath = SharedMdfPath("scripts/instpubs_2000.sql");
    ASSERT_FALSE(scriptPath.isEmpty());
    SqlScript script = LoadSqlScript(scriptPath);
    script.resolveUserTypes();
    QFile f(scriptPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QMap<QString, PrimaryKeyDef> keys = PrimaryKeysOf(QString::fromLatin1(f.readAll()));
    // These counts check that the script and the regexes still parse as the rest of the test
    // expects before the reader is run.
    ASSERT_EQ(script.tables.size(), 11);
    ASSERT_EQ(keys.size(), 9);

    EngineHarness h;
    Select2000(h, path);
    // ReadCatalog2000 signals success with 1. The harness's terminated count must stay 0.
    EXPECT_EQ(h.engine.ReadCatalog2000(), 1);
    EXPECT_EQ(h.terminated, 0);

    QStringList found;
    for (const CTableInfo& t : h.engine.TableList) found << t.DisplayName;
    QStringList expected;
    for (const SqlTableDef& t : script.tables) expected << t.name;
    // Both lists are sorted because only the set of table names is checked, not the order of
    // TableList.
    found.sort();
    expected.sort();
    EXPECT_EQ(found, expected);
    EXPECT_EQ(CRecoveryState::Instance()->ObjectCounters[CounterTables], expected.size());

    for (const CTableInfo& t : h.engine.TableList) {
        SCOPED_TRACE(t.DisplayName.toStdString());
        const SqlTableDef* def = script.table(t.DisplayName);
        ASSERT_TRUE(def);
        // Columns are then compared by position, so the reader must give them in the script's
        // declaration order.
        ASSERT_EQ(t.Columns.size(), size_t(def->columns.size()));
        int i = 0;
        for (const CColumnInfo& c : t.Columns) {
            const SqlColumnDef& d = def->columns[i++];
            EXPECT_EQ(c.Name, d.name);
            EXPECT_EQ(c.TypeText, ExpectedTypeText(d)) << c.Name.toStdString();
            EXPECT_NE(c.PhysicalPosition, 0) << c.Name.toStdString();
        }
        EXPECT_EQ(bool(t.HasIdentity), std::any_of(def->columns.begin(), def->columns.end(),
                                                   [](const SqlColumnDef& d) { return d.identity; }));
        EXPECT_GT(t.PageCount, 0);
        EXPECT_FALSE(t.Pages.isEmpty());
        // Each page listed for a table must read back with page type 10 through the same page
        // source.
        for (const CPageRef& p : t.Pages) EXPECT_EQ(h.engine.PageSource.pageAt(p.FileId, p.Offset).pageType(), 10);

        auto key = keys.find(t.DisplayName);
        // A table with no key in the script must come back with no key columns.
        if (key == keys.end()) {
            EXPECT_TRUE(t.PrimaryKeyColumns2000.isEmpty());
            continue;
        }
        // An unnamed column constraint has an empty name, so its stored name is not compared.
        if (!key->name.isEmpty()) EXPECT_EQ(t.PrimaryKeyName2000, key->name);
        EXPECT_EQ(bool(t.PrimaryKeyClustered), key->clustered);
        QStringList keyColumns;
        for (const CKeyColumnRef& k : t.PrimaryKeyColumns2000) {
            EXPECT_EQ(k.Descending, 0);
            // Key column ids are turned into names through the table's columns. An id with no
            // matching column is dropped, which shortens the list and fails the comparison below.
            for (const CColumnInfo& c : t.Columns)
                if (c.ColumnId == k.ColumnId) keyColumns << c.Name;
        }
        EXPECT_EQ(keyColumns, key->columns);
    }

    for (const CTableInfo& t : h.engine.TableList)
        if (t.DisplayName == "jobs") EXPECT_EQ(t.Columns.front().TypeText, "smallint IDENTITY(1 ,1 ) ,NOT NULL");

    // The other objects of the script.
    QStringList views, procedures, triggers;
    for (const CViewNode& v : h.engine.ViewList) views << v.Name;
    for (const CProcedureNode& p : h.engine.ProcedureList) procedures << p.Name;
    for (const CTriggerNode& t : h.engine.TriggerList) triggers << t.Name;
    EXPECT_EQ(views, QStringList{"titleview"});
    procedures.sort();
    EXPECT_EQ(procedures, (QStringList{"byroyalty", "reptq1", "reptq2", "reptq3"}));
    EXPECT_EQ(triggers, QStringList{"employee_insupd"});
    EXPECT_FALSE(h.engine.ForeignKeyList2000.isEmpty());
    EXPECT_FALSE(h.engine.CheckConstraintList.isEmpty());
    // After ReadCatalog2000 the column row page list is empty, the same state the synthetic column
    // test checks after ReadColumns2000.
    EXPECT_TRUE(h.engine.ColumnRowPages.isEmpty());
}

TEST(Catalog2000Pubs, ModelDatabaseHasNoUserTables) {
    REQUIRE_SAMPLE(path, "sql2000_model.mdf");
    EngineHarness h;
    Select2000(h, path);
    EXPECT_EQ(h.engine.ReadCatalog2000(), 1);
    EXPECT_TRUE(h.engine.TableList.IsEmpty());
    EXPECT_EQ(h.terminated, 0);
    // The model file must still produce the size line in the log, here with a value of 0 MB.
    EXPECT_TRUE(h.log.contains("Detected database size : 0 MB"));
}
