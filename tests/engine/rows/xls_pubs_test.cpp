// Every table of a real database exported as CSV and as XLS: the workbook,
// read back by python3-xlrd, holds the same cells as the CSV file (a value
// past the XLS cell limit is compared as cut and marked); where LibreOffice
// is installed, its own conversion of each workbook to CSV must agree too.
#include "catalog/sql_recovery_tool.h"
#include "rows/xls_workbook.h"
#include "rows/xls_writer.h"
#include "support/page_builder.h"

#include "rows/export_files.h"
#include "rows/table_walker.h"
#include "catalog/column_layout.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

#include <gtest/gtest.h>

namespace {

// Drops the one trailing empty field left by each CSV line's final comma. Values longer than the
// limit, counted in UTF-16 units, are cut and marked as the workbook stores them. The rows of each
// CSV file are compared with the first sheet of the matching .xls.
const char* kCompareScript = R"(
import csv, os, sys, xlrd
cdir, xdir, limit, mark = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
def cut(v):
    return v if len(v.encode('utf-16-le')) // 2 <= limit else v[:limit - len(mark)] + mark
bad = 0
for name in sorted(os.listdir(cdir)):
    with open(os.path.join(cdir, name), encoding='utf-8', newline='') as f:
        rows = [[cut(v) for v in (r[:-1] if r and r[-1] == '' else r)] for r in csv.reader(f)]
    s = xlrd.open_workbook(os.path.join(xdir, name[:-4] + '.xls')).sheet_by_index(0)
    cells = [[s.cell_value(r, c) for c in range(s.ncols)] for r in range(s.nrows)]
    if rows != cells:
        bad += 1
        print('different:', name)
    else:
        print('same:', name, len(rows) - 1)
sys.exit(1 if bad else 0)
)";

// Compares the CSV files that LibreOffice made from the workbooks (ldir)
// with the export's own CSV files (cdir), cell by cell.
const char* kOfficeCompareScript = R"(
import csv, os, sys
cdir, ldir, limit, mark = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
def cut(v):
    return v if len(v.encode('utf-16-le')) // 2 <= limit else v[:limit - len(mark)] + mark
def rows_of(path, strip):
    with open(path, encoding='utf-8', newline='') as f:
        out = []
        for r in csv.reader(f):
            r = [cut(v) if strip else v for v in r]
            while r and r[-1] == '':
                r = r[:-1]
            out.append([v.replace('\r\n', '\n') for v in r])
        return out
bad = 0
for name in sorted(os.listdir(cdir)):
    mine = rows_of(os.path.join(cdir, name), True)
    theirs = rows_of(os.path.join(ldir, name), False)
    if mine != theirs:
        bad += 1
        print('different:', name)
sys.exit(1 if bad else 0)
)";

QString OfficeProgram() {
    // Gives the first executable program found in the list, or an empty string when none is.
    for (const char* p : {"/usr/bin/soffice", "/usr/bin/libreoffice"})
        if (QFileInfo(QString::fromLatin1(p)).isExecutable()) return QString::fromLatin1(p);
    return QString();
}

int ExportAll(CSqlRecoveryTool& engine, uint8_t format, const QString& folder) {
    CRecoveryState* st = CRecoveryState::Instance();
    int tables = 0;
    // Each table gets fresh save settings, part number and progress counter before its export
    // starts.
    for (CTableInfo& t : engine.TableList) {
        st->SaveRequested = 1;
        st->SaveFormat = format;
        st->ExportFolder = folder + "/";
        engine.CurrentTable = &t;
        engine.ExportPartNumber = 0;
        st->ProgressCounter.store(0);
        const int started = format == SaveCsv ? rows::StartCsvFile(engine, t) : StartExcelSheet(engine, t);
        // Rows are walked, and the file closed or saved, only when the start succeeded.
        if (started) rows::ReadTableRows(engine, t, rows::SaveRecords, 0);
        if (started) {
            if (format == SaveCsv)
                rows::CloseCsvFile(engine);
            else
                SaveExcelFile(engine, t);
        }
        // Every table is counted, including one whose file failed to start. The total is then
        // compared with the number of files found.
        ++tables;
    }
    st->SaveRequested = 0;
    st->SaveFormat = 0;
    return tables;
}

TEST(XlsPubsExport, SameCellsAsTheCsvExport) {
    REQUIRE_SAMPLE(path, "sql2008_pubs.mdf");
    QProcess probe;
    probe.start("/usr/bin/python3", {"-c", "import xlrd"});
    // Without python3 and xlrd the workbooks cannot be read back, so the test is skipped rather
    // than failed.
    if (!probe.waitForFinished(20000) || probe.exitCode() != 0) GTEST_SKIP() << "python3 with xlrd is not installed";

    CRecoveryState* st = CRecoveryState::Instance();
    st->MdfPath = QFileInfo(path).absoluteFilePath();
    st->IncludeDeletedRecords = 0;
    CSqlRecoveryTool engine;
    // Each of the signals below sets the GUI handshake flag as soon as it is raised.
    auto answer = [] { CRecoveryState::Instance()->SetGuiHandshake(1); };
    QObject::connect(&engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, &engine, answer, Qt::DirectConnection);
    QObject::connect(&engine, &CSqlRecoveryTool::serverion, &engine, answer, Qt::DirectConnection);
    QObject::connect(&engine, &CSqlRecoveryTool::showrecords, &engine,
                     [](QList<QString>* row) {
                         delete row;
                         CRecoveryState::Instance()->SetGuiHandshake(1);
                     },
                     Qt::DirectConnection);
    ASSERT_TRUE(engine.OpenDataFile());
    ASSERT_TRUE(engine.DetectFormatAndReadCatalog());
    ASSERT_GT(engine.TableList.Count(), 0u);
    // The column layout is computed once and is used by both exports.
    ComputeColumnLayout(engine);
    QTemporaryDir out;
    ASSERT_TRUE(QDir(out.path()).mkpath("csv") && QDir(out.path()).mkpath("xls"));
    const int tables = ExportAll(engine, SaveCsv, out.path() + "/csv");
    ASSERT_EQ(ExportAll(engine, SaveXls, out.path() + "/xls"), tables);
    // One workbook file must exist for each table.
    EXPECT_EQ(QDir(out.path() + "/xls").entryList(QDir::Files).size(), tables);

    QProcess cmp;
    cmp.start("/usr/bin/python3", {"-c", QString::fromUtf8(kCompareScript), out.path() + "/csv", out.path() + "/xls",
                                   QString::number(CXlsWorkbook::kMaxCellChars), CXlsWorkbook::kCutMark});
    ASSERT_TRUE(cmp.waitForFinished(120000));
    EXPECT_EQ(cmp.exitCode(), 0) << cmp.readAllStandardOutput().constData() << cmp.readAllStandardError().constData();
    engine.CloseDataFile();

    const QString office = OfficeProgram();
    if (office.isEmpty()) {
        std::printf("LibreOffice is not installed: the workbooks were read by xlrd only\n");
        return;
    }
    // A fresh profile inside the temporary folder keeps LibreOffice from using or changing the
    // user's own settings.
    ASSERT_TRUE(QDir(out.path()).mkpath("office") && QDir(out.path()).mkpath("profile"));
    QStringList args = {"-env:UserInstallation=file://" + out.path() + "/profile", "--headless", "--convert-to",
                        "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", out.path() + "/office"};
    for (const QString& f : QDir(out.path() + "/xls").entryList(QDir::Files)) args << out.path() + "/xls/" + f;
    QProcess conv;
    conv.start(office, args);
    ASSERT_TRUE(conv.waitForFinished(180000));
    // LibreOffice must produce one CSV file for each workbook.
    ASSERT_EQ(QDir(out.path() + "/office").entryList(QDir::Files).size(), tables)
        << conv.readAllStandardError().constData();
    QProcess cmp2;
    cmp2.start("/usr/bin/python3", {"-c", QString::fromUtf8(kOfficeCompareScript), out.path() + "/csv",
                                    out.path() + "/office", QString::number(CXlsWorkbook::kMaxCellChars),
                                    CXlsWorkbook::kCutMark});
    ASSERT_TRUE(cmp2.waitForFinished(120000));
    EXPECT_EQ(cmp2.exitCode(), 0) << cmp2.readAllStandardOutput().constData() << cmp2.readAllStandardError().constData();
}

}  // namespace
