#pragma once

#include <QStringList>
#include <QTextStream>

class CSqlRecoveryTool;

namespace mdfscan {
int Run(const QStringList& args);

// catalog.cpp: lays out the columns, then prints every table with its page
// count and columns, and the object counters; 0.
int PrintCatalog(CSqlRecoveryTool& engine, QTextStream& out);
}
