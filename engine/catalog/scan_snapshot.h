// The scan-result file: the outcome of a finished scan kept beside the
// database file (".<name>_MSSQL" in the same folder), so that a later run can
// resume instead of scanning again.
//
// Layout: a fixed header (format flags, versions, object counters and eight
// strings), then tagged records (tables, catalogue lists, engine lists), a
// check record (tag 254: CRC-32 of every byte before it) and the end record
// (tag 255 and the item total, the last four bytes of the file). Numbers are
// little-endian; a string is a 2-byte UTF-8 byte count and its bytes.
#pragma once

#include <QByteArray>
#include <QString>

class CSqlRecoveryTool;

// The scan-result file of a database file: /data/db/Sales.mdf gives
// /data/db/.Sales.mdf_MSSQL.
QString ScanSnapshotPath(const QString& mdfPath);

// True when the scan-result file of the selected MdfPath can be opened for
// reading (a regular file, not a symbolic link). Changes nothing.
bool HasScanSnapshot(CSqlRecoveryTool& engine);

// Writes the file for the selected MdfPath. The records go to a new file of
// its own in the same folder, which replaces the scan-result file only once
// it is complete; a stop, a failed write or a text too long for its count
// leaves the previous state of the folder (the temporary file is removed).
// True when a complete file is in place.
bool WriteScanSnapshot(CSqlRecoveryTool& engine);

// Loads the file of the selected MdfPath into CRecoveryState and the engine
// (whose lists must be empty). The whole file is checked while it is read;
// a file that is damaged, truncated or not complete is refused with a log
// line and leaves the engine and the state as they were. The selected file's
// own path and folder are kept; data files recorded outside its folder are
// not trusted, and the data files are then listed again from the MDF.
// True when the catalogue was loaded.
bool LoadScanSnapshot(CSqlRecoveryTool& engine);

// The reading of the file's bytes, for LoadScanSnapshot and the fuzz target.
// `verifyChecksum` false lets a fuzzer reach the record parser with mutated
// bytes. On failure `why` says where the reading stopped.
bool LoadScanSnapshotBytes(CSqlRecoveryTool& engine, const QByteArray& bytes, bool verifyChecksum,
                           QString* why = nullptr);
