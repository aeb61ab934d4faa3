#pragma once

#include <QStringList>
#include <QTextStream>

class CSqlRecoveryTool;

namespace mdfscan {

struct Options {
    QString file;
    int versionChoice = 0;  // entry of the version question; 0: an unknown version fails
    bool resume = false;      // --resume: load the scan-result file instead of scanning
    bool noSnapshot = false;  // --no-snapshot: do not write it after a scan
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

// snapshot.cpp: with --resume, loads the scan-result file of the file (a
// refused or missing file falls back to the scan); the scan step runs only
// when nothing was resumed; after a scan the file is written unless
// --no-snapshot is given.
int ResumeFromSnapshot(Context& ctx);
int ScanUnlessResumed(Context& ctx);
int SaveSnapshot(Context& ctx);

}  // namespace mdfscan
