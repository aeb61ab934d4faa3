// The scan-result file from the command line: --resume loads it instead of
// scanning, and every scan writes it unless --no-snapshot is given.
#include "mdfscan.h"

#include "catalog/scan_snapshot.h"
#include "catalog/sql_recovery_tool.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace mdfscan {

int ResumeFromSnapshot(Context& ctx) {
    if (!ctx.options.resume) return 0;
    QTextStream& out = *ctx.out;
    CSqlRecoveryTool& engine = *ctx.engine;
    CRecoveryState* st = CRecoveryState::Instance();
    // What the selection dialog stores for the chosen file.
    const QFileInfo info(ctx.options.file);
    st->MdfPath = info.absoluteFilePath();
    st->MdfFileName = info.fileName();
    st->MdfFolder = info.absolutePath() + "/";
    const QString path = ScanSnapshotPath(st->MdfPath);
    if (!HasScanSnapshot(engine)) {
        out << "no scan-result file " << path << "; scanning\n";
        return 0;
    }
    QObject::connect(&engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, &engine,
                     [](int, int) { CRecoveryState::Instance()->SetGuiHandshake(1); }, Qt::DirectConnection);
    auto log = QObject::connect(&engine, &CSqlRecoveryTool::MessageBarSqlToolSignal, &engine,
                                [&](const QString& text, int) { out << "log: " << text << "\n"; },
                                Qt::DirectConnection);
    QElapsedTimer timer;
    timer.start();
    ctx.resumed = LoadScanSnapshot(engine);
    QObject::disconnect(log);
    out << (ctx.resumed ? "resumed from " : "scan-result file refused, scanning: ") << path << " ("
        << QFileInfo(path).size() << " bytes): " << timer.elapsed() << " ms\n";
    if (ctx.resumed)
        out << "Format family: " << st->FormatFamily << ", tables: " << engine.TableList.Count() << "\n";
    return 0;
}

int ScanUnlessResumed(Context& ctx) { return ctx.resumed ? 0 : BootAndFormat(ctx); }

int SaveSnapshot(Context& ctx) {
    if (ctx.resumed || ctx.options.noSnapshot) return 0;
    QTextStream& out = *ctx.out;
    QElapsedTimer timer;
    timer.start();
    const bool written = WriteScanSnapshot(*ctx.engine);
    const QString path = ScanSnapshotPath(CRecoveryState::Instance()->MdfPath);
    if (written)
        out << "scan-result file " << path << " (" << QFileInfo(path).size() << " bytes): " << timer.elapsed()
            << " ms\n";
    else
        out << "scan-result file not written: " << path << "\n";
    return 0;
}

}  // namespace mdfscan
