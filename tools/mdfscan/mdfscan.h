#pragma once

#include <QStringList>
#include <QTextStream>

namespace mdfscan {
int Run(const QStringList& args);

// export.cpp: scan, count and export every table as CSV or HTML into folder.
int RunExport(const QString& file, const QString& format, const QString& folder, bool deleted, QTextStream& out,
              QTextStream& err);
}
