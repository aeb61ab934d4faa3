// Drives the mdfscan executable on damaged copies of sample files and compares
// what it exported with the export of the clean file.
#pragma once

#include "support/corruptor.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <set>

namespace damage {

struct RunResult {
    bool started = false;
    bool timedOut = false;    // killed at the time limit: a hang
    bool crashed = false;     // ended by a signal (sanitizer reports abort)
    bool sanitizerReport = false;
    int exitCode = -1;
    qint64 elapsedMs = 0;
    QString output;           // stdout and stderr, for messages
    bool failed() const { return !started || timedOut || crashed || sanitizerReport; }
    // "hang", "crash", ... with the output, for a failure message.
    QString failureText() const;
};

// The mdfscan built with this test, or the one MENDRILO_MDFSCAN names (to put
// another build, such as a sanitizer build, through the same copies).
QString MdfscanPath();
// Runs mdfscan with an argument vector; kills it after timeoutMs.
RunResult RunMdfscan(const QStringList& args, int timeoutMs);

// One exported table: the header line and the data records, part files
// joined in part order.
struct CsvTable {
    QString header;
    QStringList rows;
};
// By the table's file-name component (the part file name without "_N.csv").
using CsvExport = std::map<QString, CsvTable>;

// Every .csv part file below dir (the export may sit in a dated subfolder).
CsvExport LoadCsvExport(const QString& dir);
// Records of one CSV text; line breaks inside quoted fields stay in the record.
QStringList SplitCsvRecords(const QString& text);
// Rows of `clean` that `damaged` holds as well (as a multiset).
int RecoveredRows(const CsvTable& clean, const CsvTable& damaged);
bool SameTable(const CsvTable& a, const CsvTable& b);

// Owner of a data, index or text page as its header names it: m_indexId in the
// high 16 bits, m_objId in the low 32 (in 2005+ files together the allocation
// unit, in 2000 files the object and index).
uint64_t PageOwnerKey(const QByteArray& file, int64_t page);
// System objects: object ids below 100 outside the user allocation units
// (2005+ user allocation units carry m_indexId 256 and up).
bool IsSystemOwner(uint64_t key);

// What a damaged copy can have changed, judged from the clean file: the
// owners (see PageOwnerKey) of the user data pages it touched, or everything
// when it touched a page that every table depends on (allocation, boot, file
// header and catalogue pages, pages of unknown type) or rewrote a page header
// so that the page may now claim another owner.
struct DamageReach {
    bool everything = false;
    std::set<uint64_t> owners;
    QStringList reasons;
};
DamageReach ReachOf(const QByteArray& clean, const testing_support::Damage& damage);

// Pages of user data (types 1 to 4, not a system owner): targets for damage
// that should leave the other tables readable.
std::vector<int64_t> UserDataPages(const QByteArray& file);

// `--version-choice` value for files whose version the engine asks about
// (0 when it does not ask).
int VersionChoiceFor(const QByteArray& file);

}  // namespace damage
