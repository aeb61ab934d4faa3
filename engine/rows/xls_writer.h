// The XLS export: one workbook with one sheet per part file of a table.
//
// StartExcelSheet resets the process's workbook and writes the bold header
// row; WriteExcelRow puts one record's export texts into its sheet row;
// SaveExcelFile writes the part file (created new, never through a symbolic
// link) and reports cut or dropped cells and a failed save in the log.
#pragma once

#include <QString>

#include <cstdint>

class CSqlRecoveryTool;
class CXlsWorkbook;
struct CTableInfo;
struct CXlsFont;
struct CXlsXf;

// Finds or appends FONT and XF records of a workbook; owns nothing.
class XlsFormatRegistry {
public:
    explicit XlsFormatRegistry(CXlsWorkbook& workbook) : workbook_(workbook) {}
    // BIFF8 font index of a FONT record equal to `font` (appended when missing).
    int FindOrAddFont(const CXlsFont& font);
    // Index of an XF record equal to `xf` in the compared fields (appended
    // as a cell XF when missing).
    int FindOrAddXf(const CXlsXf& xf);

private:
    CXlsWorkbook& workbook_;
};

// The process's workbook, made on first use.
CXlsWorkbook& ExcelWorkbook();

// ExportFolder + the table's name made one safe file-name component + "_" +
// part number + extension (".xls"); the name is cut so that the component
// stays within the file system's limit.
QString ExportPartFilePath(const QString& folder, const QString& displayName, int partNumber,
                           const QString& extension);

// Always 1.
int StartExcelSheet(CSqlRecoveryTool& engine, CTableInfo& table);
// Writes ExportRowValues into sheet row (counter mod 5000) + 1, where
// counter is ProgressCounter before any rollover.
void WriteExcelRow(CSqlRecoveryTool& engine, int64_t counter);
void SaveExcelFile(CSqlRecoveryTool& engine, CTableInfo& table);
