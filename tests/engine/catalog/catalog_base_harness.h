// An engine wired for tests of the scan passes: every progress request is
// answered at once, so no event loop is needed, and what the engine reports
// is recorded for the assertions.
#pragma once

#include "catalog/sql_recovery_tool.h"

#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QStringList>

namespace catalog_test {

struct EngineHarness {
    CSqlRecoveryTool engine;
    QList<QPair<int, int>> progress;  // SHOW_PROGRESSBAR(type, value)
    QList<long> updates;              // UpdateRecord values
    QStringList log;                  // one entry per new line
    int terminated = 0;

    EngineHarness() {
        QObject::connect(&engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, &engine,
                         [this](int type, int value) {
                             progress.append({type, value});
                             CRecoveryState::Instance()->SetGuiHandshake(1);
                         }, Qt::DirectConnection);
        QObject::connect(&engine, &CSqlRecoveryTool::UpdateRecord, &engine,
                         [this](long n) { updates.append(n); }, Qt::DirectConnection);
        QObject::connect(&engine, &CSqlRecoveryTool::MessageBarSqlToolSignal, &engine,
                         [this](const QString& text, int newLine) {
                             if (newLine || log.isEmpty()) log.append(text);
                             else log.last() += text;
                         }, Qt::DirectConnection);
        QObject::connect(&engine, &CSqlRecoveryTool::THREAD_TERMINATED, &engine,
                         [this]() { ++terminated; }, Qt::DirectConnection);
    }
};

// Makes `path` the selected database the way the selection dialog does, with
// fresh format flags.
inline void SelectDatabase(const QString& path) {
    CRecoveryState* st = CRecoveryState::Instance();
    st->ResetDatabaseFields();
    st->StopRequested.store(0);
    st->IncludeDeletedRecords = 0;
    st->ClearGuiHandshake();
    QFileInfo fi(path);
    st->MdfPath = fi.absoluteFilePath();
    st->MdfFileName = fi.fileName();
    st->MdfFolder = fi.absolutePath() + QLatin1Char('/');
}

}  // namespace catalog_test
