// mdfscan FILE --export csv|html|xls DIR [--deleted]: scans the file, counts every
// table's records, writes every table through the real export writers and
// prints per-table counts with the time of each step.
#include "mdfscan.h"

#include "catalog/sql_recovery_tool.h"
#include "rows/export_files.h"
#include "rows/sparse_record.h"
#include "rows/table_walker.h"
#include "rows/xls_writer.h"

#include "catalog/column_layout.h"

#include <QDir>
#include <QElapsedTimer>

namespace mdfscan {

// Returns 2 for an unknown format or a folder that cannot be created, 4 when any table fails to
// export and 0 otherwise. A count mismatch is printed but still returns 0.
int ExportTables(CSqlRecoveryTool& engine, const QString& format, const QString& folder, bool deleted,
                 QTextStream& out, QTextStream& err) {
    CRecoveryState* st = CRecoveryState::Instance();
    const uint8_t saveFormat = format == QLatin1String("csv")    ? SaveCsv
                               : format == QLatin1String("html") ? SaveHtml
                               : format == QLatin1String("xls")  ? SaveXls
                                                                 : 0;
    // QDir::mkpath also creates any missing parent folders and succeeds when the folder already
    // exists.
    if (!saveFormat || !QDir().mkpath(folder)) {
        err << "cannot export as " << format << " into " << folder << "\n";
        return 2;
    }
    st->IncludeDeletedRecords = deleted ? 1 : 0;
    InstallRowDecoders();
    QObject::connect(&engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, &engine,
                     [] { CRecoveryState::Instance()->SetGuiHandshake(1); }, Qt::DirectConnection);
    // The handler deletes each row the engine hands over and then acknowledges it, so rows are
    // dropped rather than shown.
    QObject::connect(&engine, &CSqlRecoveryTool::showrecords, &engine,
                     [](QList<QString>* row) {
                         delete row;
                         CRecoveryState::Instance()->SetGuiHandshake(1);
                     },
                     Qt::DirectConnection);
    QElapsedTimer timer;
    timer.start();
    // The export writers and the row walker rely on the column layout computed here.
    ComputeColumnLayout(engine);
    out << "layout: " << timer.elapsed() << " ms, " << engine.TableList.Count() << " tables\n";

    int failures = 0;
    qint64 countMs = 0, exportMs = 0;
    for (CTableInfo& t : engine.TableList) {
        timer.restart();
        // With SaveRequested cleared, this first pass only counts records, read from
        // ProgressCounter when it finishes.
        st->SaveRequested = 0;
        st->SaveFormat = 0;
        engine.DeletedRecordCount = 0;
        rows::ReadTableRows(engine, t, rows::CountRecords, 0);
        const int64_t counted = st->ProgressCounter.load();
        const int64_t deletedFound = engine.DeletedRecordCount;
        const qint64 c = timer.elapsed();
        countMs += c;

        timer.restart();
        st->SaveRequested = 1;
        st->SaveFormat = saveFormat;
        st->ExportFolder = QDir(folder).absolutePath() + QLatin1Char('/');
        engine.ExportFailed = 0;
        engine.CurrentTable = &t;
        engine.ExportPartNumber = 0;
        // The counter is reset so that after the save pass it holds exactly the records written
        // for this table.
        st->ProgressCounter.store(0);
        int started = saveFormat == SaveCsv    ? rows::StartCsvFile(engine, t)
                      : saveFormat == SaveHtml ? rows::StartHtmlFile(engine, t)
                                               : StartExcelSheet(engine, t);
        // Rows are read only if the file or sheet was started, and only a started file is closed.
        if (started) rows::ReadTableRows(engine, t, rows::SaveRecords, 0);
        const int64_t written = st->ProgressCounter.load();
        if (started) {
            if (saveFormat == SaveCsv)
                rows::CloseCsvFile(engine);
            else if (saveFormat == SaveHtml)
                rows::CloseHtmlFile(engine);
            else
                SaveExcelFile(engine, t);
        }
        const qint64 e = timer.elapsed();
        exportMs += e;

        out << t.DisplayName << ": counted " << counted << ", exported " << written;
        if (deleted) out << ", deleted found " << deletedFound;
        if (engine.DamagedRecordCount) out << ", damaged " << engine.DamagedRecordCount;
        out << " (count " << c << " ms, export " << e << " ms)";
        if (!started || engine.ExportFailed) {
            out << " EXPORT FAILED";
            ++failures;
        } else if (counted != written) {
            out << " MISMATCH";
        }
        out << "\n";
    }
    // Export mode is switched off again after the loop, so later engine use in this process does
    // not write files.
    st->SaveRequested = 0;
    st->SaveFormat = 0;
    out << "count: " << countMs << " ms\n";
    out << "export: " << exportMs << " ms\n";
    return failures ? 4 : 0;
}

}  // namespace mdfscan
