/*
 * Drives the XLS export through the one workbook held by the recovery state. StartExcelSheet
 * resets it to one sheet and writes a bold header row, WriteExcelRow fills the following rows from
 * the engine's export values, and SaveExcelFile writes the part file, logs, then closes the
 * workbook. XlsFormatRegistry reuses or appends FONT and XF records, so equal formats share one
 * index.
 */
#include "xls_writer.h"

#include "catalog/sql_recovery_tool.h"
#include "xls_workbook.h"

namespace {

// Rows per part file; WriteExcelRow's target row wraps every 5000 records.
constexpr int kExportRowsPerFile = 5000;
constexpr uint16_t kColumnWidth = 5000;
// NAME_MAX of the usual Linux file systems, in bytes.
constexpr int kMaxNameBytes = 255;

// The default font with weight 700. New's four defaults keep weight 400, so this font is appended
// at list position 4 and returned as index 5.
CXlsFont HeaderFont() {
    CXlsFont f;
    f.Name = QStringLiteral("Arial");
    f.Height = 200;
    f.Options = 0;
    f.ColourIndex = 0x7FFF;
    f.Weight = 700;
    f.Escapement = 0;
    f.Underline = 0;
    f.Family = 0;
    f.CharacterSet = 0;
    return f;
}

// One path component: no "/" or NUL, never "." or "..", never empty.
QString SafeComponent(QString name) {
    // Examples: "a/b" becomes "a_b", "" becomes "_", and ".." becomes "_..".
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.remove(QChar(0));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) name.prepend(QLatin1Char('_'));
    return name;
}

}  // namespace

// Linear search by operator==. From list position 4 onwards one is added, because BIFF8 has no
// font index 4; the fifth font is index 5.
int XlsFormatRegistry::FindOrAddFont(const CXlsFont& font) {
    QList<CXlsFont>& fonts = workbook_.Fonts();
    int i = 0;
    for (; i < fonts.size(); ++i)
        if (fonts[i] == font) break;
    if (i == fonts.size()) fonts.append(font);
    return i < 4 ? i : i + 1;
}

// TypeProtection and UsedAttributes are not compared, so an existing record that differs only in
// them is returned as it stands.
int XlsFormatRegistry::FindOrAddXf(const CXlsXf& xf) {
    QList<CXlsXf>& xfs = workbook_.Xfs();
    for (int i = 0; i < xfs.size(); ++i) {
        const CXlsXf& r = xfs[i];
        if (r.FontIndex == xf.FontIndex && r.FormatIndex == xf.FormatIndex && r.Alignment == xf.Alignment &&
            r.Rotation == xf.Rotation && r.TextProperties == xf.TextProperties && r.BorderLines == xf.BorderLines &&
            r.BorderColours == xf.BorderColours && r.PatternColours == xf.PatternColours)
            return i;
    }
    CXlsXf added;
    added.FontIndex = xf.FontIndex;
    added.FormatIndex = xf.FormatIndex;
    added.Alignment = xf.Alignment;
    added.Rotation = xf.Rotation;
    added.TextProperties = xf.TextProperties;
    added.BorderLines = xf.BorderLines;
    added.BorderColours = xf.BorderColours;
    added.PatternColours = xf.PatternColours;
    // A newly added record gets these fixed values whatever `xf` carried in those two fields.
    added.TypeProtection = 0x78;  // a cell XF
    added.UsedAttributes = 0xF8;
    xfs.append(added);
    return xfs.size() - 1;
}

// Created on the first call and kept in the recovery state for later calls.
CXlsWorkbook& ExcelWorkbook() {
    CRecoveryState* st = CRecoveryState::Instance();
    if (!st->ExcelWorkbook) st->ExcelWorkbook = new CXlsWorkbook();
    return *st->ExcelWorkbook;
}

QString ExportPartFilePath(const QString& folder, const QString& displayName, int partNumber,
                           const QString& extension) {
    // For example "_3" + ".xls" gives "_3.xls".
    const QString suffix = QStringLiteral("_%1").arg(partNumber) + extension;
    QString name = SafeComponent(displayName);
    // Room is counted in UTF-8 bytes; a 7-byte suffix like "_12.xls" leaves 248 bytes.
    const int room = kMaxNameBytes - suffix.toUtf8().size();
    // Chops one unit at a time; a high surrogate left at the end is dropped too, so no half pair
    // remains. The name can end up empty.
    while (!name.isEmpty() && name.toUtf8().size() > room) {
        name.chop(1);
        if (!name.isEmpty() && name.at(name.size() - 1).isHighSurrogate()) name.chop(1);
    }
    // The folder is joined as it is, so it must already end with a separator.
    return folder + name + suffix;
}

int StartExcelSheet(CSqlRecoveryTool& engine, CTableInfo& table) {
    CXlsWorkbook& wb = ExcelWorkbook();
    // Discards the previous workbook's cells and records before this table starts.
    wb.New(1);
    XlsFormatRegistry registry(wb);
    const int font = registry.FindOrAddFont(HeaderFont());
    int headerXf = -1;
    int c = 0;
    for (const CColumnInfo& col : table.Columns) {
        wb.SetColumnWidth(0, c, kColumnWidth);
        wb.SetCellText(0, 0, c, col.Name);
        // The header XF is found or added once, at the first column. A table without columns adds
        // the font but no XF and no cells.
        if (headerXf < 0) {
            CXlsXf xf;
            xf.FontIndex = static_cast<uint16_t>(font);
            xf.FormatIndex = 0;
            xf.Alignment = 0x20;
            xf.Rotation = 0;
            xf.TextProperties = 0;
            xf.BorderLines = 0;
            xf.BorderColours = 0;
            xf.PatternColours = 0x20C0;
            headerXf = registry.FindOrAddXf(xf);
        }
        wb.SetCellXf(0, 0, c, static_cast<uint16_t>(headerXf));
        ++c;
    }
    (void)engine;
    return 1;
}

void WriteExcelRow(CSqlRecoveryTool& engine, int64_t counter) {
    CXlsWorkbook& wb = ExcelWorkbook();
    // Row 0 is the header: counter 0 writes row 1, 4999 writes row 5000, and 5000 wraps back to
    // row 1.
    const int row = static_cast<int>(counter % kExportRowsPerFile) + 1;
    // Columns from 256 on are dropped and counted by SetCellText, which SaveExcelFile reports.
    for (int c = 0; c < engine.ExportRowValues.size(); ++c) wb.SetCellText(0, row, c, engine.ExportRowValues[c]);
}

void SaveExcelFile(CSqlRecoveryTool& engine, CTableInfo& table) {
    CXlsWorkbook& wb = ExcelWorkbook();
    const QString path = ExportPartFilePath(CRecoveryState::Instance()->ExportFolder, table.DisplayName,
                                            engine.ExportPartNumber, QStringLiteral(".xls"));
    QString error;
    if (!wb.Save(path.toUtf8(), &error)) {
        engine.Log(QStringLiteral("Cannot write %1: %2").arg(path, error));
        engine.ExportFailed = 1;  // the save must not end with "Save Complete"
    }
    // The counts are read before Close, which resets them.
    if (wb.CutCellCount() > 0)
        engine.Log(QStringLiteral("%1: %2 values longer than %3 characters were cut in %4")
                       .arg(table.DisplayName)
                       .arg(wb.CutCellCount())
                       .arg(CXlsWorkbook::kMaxCellChars)
                       .arg(path));
    if (wb.DroppedCellCount() > 0)
        engine.Log(QStringLiteral("%1: %2 values beyond column %3 were left out of %4")
                       .arg(table.DisplayName)
                       .arg(wb.DroppedCellCount())
                       .arg(CXlsWorkbook::kMaxColumns)
                       .arg(path));
    // Empties the workbook after each part; the next StartExcelSheet calls New again.
    wb.Close();
}
