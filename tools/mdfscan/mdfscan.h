#pragma once

#include <QStringList>
#include <QTextStream>

class CSqlRecoveryTool;

namespace mdfscan {
int Run(const QStringList& args);

// snapshot.cpp: --resume loads the scan-result file of the selected file
// instead of scanning (true when loaded); after a scan it is written unless
// --no-snapshot is given.
bool ResumeFromSnapshot(CSqlRecoveryTool& engine, QTextStream& out);
void SaveSnapshot(CSqlRecoveryTool& engine, QTextStream& out);
}
