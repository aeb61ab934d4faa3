// The data files of one database: the MDF the user selected and the
// secondary files (NDF) of its folder that carry the same database identity.
#pragma once

#include <QByteArray>
#include <QString>

class CSqlRecoveryTool;

// Size of the database identity value in the header record of page 0.
constexpr int kDatabaseIdentitySize = 16;

// Fills engine.DataFiles: the MDF (file id 1) first, then each secondary file
// of the MDF's folder that belongs to the same database. Every listed file is
// registered in engine.PageSource under its file id. Needs the MDF open
// (OpenDataFile); opens it when it is not.
void CollectDatabaseFiles(CSqlRecoveryTool& engine);

// Examines one candidate file and appends it to DataFiles when its file
// header record carries `identity`, a file id above 2 and an id not listed
// yet. Candidates that are not regular files, cannot be opened or have no
// file header page are skipped without a message.
void ProbeSecondaryFile(CSqlRecoveryTool& engine, const QString& path, const QString& name,
                        const QByteArray& identity);
