#include "mdfscan.h"

#include "catalog/sql_recovery_tool.h"

namespace mdfscan {

namespace {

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
            bool ok = false;
            opt.versionChoice = args[++i].toInt(&ok);
            if (!ok || opt.versionChoice < 1 || opt.versionChoice > 9) {
                err << "--version-choice takes an entry from 1 to 9\n";
                return 2;
            }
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

    CSqlRecoveryTool engine;
    Context ctx{opt, &engine, &out, &err};
    using Step = int (*)(Context&);
    const Step steps[] = {BootAndFormat, Catalog};
    int rc = 0;
    for (Step step : steps) {
        rc = step(ctx);
        out.flush();
        if (rc != 0) break;
    }
    engine.CloseDataFile();
    return rc;
}

}  // namespace mdfscan
