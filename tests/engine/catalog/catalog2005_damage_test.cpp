// Damaged system pages: the 2005+ readers never read outside a page, never
// loop, and keep what they can read.
#include "catalog2005_harness_test.h"

#include "catalog/column_layout.h"
#include "support/page_builder.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace catalog2005_test;

TEST(Catalog2005Damage, RandomlyDamagedSystemPagesAreReadSafely) {
    REQUIRE_SAMPLE(path, "sql2008_pubs.mdf");
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray original = in.readAll();
    in.close();

    // The pages the readers visit, found once on the intact file.
    SetFormat(FormatOf("sql2008_pubs.mdf"));
    // Collected from the intact file so that every round damages pages the readers will visit;
    // ColumnPositionPages and SchemaRowPages are not included.
    QList<CPageRef> systemPages;
    {
        auto e = NewEngine();
        ASSERT_TRUE(LoadPageLists(*e, path));
        for (const auto* list : {&e->ObjectRowPages, &e->ColumnRowPages, &e->RowsetPages, &e->AllocationUnitPages,
                                 &e->RowsetColumnPages})
            systemPages += *list;
    }
    ASSERT_FALSE(systemPages.isEmpty());

    // A fixed seed damages the same bytes on every run, so a failing round can be repeated.
    std::mt19937 rng(20050001);
    QTemporaryDir dir;
    for (int round = 0; round < 150; ++round) {
        QByteArray bytes = original;
        // Gives between 1 and 40 hits per round.
        const int hits = 1 + int(rng() % 40);
        for (int i = 0; i < hits; ++i) {
            const CPageRef& p = systemPages[int(rng() % uint32_t(systemPages.size()))];
            // Offset is the page's first byte, so at stays inside that page: at most Offset +
            // 8191.
            const int64_t at = p.Offset + int64_t(rng() % 8192);
            // Mostly single bytes; sometimes a run of 0xFF, the worst length field.
            if (rng() % 4 == 0) {
                // The bound on bytes.size() keeps a run that starts near the end of the file from
                // writing past it.
                for (int k = 0; k < 8 && at + k < bytes.size(); ++k) bytes[int(at + k)] = char(0xFF);
            } else {
                bytes[int(at)] = char(rng());
            }
        }
        const QString damaged = dir.path() + QString("/damaged%1.mdf").arg(round);
        QFile out(damaged);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();

        SetFormat(FormatOf("sql2008_pubs.mdf"));
        // Odd rounds include deleted records, so the dropped-table path also reads damaged rows.
        CRecoveryState::Instance()->IncludeDeletedRecords = uint8_t(round % 2);
        auto e = NewEngine();
        ASSERT_TRUE(LoadPageLists(*e, damaged));
        // Results are not checked: the readers need only return, without reading outside a page or
        // looping.
        ReadCatalogueFromLists(*e);
        ComputeColumnLayout(*e);
        // A page list longer than the file's page count would mean pages were gathered more than
        // once.
        for (const CTableInfo& t : e->TableList) EXPECT_LE(t.Pages.size(), e->TotalPageCount);
        QFile::remove(damaged);
    }
    // Puts the shared flag back so later tests start with deleted records off.
    CRecoveryState::Instance()->IncludeDeletedRecords = 0;
}
