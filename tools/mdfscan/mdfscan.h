#pragma once

#include <QStringList>
#include <QTextStream>

class CSqlRecoveryTool;

namespace mdfscan {
int Run(const QStringList& args);

// export.cpp: scan, count and export every table as CSV or HTML into folder.
int RunExport(const QString& file, const QString& format, const QString& folder, bool deleted, QTextStream& out,
              QTextStream& err);
// The same on an engine whose catalogue is read.
int ExportTables(CSqlRecoveryTool& engine, const QString& format, const QString& folder, bool deleted,
                 QTextStream& out, QTextStream& err);
}
