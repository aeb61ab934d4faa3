#include "mdfscan.h"

#include "catalog/sql_recovery_tool.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>

namespace mdfscan {

namespace {

struct Options {
    QString file;
    int versionChoice = 0;  // 0: an unknown version fails
};

void Usage(QTextStream& err) {
    err << "usage: mdfscan FILE [--version-choice N] [--pages]\n";
}

}  // namespace

int Run(const QStringList& args) {
    QTextStream out(stdout);
    QTextStream err(stderr);
    Options opt;
    bool pages = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--version-choice" && i + 1 < args.size()) {
            opt.versionChoice = args[++i].toInt();
        } else if (a == "--pages") {
            pages = true;
        } else if (a.startsWith("--")) {
            Usage(err);
            return 2;
        } else {
            opt.file = a;
        }
    }
    if (opt.file.isEmpty()) {
        Usage(err);
        return 2;
    }
    if (pages) return PagesReport(opt.file, out, err);
    QElapsedTimer timer;
    timer.start();
    CRecoveryState* st = CRecoveryState::Instance();
    if (!CSqlRecoveryTool::DetectVersionAndCollation(opt.file)) {
        err << "cannot open " << opt.file << "\n";
        return 1;
    }
    out << "Version: " << st->VersionName << "\n";
    out << "Collation: " << st->CollationName << "\n";
    out << "boot: " << timer.elapsed() << " ms\n";
    return 0;
}

}  // namespace mdfscan
