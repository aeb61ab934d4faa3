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
    err << "usage: mdfscan FILE [--version-choice N]\n";
}

}  // namespace

int Run(const QStringList& args) {
    QTextStream out(stdout);
    QTextStream err(stderr);
    Options opt;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--version-choice" && i + 1 < args.size()) {
            opt.versionChoice = args[++i].toInt();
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

    st->MdfPath = QFileInfo(opt.file).absoluteFilePath();
    CSqlRecoveryTool engine;
    auto answer = [] { CRecoveryState::Instance()->SetGuiHandshake(1); };
    QObject::connect(&engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, &engine, answer, Qt::DirectConnection);
    timer.restart();
    if (!engine.OpenDataFile() || !engine.DetectFormatAndReadCatalog()) {
        err << "catalogue not read\n";
        return 3;
    }
    out << "catalogue: " << timer.elapsed() << " ms\n";
    PrintCatalog(engine, out);
    engine.CloseDataFile();
    return 0;
}

}  // namespace mdfscan
