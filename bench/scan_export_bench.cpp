// scan_export_bench FILE [OUTDIR]: scan + record count + CSV export of every
// table of one database file, on one thread. Prints pages/s, records/s,
// the count pass in bytes/s of the file, and the peak resident memory.
#include "catalog/sql_recovery_tool.h"
#include "rows/export_files.h"
#include "rows/table_walker.h"

#if __has_include("catalog/column_layout.h")
#include "catalog/column_layout.h"
// The macro is defined only when the column-layout header can be included, so the layout step
// below is built only when that header exists.
#define BENCH_HAVE_COLUMN_LAYOUT 1
#endif

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: scan_export_bench FILE [OUTDIR]\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    // The temporary directory is created even when OUTDIR is given, but it is used only as the
    // fallback output folder. By default it is removed with its contents when main returns.
    QTemporaryDir tmp;
    const QString outDir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : tmp.path();
    QDir().mkpath(outDir);

    CRecoveryState* st = CRecoveryState::Instance();
    CSqlRecoveryTool engine;
    // With no GUI attached, this lambda answers every SHOW_PROGRESSBAR emission by setting the
    // handshake flag to 1. Qt::DirectConnection runs it inside the emit on the emitting thread, so
    // the flag is already set when the emit returns.
    auto answer = [] { CRecoveryState::Instance()->SetGuiHandshake(1); };
    QObject::connect(&engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, &engine, answer, Qt::DirectConnection);

    QElapsedTimer total, step;
    total.start();
    step.start();
    // The "scan" figure covers boot-page detection, opening the file, reading the catalogue and
    // the optional column layout.
    if (!CSqlRecoveryTool::DetectVersionAndCollation(file)) {
        std::fprintf(stderr, "cannot read the boot page of %s\n", argv[1]);
        return 1;
    }
    st->MdfPath = QFileInfo(file).absoluteFilePath();
    if (!engine.OpenDataFile() || !engine.DetectFormatAndReadCatalog()) {
        std::fprintf(stderr, "catalogue not read\n");
        return 1;
    }
#ifdef BENCH_HAVE_COLUMN_LAYOUT
    ComputeColumnLayout(engine);
#endif
    const double scanS = step.nsecsElapsed() / 1e9;

    int64_t pages = 0;
    // The catalogue's PageCount totals, not the pages actually read, are the divisor of both
    // pages/s figures.
    for (const CTableInfo& t : engine.TableList) pages += t.PageCount;

    step.restart();
    int64_t counted = 0;
    for (CTableInfo& t : engine.TableList) {
        rows::ReadTableRows(engine, t, rows::CountRecords, 0);
        // The record total comes from the shared ProgressCounter, read after each table's pass,
        // and not from a return value.
        counted += st->ProgressCounter.load();
    }
    const double countS = step.nsecsElapsed() / 1e9;

    step.restart();
    int64_t written = 0;
    int failed = 0;
    st->SaveRequested = 1;
    st->SaveFormat = SaveCsv;
    st->ExportFolder = QDir(outDir).absolutePath() + "/";
    for (CTableInfo& t : engine.TableList) {
        // These are reset for each table so that the written and failed totals take only this
        // table's values.
        engine.CurrentTable = &t;
        engine.ExportPartNumber = 0;
        engine.ExportFailed = 0;
        st->ProgressCounter = 0;
        // A table whose CSV file cannot be started counts as one failure, and none of its rows are
        // read.
        if (!rows::StartCsvFile(engine, t)) {
            ++failed;
            continue;
        }
        rows::ReadTableRows(engine, t, rows::SaveRecords, 0);
        rows::CloseCsvFile(engine);
        written += st->ProgressCounter.load();
        failed += engine.ExportFailed;
    }
    st->SaveRequested = 0;
    st->SaveFormat = 0;
    const double exportS = step.nsecsElapsed() / 1e9;
    const double totalS = total.nsecsElapsed() / 1e9;

    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 prints megabytes. For example,
    // 524288 prints as 512.0 MB.
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    const double fileBytes = double(QFileInfo(file).size());
    std::printf("file: %.0f MiB, %lld table pages, %lld records counted, %lld exported%s\n", fileBytes / 1048576.0,
                (long long)pages, (long long)counted, (long long)written, failed ? " (EXPORT FAILED)" : "");
    std::printf("scan:   %.3f s\n", scanS);
    // GB/s divides the whole file size by the count time, even though the pass reads only table
    // pages. For example, a 2147483648-byte file counted in 1.0 s prints 2.15 GB/s.
    std::printf("count:  %.3f s  %.2f GB/s  %.0f pages/s  %.0f records/s\n", countS, fileBytes / countS / 1e9,
                pages / countS, counted / countS);
    std::printf("export: %.3f s  %.0f pages/s  %.0f records/s\n", exportS, pages / exportS, written / exportS);
    std::printf("total (scan + count + CSV export): %.3f s\n", totalS);
    std::printf("peak memory: %.1f MB\n", ru.ru_maxrss / 1024.0);
    // The exit code is 1 when any table failed, as it is for an unreadable boot page or catalogue;
    // bad usage gives 2.
    return failed ? 1 : 0;
}
