#pragma once

#include <QStringList>
#include <QTextStream>

namespace mdfscan {
int Run(const QStringList& args);

// pages.cpp (--pages): data files, pages per system list, schemas and roles.
int PagesReport(const QString& file, QTextStream& out, QTextStream& err);
}
