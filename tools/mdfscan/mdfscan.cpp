/*
 * Parses the mdfscan command line and runs the real engine through fixed steps that share one
 * Context. --pages returns early with a page report and builds no engine. Otherwise resume, scan,
 * catalogue, snapshot and export run in that order; the first non-zero return stops the chain, and
 * the data file is closed in every case. A run resumed from a snapshot skips the scan and the new
 * snapshot. Every step after resume then works on the engine state that was restored.
 */
#include "mdfscan.h"

#include "catalog/sql_recovery_tool.h"

#include <QFileInfo>

namespace mdfscan {

namespace {

void Usage(QTextStream& err) {
    err << "usage: mdfscan FILE [--version-choice N] [--pages] [--resume] [--no-snapshot]\n"
           "               [--export csv|html|xls DIR [--deleted]]\n";
}

// What the selection dialog stores once a file is confirmed.
void SelectFile(const QString& file) {
    CRecoveryState* st = CRecoveryState::Instance();
    QFileInfo info(file);
    st->MdfPath = info.absoluteFilePath();
    st->MdfFileName = info.fileName();
    st->MdfFolder = info.absolutePath() + "/";
    st->ScanFileName = info.fileName();
}

// ctx.resumed stays as set in Context unless --resume is given; the scan and snapshot steps read
// it.
int ResumeStep(Context& ctx) {
    if (!ctx.options.resume) return 0;
    SelectFile(ctx.options.file);
    QObject::connect(ctx.engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, ctx.engine,
                     [](int, int) { CRecoveryState::Instance()->SetGuiHandshake(1); }, Qt::DirectConnection);
    ctx.resumed = ResumeFromSnapshot(*ctx.engine, *ctx.out);
    return 0;
}

// A resumed engine already holds its catalogue, so the boot and format pass is skipped.
int ScanStep(Context& ctx) { return ctx.resumed ? 0 : BootAndFormat(ctx); }

int SnapshotStep(Context& ctx) {
    // A resumed state is not saved again, and --no-snapshot turns saving off.
    if (!ctx.resumed && !ctx.options.noSnapshot) SaveSnapshot(*ctx.engine, *ctx.out);
    return 0;
}

int ExportStep(Context& ctx) {
    const Options& o = ctx.options;
    if (o.exportFormat.isEmpty()) return 0;
    return ExportTables(*ctx.engine, o.exportFormat, o.exportFolder, o.deleted, *ctx.out, *ctx.err);
}

}  // namespace

int Run(const QStringList& args) {
    QTextStream out(stdout);
    QTextStream err(stderr);
    Options opt;
    bool pages = false;
    // An option whose arguments are missing ends up in the "--" branch and prints the usage.
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--version-choice" && i + 1 < args.size()) {
            bool ok = false;
            opt.versionChoice = args[++i].toInt(&ok);
            // Entries outside 1 to 9, or text that is not a number, end the run with exit code 2.
            if (!ok || opt.versionChoice < 1 || opt.versionChoice > 9) {
                err << "--version-choice takes an entry from 1 to 9\n";
                return 2;
            }
        } else if (a == "--pages") {
            pages = true;
        } else if (a == "--resume") {
            opt.resume = true;
        } else if (a == "--no-snapshot") {
            opt.noSnapshot = true;
        } else if (a == "--export" && i + 2 < args.size()) {
            opt.exportFormat = args[++i];
            opt.exportFolder = args[++i];
        } else if (a == "--deleted") {
            opt.deleted = true;
        } else if (a.startsWith("--")) {
            Usage(err);
            return 2;
        } else {
            // Every argument not starting with "--" is taken as the file; the last one wins.
            opt.file = a;
        }
    }
    if (opt.file.isEmpty()) {
        Usage(err);
        return 2;
    }
    // --pages ignores every other option and never builds the engine.
    if (pages) return PagesReport(opt.file, out, err);
    // The selection dialog's check box: the page pass then keeps the pages of
    // objects outside the catalogue for the deleted-records tables.
    CRecoveryState::Instance()->IncludeDeletedRecords = opt.deleted ? 1 : 0;

    CSqlRecoveryTool engine;
    Context ctx{opt, &engine, &out, &err};
    using Step = int (*)(Context&);
    // Catalog is always run, so it works on the engine left by either the scan or the resume.
    const Step steps[] = {ResumeStep, ScanStep, Catalog, SnapshotStep, ExportStep};
    int rc = 0;
    for (Step step : steps) {
        rc = step(ctx);
        out.flush();
        if (rc != 0) break;
    }
    // Reached after success and after a failing step alike, so the file is closed either way.
    engine.CloseDataFile();
    return rc;
}

}  // namespace mdfscan
