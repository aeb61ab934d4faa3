/*
 * Holds the lazily created process-wide state, the mutex-guarded handshake through which a worker
 * blocks for a GUI answer, the reset of per-database fields, and the mapping from screen DPI to a
 * scale factor.
 */
#include "recovery_state.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

CRecoveryState* CRecoveryState::Instance() {
    // Created on first use and never destroyed: threads may still read it while the process ends.
    static CRecoveryState* state = new CRecoveryState();
    return state;
}

void CRecoveryState::SetGuiHandshake(uint8_t value) {
    QMutexLocker lock(&handshakeMutex_);
    GuiHandshake.store(value);
    handshakeChanged_.wakeAll();
}

uint8_t CRecoveryState::WaitGuiHandshake() {
    QMutexLocker lock(&handshakeMutex_);
    while (GuiHandshake.load() == 0) handshakeChanged_.wait(&handshakeMutex_);
    // Exchange clears the answer while still under the lock, so the next wait blocks again until a
    // new SetGuiHandshake.
    return GuiHandshake.exchange(0);
}

uint8_t CRecoveryState::WaitGuiHandshakeFor(unsigned long ms) {
    QMutexLocker lock(&handshakeMutex_);
    QDeadlineTimer deadline{qint64(ms)};
    while (GuiHandshake.load() == 0)
        if (!handshakeChanged_.wait(&handshakeMutex_, deadline)) break;
    return GuiHandshake.exchange(0);
}

void CRecoveryState::ResetDatabaseFields() {
    IsVersion2005Plus = 0;
    CatalogLayout2005 = 0;
    CatalogLayout2000 = 0;
    IsVersion2000 = 0;
    Layout2008Plus = 0;
    Layout2012Plus = 0;
    UpgradedFrom2000 = 0;
    UserChose2005Plus = 0;
    DatabaseVersion = 0;
    CreateVersion = 0;
    Version515Layout = 0;
    TornPageRepair = 0;
    for (auto& b : TornBits) b = 0;
    HasFilestream = 0;
    FormatFamily = 0;
    for (auto& c : ObjectCounters) c = 0;
    CollationName.clear();
    VersionName.clear();
    InvalidVersion = 0;
    ScanCompleted = 0;
    CurrentTableHasClrColumn = 0;
}

// Ratios snap down to 1.25, 1.5 or 1.75 and lower ratios are kept: 120 dpi gives 1.25, 144 gives
// 1.5, 110 gives about 1.146, 240 gives 1.75.
float ScaleFactorForDpi(int dpi) {
    float f = float(dpi) / 96.0f;
    if (f >= 1.25f && f < 1.5f) return 1.25f;
    if (f >= 1.5f && f < 1.75f) return 1.5f;
    if (f >= 1.75f) return 1.75f;
    return f;
}
