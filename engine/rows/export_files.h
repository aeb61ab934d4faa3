// Export part files: CSV and HTML writers of a save into files.
//
// Each table goes into part files of at most kExportRowsPerFile records, named
// ExportFolder + the table's name + "_" + part number + extension. The name
// is one path component: "/" and NUL become "_", so no table name can leave
// the export folder, and files are created new (never followed or reused).
#pragma once

#include "catalog/catalog_model.h"

#include <QString>

class CSqlRecoveryTool;

namespace rows {

constexpr int kExportRowsPerFile = 5000;

// The table name as one safe file-name component.
QString SafeFileComponent(const QString& name);
// Full path of a part file: folder + component + "_" + part + extension.
QString ExportPartFileName(const QString& folder, const CTableInfo& table, int part, const char* extension);

// Each start returns 1 when the part was created and its head written, 0
// otherwise (logged; ExportFailed set).
int StartCsvFile(CSqlRecoveryTool& engine, const CTableInfo& table);
void CloseCsvFile(CSqlRecoveryTool& engine);
int StartHtmlFile(CSqlRecoveryTool& engine, const CTableInfo& table);
void CloseHtmlFile(CSqlRecoveryTool& engine);

// Writes ExportRowValues as one row of the open part (rolling over to a new
// part every kExportRowsPerFile records). Returns true when the row was
// written; only then does the caller count it.
bool WriteExportRow(CSqlRecoveryTool& engine);

// Text of one CSV field and one HTML cell (exposed for tests).
void AppendCsvField(QString& line, const QString& value);
QString HtmlEscaped(const QString& text);

}  // namespace rows
