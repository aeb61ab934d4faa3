#pragma once

#include <QStringList>
#include <QTextStream>

class CSqlRecoveryTool;

namespace mdfscan {

struct Options {
    QString file;
    int versionChoice = 0;  // entry of the version question; 0: an unknown version fails
    bool resume = false;      // load the scan-result file instead of scanning
    bool noSnapshot = false;  // do not write the scan-result file after a scan
    QString exportFormat;     // csv, html or xls; empty: no export
    QString exportFolder;
    bool deleted = false;     // include deleted records
};

// Everything a step needs: the options, the engine of the file and the output.
struct Context {
    Options options;
    CSqlRecoveryTool* engine = nullptr;
    QTextStream* out = nullptr;
    QTextStream* err = nullptr;
    bool resumed = false;  // the catalogue came from the scan-result file
};

int Run(const QStringList& args);

// pages.cpp (--pages): data files, pages per system list, schemas and roles.
int PagesReport(const QString& file, QTextStream& out, QTextStream& err);

// Steps, in the order Run() calls them; each returns 0 to go on, else the exit code.
// boot.cpp: boot page, version question, format detection and catalogue reader.
int BootAndFormat(Context& ctx);
// catalog.cpp: the rebuilt catalogue: every table with its page count and
// columns (after the column layout), and the object counters.
int Catalog(Context& ctx);

// snapshot.cpp: --resume loads the scan-result file of the selected file
// instead of scanning (true when loaded); after a scan it is written unless
// --no-snapshot is given.
bool ResumeFromSnapshot(CSqlRecoveryTool& engine, QTextStream& out);
void SaveSnapshot(CSqlRecoveryTool& engine, QTextStream& out);

// export.cpp (--export csv|html|xls DIR [--deleted]): counts every table's records
// and writes every table through the export writers, with per-table counts
// and the time of each step; on an engine whose catalogue is read.
int ExportTables(CSqlRecoveryTool& engine, const QString& format, const QString& folder, bool deleted,
                 QTextStream& out, QTextStream& err);

}  // namespace mdfscan
