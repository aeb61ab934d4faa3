// Damaged copies of every sample database go through the real engine (the
// mdfscan executable, one process per copy, under a time limit). A copy may
// be refused, but the process must not crash or hang, and every table that
// the damage cannot have reached must export exactly the rows of the clean
// file. At the end each file (and, run directly, the whole set) gets a table
// of what was recovered per kind of damage.
#include "damage_harness.h"
#include "support/page_builder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

using testing_support::AllDamageKinds;
using testing_support::Corruptor;
using testing_support::Damage;
using testing_support::DamageKind;
using testing_support::DamageKindName;

namespace {

// Seeds per kind and file; MENDRILO_DAMAGE_SEEDS raises it for a longer run.
int SeedsPerKind() {
    const int n = qEnvironmentVariableIntValue("MENDRILO_DAMAGE_SEEDS");
    return n > 0 ? n : 4;
}

uint64_t NameHash(const QString& s) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a, stable across runs (qHash is seeded per process)
    for (QChar c : s) {
        h ^= c.unicode();
        h *= 1099511628211ull;
    }
    return h;
}

struct Tally {
    int copies = 0;
    int refused = 0;        // exited with a failure status
    int reachedAll = 0;     // damage that may change every table
    int checked = 0;        // copies whose tables out of the damage's reach were compared
    int64_t tables = 0, tablesSame = 0;
    int64_t rows = 0, rowsRecovered = 0;
    void add(const Tally& o) {
        copies += o.copies;
        refused += o.refused;
        reachedAll += o.reachedAll;
        checked += o.checked;
        tables += o.tables;
        tablesSame += o.tablesSame;
        rows += o.rows;
        rowsRecovered += o.rowsRecovered;
    }
};

QString Percent(int64_t part, int64_t whole) {
    return whole == 0 ? QStringLiteral("-") : QString::number(100.0 * double(part) / double(whole), 'f', 1) + "%";
}

void PrintTallies(const QString& title, const std::map<DamageKind, Tally>& tallies) {
    std::printf("%s\n", qPrintable(title));
    // refused: mdfscan ended with a failure status; all: the damage hit a page
    // every table depends on; checked: the other tables were compared.
    std::printf("  %-24s %6s %7s %5s %7s %-22s %-22s\n", "damage", "copies", "refused", "all", "checked", "tables same",
                "rows recovered");
    for (const auto& k : tallies) {
        const Tally& t = k.second;
        const QString tables = QStringLiteral("%1/%2 (%3)").arg(t.tablesSame).arg(t.tables).arg(Percent(t.tablesSame, t.tables));
        const QString rows = QStringLiteral("%1/%2 (%3)").arg(t.rowsRecovered).arg(t.rows).arg(Percent(t.rowsRecovered, t.rows));
        std::printf("  %-24s %6d %7d %5d %7d %-22s %-22s\n", DamageKindName(k.first), t.copies, t.refused, t.reachedAll,
                    t.checked, qPrintable(tables), qPrintable(rows));
    }
    std::fflush(stdout);
}

std::map<DamageKind, Tally>& TotalTallies() {
    static std::map<DamageKind, Tally> totals;
    return totals;
}
int& TotalFiles() {
    static int n = 0;
    return n;
}

// Run directly (all files in one process) the binary ends with the summary
// of the whole set; under ctest each file prints its own table.
class SummaryEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        if (TotalFiles() > 1) PrintTallies(QStringLiteral("damage summary over %1 files").arg(TotalFiles()), TotalTallies());
    }
};
const auto* const kSummary = ::testing::AddGlobalTestEnvironment(new SummaryEnvironment);

// File names as std::string: gtest prints and lists them readably.
std::vector<std::string> SampleNames() {
    std::vector<std::string> names;
    const QString any = testing_support::SharedMdfPath(QStringLiteral("MANIFEST.tsv"));
    if (!any.isEmpty()) {
        QDir dir = QFileInfo(any).dir();
        for (const QString& n : dir.entryList({QStringLiteral("*.mdf"), QStringLiteral("*.MDF")}, QDir::Files, QDir::Name))
            names.push_back(n.toStdString());
    }
    // One placeholder keeps the suite instantiated; it skips.
    if (names.empty()) names.push_back(std::string());
    return names;
}

std::string TestNameOf(const ::testing::TestParamInfo<std::string>& info) {
    if (info.param.empty()) return "no_samples";
    std::string s = info.param;
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

class DamageSurvival : public ::testing::TestWithParam<std::string> {};

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

TEST_P(DamageSurvival, NoCrashNoHangAndUntouchedTablesExportWhole) {
    const QString name = QString::fromStdString(GetParam());
    if (name.isEmpty()) GTEST_SKIP() << "no sample databases under ../shared/mdf";
    const QString source = testing_support::SharedMdfPath(name);
    if (source.isEmpty()) GTEST_SKIP() << "sample database " << qPrintable(name) << " not found under ../shared/mdf";
    QFile in(source);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray clean = in.readAll();
    in.close();

    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString cleanDir = work.path() + "/clean";
    QDir().mkpath(cleanDir);
    const QString cleanCopy = cleanDir + "/" + name;
    ASSERT_TRUE(WriteFile(cleanCopy, clean));

    QStringList extra;
    if (const int choice = damage::VersionChoiceFor(clean)) extra << "--version-choice" << QString::number(choice);

    // The clean export first: it is the reference, and its time sets the
    // time limit of the damaged runs (sanitizer builds are much slower).
    const QString cleanOut = cleanDir + "/export";
    QDir().mkpath(cleanOut);
    damage::RunResult ref = damage::RunMdfscan(QStringList{cleanCopy, "--export", "csv", cleanOut} + extra, 120000);
    ASSERT_FALSE(ref.failed()) << "clean file: " << qPrintable(ref.failureText());
    bool compare = true;
    if (ref.exitCode == 2 && ref.output.contains(QLatin1String("usage"))) {
        std::printf("%s: mdfscan has no --export yet; checking only that damaged copies end in time\n", qPrintable(name));
        compare = false;
        ref = damage::RunMdfscan(QStringList{cleanCopy} + extra, 120000);
        ASSERT_FALSE(ref.failed()) << "clean file: " << qPrintable(ref.failureText());
    }
    if (compare && ref.exitCode != 0) {
        std::printf("%s: mdfscan refuses the clean file (status %d); checking only that damaged copies end in time\n",
                    qPrintable(name), ref.exitCode);
        compare = false;
    }
    const damage::CsvExport reference = compare ? damage::LoadCsvExport(cleanOut) : damage::CsvExport();
    int64_t cleanRows = 0;
    for (const auto& t : reference) cleanRows += t.second.rows.size();
    if (compare)
        std::printf("%s: clean export %zu tables, %lld rows, %lld ms\n", qPrintable(name), reference.size(),
                    static_cast<long long>(cleanRows), static_cast<long long>(ref.elapsedMs));
    const int timeoutMs = int(std::clamp<qint64>(20 * ref.elapsedMs, 15000, 120000));

    const std::vector<int64_t> userPages = damage::UserDataPages(clean);
    std::map<DamageKind, Tally> tallies;
    int copyNumber = 0;
    for (DamageKind kind : AllDamageKinds()) {
        for (int i = 0; i < SeedsPerKind(); ++i) {
            const uint64_t seed = NameHash(name) ^ (uint64_t(kind) << 32) ^ uint64_t(i);
            // Every other copy aims at user data pages only, so that most
            // tables stay untouched and the row comparison has work to do.
            const bool aimAtUserData = (i % 2 == 1) && !userPages.empty();
            Corruptor corruptor(seed);
            const Damage d = corruptor.apply(clean, kind, aimAtUserData ? userPages : std::vector<int64_t>());
            const damage::DamageReach reach = damage::ReachOf(clean, d);

            const QString dir = QStringLiteral("%1/copy%2").arg(work.path()).arg(++copyNumber);
            QDir().mkpath(dir + "/export");
            const QString copy = dir + "/" + name;
            ASSERT_TRUE(WriteFile(copy, d.bytes));
            QStringList args{copy};
            if (compare) args << "--export" << "csv" << dir + "/export";
            const damage::RunResult run = damage::RunMdfscan(args + extra, timeoutMs);
            const QString context = QStringLiteral("%1, seed 0x%2, %3").arg(name).arg(seed, 0, 16).arg(d.text);

            Tally& t = tallies[kind];
            ++t.copies;
            if (run.failed()) {
                work.setAutoRemove(false);  // keep the copy for a rerun by hand
                ADD_FAILURE() << qPrintable(context) << "\n  copy kept at " << qPrintable(copy) << "\n  "
                              << qPrintable(run.failureText());
                continue;
            }
            if (run.exitCode != 0) ++t.refused;
            if (reach.everything) ++t.reachedAll;
            // Copies that passed go at once: a long run (many seeds) would
            // otherwise hold hundreds of copies of the larger files.
            struct RemoveOnPass {
                QString dir;
                bool keep = false;
                ~RemoveOnPass() {
                    if (!keep) QDir(dir).removeRecursively();
                }
            } cleanup{dir};
            if (!compare) continue;

            const damage::CsvExport got = damage::LoadCsvExport(dir + "/export");
            QStringList differing;
            for (const auto& ct : reference) {
                ++t.tables;
                t.rows += ct.second.rows.size();
                auto it = got.find(ct.first);
                if (it == got.end()) {
                    differing << ct.first + " (missing)";
                    continue;
                }
                t.rowsRecovered += damage::RecoveredRows(ct.second, it->second);
                if (damage::SameTable(ct.second, it->second))
                    ++t.tablesSame;
                else
                    differing << QStringLiteral("%1 (%2 of %3 rows)")
                                     .arg(ct.first)
                                     .arg(damage::RecoveredRows(ct.second, it->second))
                                     .arg(ct.second.rows.size());
            }
            for (const auto& gt : got)
                if (!reference.count(gt.first)) differing << gt.first + " (new)";
            if (reach.everything) continue;
            ++t.checked;
            // Each owner (allocation unit, or object and index) belongs to
            // one table, so the damage can have changed at most that many.
            if (size_t(differing.size()) > reach.owners.size()) {
                work.setAutoRemove(false);
                cleanup.keep = true;
                ADD_FAILURE() << qPrintable(context) << "\n  copy kept at " << qPrintable(copy) << "\n  damage reached "
                              << reach.owners.size() << " owner(s) but " << differing.size()
                              << " table(s) differ from the clean export: " << qPrintable(differing.join(", "))
                              << "\n  mdfscan " << qPrintable(run.failureText());
            }
        }
    }
    PrintTallies(QStringLiteral("%1 (%2 seeds per kind%3)")
                     .arg(name)
                     .arg(SeedsPerKind())
                     .arg(compare ? QString() : QStringLiteral(", no row comparison")),
                 tallies);
    ++TotalFiles();
    for (const auto& k : tallies) TotalTallies()[k.first].add(k.second);
}

INSTANTIATE_TEST_SUITE_P(Samples, DamageSurvival, ::testing::ValuesIn(SampleNames()), TestNameOf);

}  // namespace
