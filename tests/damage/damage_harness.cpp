/*
 * Helpers for the damage tests: running the mdfscan executable with sanitizer settings and a time
 * limit, reading its CSV export back into tables, comparing those tables row by row, and judging
 * from page headers which tables a damaged copy can have changed. Every byte read goes through
 * ByteAt, which yields zero past the end of the array, so a truncated copy reads as zero-filled
 * pages. ReachOf combines PageOwnerKey, IsSystemOwner and the zero-page checks, and UserDataPages
 * applies the same tests to choose damage targets. LoadCsvExport builds on SplitCsvRecords, and
 * RecoveredRows and SameTable compare the tables it returns.
 */
#include "damage_harness.h"

#include "io/page_layout.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>

namespace damage {

namespace {

// Offsets at or past the end read as zero, so the helpers below never index outside the array and
// treat a cut file as zero-filled.
uint8_t ByteAt(const QByteArray& file, int64_t off) { return off < file.size() ? uint8_t(file[int(off)]) : 0; }
// Little-endian: the bytes 0x34 0x12 give 0x1234, and U32At joins two such halves the same way.
uint16_t U16At(const QByteArray& file, int64_t off) { return uint16_t(ByteAt(file, off) | ByteAt(file, off + 1) << 8); }
uint32_t U32At(const QByteArray& file, int64_t off) { return uint32_t(U16At(file, off)) | uint32_t(U16At(file, off + 2)) << 16; }

// Only these four types count as pages holding rows; an IAM, PFS, GAM, SGAM or boot page is left
// out, which is why ReachOf treats a touch on any of them as reaching every table.
bool IsRowPageType(uint8_t type) {
    return type == mdf::kPageTypeData || type == mdf::kPageTypeIndex || type == mdf::kPageTypeTextMix ||
           type == mdf::kPageTypeTextTree;
}

// The reads go through ByteAt, so a page lying past the end of the array counts as zero.
bool HeaderIsZero(const QByteArray& file, int64_t page) {
    for (int64_t i = 0; i < mdf::kPageHeaderSize; ++i)
        if (ByteAt(file, page * mdf::kPageSize + i) != 0) return false;
    return true;
}

bool PageIsZero(const QByteArray& file, int64_t page) {
    for (int64_t i = 0; i < mdf::kPageSize; ++i)
        if (ByteAt(file, page * mdf::kPageSize + i) != 0) return false;
    return true;
}

}  // namespace

// An empty variable counts as unset, so the path built into the test is used.
QString MdfscanPath() {
    const QString other = qEnvironmentVariable("MENDRILO_MDFSCAN");
    return other.isEmpty() ? QStringLiteral(MDFSCAN_PATH) : other;
}

RunResult RunMdfscan(const QStringList& args, int timeoutMs) {
    RunResult r;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A sanitizer build reports by exiting with status 1, like an ordinary
    // refusal; make its reports abort so that they count as crashes. Leaks
    // are not what this test looks for.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":abort_on_error=1:detect_leaks=0"));
    env.insert(QStringLiteral("UBSAN_OPTIONS"),
               env.value(QStringLiteral("UBSAN_OPTIONS")) +
                   QStringLiteral(":halt_on_error=1:abort_on_error=1:print_stacktrace=1"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    p.start(MdfscanPath(), args);
    // When the process cannot be started, started stays false and output holds Qt's error text, so
    // failed() is true.
    if (!p.waitForStarted(10000)) {
        r.output = p.errorString();
        return r;
    }
    r.started = true;
    // After a timeout the process is killed and reaped; exitCode stays -1 and crashed stays false,
    // so the result reads as a hang rather than a crash.
    if (!p.waitForFinished(timeoutMs)) {
        r.timedOut = true;
        p.kill();
        p.waitForFinished(10000);
    }
    r.elapsedMs = timer.elapsed();
    // Channels are merged, so this holds stdout and stderr together, which the sanitizer checks
    // below search.
    r.output = QString::fromUtf8(p.readAll());
    if (!r.timedOut) {
        r.crashed = p.exitStatus() == QProcess::CrashExit;
        r.exitCode = p.exitCode();
    }
    // The output is searched whatever the exit status, so a report is caught even when the process
    // still ends normally.
    r.sanitizerReport = r.output.contains(QLatin1String("ERROR: AddressSanitizer")) ||
                        r.output.contains(QLatin1String("runtime error:"));
    return r;
}

QString RunResult::failureText() const {
    const QString what = !started    ? QStringLiteral("mdfscan did not start")
                         : timedOut  ? QStringLiteral("hang: killed after the time limit")
                         : crashed   ? QStringLiteral("crash (ended by a signal)")
                         : sanitizerReport ? QStringLiteral("sanitizer report")
                                           : QStringLiteral("ended with status %1").arg(exitCode);
    // Output over 3000 characters keeps only its first and last 1500, so that the failure message
    // stays readable.
    const QString out = output.size() > 3000 ? output.left(1500) + "\n...\n" + output.right(1500) : output;
    return what + QStringLiteral(" after %1 ms\n").arg(elapsedMs) + out;
}

QStringList SplitCsvRecords(const QString& text) {
    QStringList records;
    QString current;
    bool quoted = false;
    for (QChar c : text) {
        // A doubled quote toggles twice and leaves the state unchanged, so in "q""" the final
        // quote still closes the field.
        if (c == QLatin1Char('"')) quoted = !quoted;  // a doubled quote toggles twice
        if (c == QLatin1Char('\n') && !quoted) {
            // The \r of a CRLF is dropped only at an unquoted record end; a CRLF inside quotes
            // stays in the record.
            if (current.endsWith(QLatin1Char('\r'))) current.chop(1);
            records << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (current.endsWith(QLatin1Char('\r'))) current.chop(1);
    // A last record without a line break is still kept; an empty tail is dropped, but an empty
    // line in the middle still yields an empty record.
    if (!current.isEmpty()) records << current;
    return records;
}

CsvExport LoadCsvExport(const QString& dir) {
    // The greedy first group splits at the last underscore: "dbo.t_1_10.csv" gives table
    // "dbo.t_1", part 10. A name that does not match uses its base name as part 0.
    static const QRegularExpression partName(QStringLiteral("^(.*)_(\\d+)\\.csv$"));
    std::map<QString, std::map<int, QString>> parts;
    QDirIterator it(dir, {QStringLiteral("*.csv")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QRegularExpressionMatch m = partName.match(QFileInfo(path).fileName());
        const QString table = m.hasMatch() ? m.captured(1) : QFileInfo(path).completeBaseName();
        const int part = m.hasMatch() ? m.captured(2).toInt() : 0;
        QFile f(path);
        // Files that cannot be opened are skipped. When two subfolders hold the same table and
        // part, the later file in iteration order replaces the earlier one.
        if (f.open(QIODevice::ReadOnly)) parts[table][part] = QString::fromUtf8(f.readAll());
    }
    CsvExport out;
    for (const auto& t : parts) {
        // The table gets an entry even when all its parts turn out empty.
        CsvTable& table = out[t.first];
        for (const auto& part : t.second) {
            QStringList records = SplitCsvRecords(part.second);
            if (records.isEmpty()) continue;
            // Every part repeats the header line.
            if (table.header.isEmpty()) table.header = records.first();
            records.removeFirst();
            table.rows += records;
        }
    }
    return out;
}

// Counts the multiset intersection with a merge over the sorted copies: clean 1,2,3,4 against
// damaged 4,1,9 matches 1 and 4, giving 2. Different headers give 0.
int RecoveredRows(const CsvTable& clean, const CsvTable& damaged) {
    if (clean.header != damaged.header) return 0;
    QStringList a = clean.rows;
    QStringList b = damaged.rows;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    int n = 0;
    for (int i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i] == b[j]) {
            ++n;
            ++i;
            ++j;
        } else if (a[i] < b[j]) {
            ++i;
        } else {
            ++j;
        }
    }
    return n;
}

// Row order counts, so the same rows in a different order make two tables differ.
bool SameTable(const CsvTable& a, const CsvTable& b) { return a.header == b.header && a.rows == b.rows; }

uint64_t PageOwnerKey(const QByteArray& file, int64_t page) {
    const int64_t base = page * mdf::kPageSize;
    // index id 256 and object id 1234 give the key (256 << 32) | 1234.
    return uint64_t(U16At(file, base + mdf::kOffIndexId)) << 32 | U32At(file, base + mdf::kOffObjectId);
}

bool IsSystemOwner(uint64_t key) {
    const uint32_t objectId = uint32_t(key);
    const uint16_t indexId = uint16_t(key >> 32);
    // Both limits must hold, so object 5 with index id 256 counts as a user owner.
    return objectId < 100 && indexId < 256;
}

DamageReach ReachOf(const QByteArray& clean, const testing_support::Damage& damage) {
    DamageReach reach;
    auto everything = [&](int64_t page, const QString& why) {
        reach.everything = true;
        reach.reasons << QStringLiteral("page %1: %2").arg(page).arg(why);
    };
    for (int64_t page : damage.pages) {
        const int64_t base = page * mdf::kPageSize;
        const uint8_t type = ByteAt(clean, base + mdf::kOffPageType);
        // Judged from the clean file: a page that was all zero there belonged to no table.
        if (PageIsZero(clean, page)) {
            // A page never written: harmless unless the damage made it look
            // like a page of some object.
            if (!HeaderIsZero(damage.bytes, page)) everything(page, QStringLiteral("empty page got a header"));
            continue;
        }
        if (!IsRowPageType(type)) {
            everything(page, QStringLiteral("page type %1").arg(type));
            continue;
        }
        const uint64_t owner = PageOwnerKey(clean, page);
        if (IsSystemOwner(owner)) {
            everything(page, QStringLiteral("catalogue page of object %1").arg(uint32_t(owner)));
            continue;
        }
        // When truncation has cut the page off, there is no damaged header to compare, so only its
        // clean owner is counted.
        const bool cut = base >= damage.bytes.size();
        // A header that is now all zero does not count as naming another owner; only a non-zero
        // header with a changed type or owner key sends the page to everything.
        if (!cut && !HeaderIsZero(damage.bytes, page) &&
            (ByteAt(damage.bytes, base + mdf::kOffPageType) != type || PageOwnerKey(damage.bytes, page) != owner)) {
            everything(page, QStringLiteral("page header names another owner"));
            continue;
        }
        reach.owners.insert(owner);
    }
    return reach;
}

std::vector<int64_t> UserDataPages(const QByteArray& file) {
    std::vector<int64_t> pages;
    // A partial page at the end of the file is left out.
    const int64_t n = int64_t(file.size()) / mdf::kPageSize;
    for (int64_t p = 0; p < n; ++p) {
        const uint8_t type = ByteAt(file, p * mdf::kPageSize + mdf::kOffPageType);
        if (IsRowPageType(type) && !IsSystemOwner(PageOwnerKey(file, p)) && !PageIsZero(file, p)) pages.push_back(p);
    }
    return pages;
}

// Reads the version number at its offset in the boot page; any other value gives 0, so no option
// is passed.
int VersionChoiceFor(const QByteArray& file) {
    // Versions missing from the engine's table of versions; 5 is the choice
    // that reads these files (a pre-release 2016 build and a 2025 build).
    switch (U16At(file, mdf::kBootOffDatabaseVersion)) {
    case 851: return 5;
    case 998: return 5;
    default: return 0;
    }
}

}  // namespace damage
