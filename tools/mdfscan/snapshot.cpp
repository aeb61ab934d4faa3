// The scan-result file from the command line: --resume loads it instead of
// scanning, and every scan writes it unless --no-snapshot is given.
#include "mdfscan.h"

#include "catalog/scan_snapshot.h"
#include "catalog/sql_recovery_tool.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace mdfscan {

bool ResumeFromSnapshot(CSqlRecoveryTool& engine, QTextStream& out) {
    CRecoveryState* st = CRecoveryState::Instance();
    // The path is derived from MdfPath, so the data file's path must already be in the shared
    // state.
    const QString path = ScanSnapshotPath(st->MdfPath);
    // Returning false tells the caller to run the normal scan.
    if (!HasScanSnapshot(engine)) {
        out << "no scan-result file " << path << "; scanning\n";
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // A refused file also returns false, so the caller scans exactly as when no file exists.
    const bool loaded = LoadScanSnapshot(engine);
    out << (loaded ? "resumed from " : "scan-result file refused, scanning: ") << path << " ("
        << QFileInfo(path).size() << " bytes): " << timer.elapsed() << " ms\n";
    return loaded;
}

void SaveSnapshot(CSqlRecoveryTool& engine, QTextStream& out) {
    QElapsedTimer timer;
    timer.start();
    const bool written = WriteScanSnapshot(engine);
    // The path and its size are read after the write, so the size printed is that of the file just
    // written.
    const QString path = ScanSnapshotPath(CRecoveryState::Instance()->MdfPath);
    if (written)
        out << "scan-result file " << path << " (" << QFileInfo(path).size() << " bytes): " << timer.elapsed()
            << " ms\n";
    else
        out << "scan-result file not written: " << path << "\n";
}

}  // namespace mdfscan
