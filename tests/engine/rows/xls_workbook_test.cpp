// The XLS export read back by an independent reader (python3-xlrd) when one
// is installed, and the file-level rules checked directly.
#include "catalog/sql_recovery_tool.h"
#include "rows/xls_workbook.h"
#include "rows/xls_writer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Dumps every cell of sheet 0 with its boldness, and the column widths.
const char* kDumpScript = R"(
import json, sys, xlrd
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
s = b.sheet_by_index(0)
rows = []
bold = []
for r in range(s.nrows):
    rows.append([s.cell_value(r, c) for c in range(s.ncols)])
    bold.append([b.font_list[b.xf_list[s.cell_xf_index(r, c)].font_index].weight >= 700 for c in range(s.ncols)])
widths = {str(c): i.width for c, i in s.colinfo_map.items()}
print(json.dumps({"sheets": b.nsheets, "rows": rows, "bold": bold, "widths": widths}))
)";

// Probes for a python3 that can import xlrd, first at the absolute path and then through PATH,
// allowing 20 seconds per probe. The lambda initialises a function-local static, so the probe runs
// once per process, and every later call returns the cached path, or an empty string when neither
// candidate succeeded.
QString XlrdPython() {
    static QString found = [] {
        for (const QString& py : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
            QProcess p;
            p.start(py, {QStringLiteral("-c"), QStringLiteral("import xlrd")});
            if (p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return py;
        }
        return QString();
    }();
    return found;
}

// Declares a local QString under the given name and skips the current test when it is empty;
// GTEST_SKIP returns from the enclosing function, so this belongs at the top of a test body,
// before anything is exported.
#define REQUIRE_XLRD(py)            \
    const QString py = XlrdPython(); \
    if (py.isEmpty()) GTEST_SKIP() << "python3 with xlrd is not installed"

// Runs the dump script with -c, so the workbook path arrives as sys.argv[1], and attaches the
// reader's stderr to a bad exit code. These checks are non-fatal, so a failed or timed-out run
// still returns; unparsable output then gives an empty object, which the callers' row-count
// assertions reject.
QJsonObject ReadBack(const QString& py, const QString& path) {
    QProcess p;
    p.start(py, {QStringLiteral("-c"), QString::fromUtf8(kDumpScript), path});
    EXPECT_TRUE(p.waitForFinished(120000));
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 0) << err.constData();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// QJsonValue::toString gives an empty string for non-string values, so a numeric cell would
// compare as "" rather than its digits.
QStringList RowTexts(const QJsonObject& dump, int row) {
    QStringList out;
    for (const QJsonValue& v : dump["rows"].toArray()[row].toArray()) out << v.toString();
    return out;
}

// Gives the columns ids 1, 2, 3 in list order through InsertColumnOrdered, naming each through the
// returned reference; the display name becomes the prefix of the exported file name, as in
// dbo.Orders_0.xls.
CTableInfo Table(const QString& name, const QStringList& columns) {
    CTableInfo t;
    t.DisplayName = name;
    uint16_t id = 1;
    for (const QString& c : columns) CSqlRecoveryTool::InsertColumnOrdered(t, id++).Name = c;
    return t;
}

// Each test exports into its own temporary directory by pointing the shared recovery-state
// singleton there, with a trailing slash because expected paths are that directory plus the file
// name; SetUp must overwrite it every time, since the singleton outlives each fixture.
class XlsExport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        CRecoveryState::Instance()->ExportFolder = dir.path() + "/";
    }
    QTemporaryDir dir;
    CSqlRecoveryTool engine;
};

TEST_F(XlsExport, HeaderRowsAndWidthsReadBack) {
    REQUIRE_XLRD(py);
    CTableInfo t = Table("dbo.Orders", {"Id", "Name", "Note"});
    // Part number 0 gives the _0 suffix in the file name checked below.
    engine.ExportPartNumber = 0;
    ASSERT_EQ(StartExcelSheet(engine, t), 1);
    const QString emoji = QString::fromUcs4(U"\U0001F600 x");
    struct Row {
        QStringList texts;
    } rows[] = {
        {{"1", "Ann", "plain"}},
        {{"2", QString::fromUtf8("Zoë Ünïcødé 日本"), emoji}},
        {{"3", "", "<&\"?,\n"}},
        {{"4"}},  // fewer texts than columns
    };
    // Record indices start at 0 and each record lands one row below the header, so index 0 becomes
    // sheet row 1; WriteExcelRow takes its values from ExportRowValues, which is why that field is
    // set before each call.
    int64_t counter = 0;
    for (const Row& r : rows) {
        engine.ExportRowValues = r.texts;
        WriteExcelRow(engine, counter++);
    }
    SaveExcelFile(engine, t);
    const QString path = dir.path() + "/dbo.Orders_0.xls";
    ASSERT_TRUE(QFile::exists(path));
    const QJsonObject d = ReadBack(py, path);
    EXPECT_EQ(d["sheets"].toInt(), 1);
    // One bold header row plus the four records; columns 0 to 2 each carry a width of 5000 in
    // xlrd's colinfo units.
    ASSERT_EQ(d["rows"].toArray().size(), 5);
    EXPECT_EQ(RowTexts(d, 0), QStringList({"Id", "Name", "Note"}));
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(d["bold"].toArray()[0].toArray()[c].toBool()) << c;
        EXPECT_FALSE(d["bold"].toArray()[1].toArray()[c].toBool()) << c;
        EXPECT_EQ(d["widths"].toObject()[QString::number(c)].toInt(), 5000) << c;
    }
    EXPECT_EQ(RowTexts(d, 1), QStringList({"1", "Ann", "plain"}));
    EXPECT_EQ(RowTexts(d, 2), QStringList({"2", QString::fromUtf8("Zoë Ünïcødé 日本"), emoji}));
    EXPECT_EQ(RowTexts(d, 3), QStringList({"3", "", "<&\"?,\n"}));
    // The record with a single text still reads back as three cells, with the two missing ones as
    // empty strings.
    EXPECT_EQ(RowTexts(d, 4), QStringList({"4", "", ""}));
}

TEST_F(XlsExport, EmptyTableGivesHeaderOnlyAndRowsRollIntoFreshSheet) {
    REQUIRE_XLRD(py);
    CTableInfo t = Table("dbo.Empty", {"A"});
    // ExportPartNumber is not set here, and the expected file name shows it starting at 0.
    StartExcelSheet(engine, t);
    SaveExcelFile(engine, t);
    QJsonObject d = ReadBack(py, dir.path() + "/dbo.Empty_0.xls");
    ASSERT_EQ(d["rows"].toArray().size(), 1);
    EXPECT_EQ(RowTexts(d, 0), QStringList({"A"}));

    // Record 5001 lands in row 1 of part 1, below a new header.
    engine.ExportPartNumber = 1;
    StartExcelSheet(engine, t);
    engine.ExportRowValues = QStringList({"r5001"});
    // Index 5000 written to part 1 appears in row 1 under that part's own header, the same row
    // index 0 took in part 0, so each part file restarts its rows after the header.
    WriteExcelRow(engine, 5000);
    SaveExcelFile(engine, t);
    d = ReadBack(py, dir.path() + "/dbo.Empty_1.xls");
    ASSERT_EQ(d["rows"].toArray().size(), 2);
    EXPECT_EQ(RowTexts(d, 1), QStringList({"r5001"}));
}

// Strings that fill several CONTINUE records, a long string split across
// them, and a cell past the format's 32767 units, which is cut and marked.
TEST_F(XlsExport, SharedStringsAcrossContinueRecordsAndCutCells) {
    REQUIRE_XLRD(py);
    CXlsWorkbook wb;
    QStringList expected;
    // 3000 distinct strings, every third ending in two Greek letters, so the shared-string table
    // mixes Latin-1-only and wider text and needs more than one record.
    for (int i = 0; i < 3000; ++i) expected << QStringLiteral("value %1 ").arg(i) + (i % 3 ? "abc" : QString::fromUtf8("ωψ"));
    QString longMixed;
    // 30000 characters with a CJK character every seventh place, long enough that this one string
    // is split across CONTINUE records.
    for (int i = 0; i < 30000; ++i) longMixed += (i % 7 == 0) ? QChar(0x4E2D) : QChar('a' + i % 26);
    expected << longMixed;
    QString surrogates;
    // 9000 copies of one non-BMP character make 18000 UTF-16 units in surrogate pairs, which the
    // read-back comparison requires to survive the split intact.
    for (int i = 0; i < 9000; ++i) surrogates += QString::fromUcs4(U"\U0001F600");
    expected << surrogates;
    for (int r = 0; r < expected.size(); ++r) ASSERT_TRUE(wb.SetCellText(0, r, 0, expected[r]));
    // 40000 units is past the 32767 limit, so this cell is stored cut and counted once; its return
    // value is not checked, yet the read-back below still finds the cell.
    const QString huge(40000, QChar('z'));
    wb.SetCellText(0, expected.size(), 0, huge);
    EXPECT_EQ(wb.CutCellCount(), 1);
    // Column 256 and row 65536 are one past the last column and row SetCellText accepts; both
    // calls fail and each adds to the dropped count, which reaches 2.
    EXPECT_FALSE(wb.SetCellText(0, 0, 256, "x"));
    EXPECT_FALSE(wb.SetCellText(0, 65536, 0, "x"));
    EXPECT_EQ(wb.DroppedCellCount(), 2);
    const QString path = dir.path() + "/many.xls";
    ASSERT_TRUE(wb.Save(path.toUtf8()));

    const QJsonObject d = ReadBack(py, path);
    const QJsonArray rows = d["rows"].toArray();
    // One row per expected string plus the row holding the cut cell.
    ASSERT_EQ(rows.size(), expected.size() + 1);
    for (int r = 0; r < expected.size(); ++r) ASSERT_EQ(rows[r].toArray()[0].toString(), expected[r]) << r;
    const QString cut = rows[expected.size()].toArray()[0].toString();
    // The cut text, mark included, fills exactly kMaxCellChars, so the mark replaces characters
    // rather than being appended past the limit.
    EXPECT_EQ(cut.size(), CXlsWorkbook::kMaxCellChars);
    EXPECT_TRUE(cut.endsWith(CXlsWorkbook::kCutMark));
}

// A workbook whose FAT outgrows the header (more than 109 FAT sectors).
TEST_F(XlsExport, LargeWorkbookUsesDifatSectors) {
    REQUIRE_XLRD(py);
    CXlsWorkbook wb;
    const QString filler(1000, QChar('q'));
    // 5001 rows of two cells, each of about 1007 characters, give roughly ten million characters
    // of distinct text.
    for (int r = 0; r < 5001; ++r)
        for (int c = 0; c < 2; ++c) wb.SetCellText(0, r, c, QStringLiteral("%1/%2 ").arg(r).arg(c) + filler);
    const QByteArray file = wb.CompoundFile();
    // A 512-byte FAT sector holds 128 four-byte entries and the header lists at most 109 FAT
    // sectors, so it maps 109 * 128 * 512 = 7,143,424 bytes; a larger file forces DIFAT sectors.
    ASSERT_GT(file.size(), 109 * 128 * 512);
    const QString path = dir.path() + "/large.xls";
    ASSERT_TRUE(wb.Save(path.toUtf8()));
    const QJsonObject d = ReadBack(py, path);
    const QJsonArray rows = d["rows"].toArray();
    ASSERT_EQ(rows.size(), 5001);
    EXPECT_EQ(rows[5000].toArray()[1].toString(), QStringLiteral("5000/1 ") + filler);
}

TEST(XlsCompoundFile, HeaderDirectoryAndPadding) {
    const QByteArray f = BuildCompoundFile("Workbook", QByteArray(100, 'x'));
    // The whole file is a multiple of the 512-byte sector size and begins with the compound-file
    // signature.
    ASSERT_EQ(f.size() % 512, 0);
    EXPECT_EQ(f.left(8), QByteArray::fromHex("D0CF11E0A1B11AE1"));
    // 4096-byte stream (8 sectors), directory in sector 8, FAT in sector 9.
    auto u32 = [&](int at) {
        // Reads a little-endian 32-bit value; header offset 48 holds the first directory sector
        // and offset 76 the first FAT sector listed in the header.
        return uint32_t(uint8_t(f[at])) | uint32_t(uint8_t(f[at + 1])) << 8 | uint32_t(uint8_t(f[at + 2])) << 16 |
               uint32_t(uint8_t(f[at + 3])) << 24;
    };
    EXPECT_EQ(u32(48), 8u);
    EXPECT_EQ(u32(76), 9u);
    // Sector n starts at byte (n + 1) * 512 because the 512-byte header comes first, so directory
    // sector 8 is at 4608 and FAT sector 9 at 5120.
    const int dir = 512 * 9;
    EXPECT_EQ(f.mid(dir, 20), QByteArray("R\0o\0o\0t\0 \0E\0n\0t\0r\0y\0", 20));
    // The second 128-byte directory entry describes the stream, and its size field sits 120 bytes
    // into the entry.
    EXPECT_EQ(u32(dir + 128 + 120), 4096u);  // padded stream size: never the mini stream
    const int fat = 512 * 10;
    EXPECT_EQ(u32(fat + 4 * 7), 0xFFFFFFFEu);  // end of the stream's chain
    EXPECT_EQ(u32(fat + 4 * 9), 0xFFFFFFFDu);  // the FAT sector itself
}

// The registry starts with fonts already present, so the default font is found at 0 instead of
// being added; the first added font comes back as 5 because BIFF8 font indices skip 4, and asking
// again returns the same record. The first added XF lands at index 16 with type and protection
// bits 0x78.
TEST(XlsFormatRegistryTest, FontIndexSkipsFourAndRecordsAreReused) {
    CXlsWorkbook wb;
    XlsFormatRegistry reg(wb);
    CXlsFont bold;
    bold.Weight = 700;
    EXPECT_EQ(reg.FindOrAddFont(CXlsFont()), 0);  // a default font
    EXPECT_EQ(reg.FindOrAddFont(bold), 5);        // fifth record: BIFF8 index 5
    EXPECT_EQ(reg.FindOrAddFont(bold), 5);
    CXlsXf xf;
    xf.FontIndex = 5;
    const int first = reg.FindOrAddXf(xf);
    EXPECT_EQ(first, 16);
    EXPECT_EQ(wb.Xfs()[first].TypeProtection, 0x78);
    EXPECT_EQ(reg.FindOrAddXf(xf), first);
}

// Path separators in the display name become underscores and a bare ".." gets an underscore in
// front, so "a/../b" gives "a_.._b" and "" gives "_"; the part number and extension follow after
// one more underscore.
TEST(XlsPartFiles, NamesAreOneSafeComponent) {
    struct Case {
        QString display;
        int part;
        QString expected;
    } cases[] = {
        {"dbo.Orders", 2, "/x/dbo.Orders_2.xls"},
        {"a/../b", 0, "/x/a_.._b_0.xls"},
        {"..", 0, "/x/_.._0.xls"},
        {"", 1, "/x/__1.xls"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportPartFilePath("/x/", c.display, c.part, ".xls"), c.expected) << c.display.toStdString();
    const QString longName(300, QChar(0xE9));  // two UTF-8 bytes each
    const QString p = ExportPartFilePath("/x/", longName, 0, ".xls");
    // 300 two-byte characters are 600 UTF-8 bytes, so the name is shortened until the component
    // after "/x/" fits in 255 bytes, still ending in the _0.xls suffix.
    EXPECT_LE(p.mid(3).toUtf8().size(), 255);
    EXPECT_TRUE(p.endsWith("_0.xls"));
}

// Save refuses an existing file, reports a non-empty error and leaves the old bytes in place; it
// also refuses a dangling symbolic link without creating the file the link points to, while a new
// path in the same directory still saves.
TEST(XlsPartFiles, SaveNeverReplacesOrFollowsLinks) {
    QTemporaryDir dir;
    CXlsWorkbook wb;
    wb.SetCellText(0, 0, 0, "x");
    const QString existing = dir.path() + "/existing.xls";
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    QString error;
    EXPECT_FALSE(wb.Save(existing.toUtf8(), &error));
    EXPECT_FALSE(error.isEmpty());
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep"));

    const QString target = dir.path() + "/target";
    const QString link = dir.path() + "/link.xls";
    ASSERT_EQ(symlink(target.toUtf8().constData(), link.toUtf8().constData()), 0);
    EXPECT_FALSE(wb.Save(link.toUtf8()));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(wb.Save((dir.path() + "/new.xls").toUtf8()));
}

}  // namespace
