#pragma once

#include <QStringList>
#include <QTextStream>

class CSqlRecoveryTool;

namespace mdfscan {

struct Options {
    QString file;
    int versionChoice = 0;  // entry of the version question; 0: an unknown version fails
};

// Everything a step needs: the options, the engine of the file and the output.
struct Context {
    Options options;
    CSqlRecoveryTool* engine = nullptr;
    QTextStream* out = nullptr;
    QTextStream* err = nullptr;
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

}  // namespace mdfscan
