// The scan-result file reader over arbitrary bytes: a damaged or hostile
// file must be refused or loaded, never crash, hang or read outside the file.
// The check value is not verified here, so mutated bytes reach the records.
#include "catalog/scan_snapshot.h"
#include "catalog/sql_recovery_tool.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CRecoveryState* st = CRecoveryState::Instance();
    st->StopRequested.store(0);
    CSqlRecoveryTool engine;
    QObject::connect(&engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, &engine,
                     [](int, int) { CRecoveryState::Instance()->SetGuiHandshake(1); }, Qt::DirectConnection);
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    LoadScanSnapshotBytes(engine, bytes, size > 0 && (data[0] & 0x80) != 0);
    return 0;
}
