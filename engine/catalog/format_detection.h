// Which catalogue and record layout a database file uses, decided from the
// two versions on its boot page: the version of the server that last wrote
// the file and the version that created it.
#pragma once

#include <QString>

#include <cstdint>

enum CatalogReaderKind : int { ReaderAskUser = 0, Reader2000 = 1, Reader2005 = 2 };

// One row of the decision: the reader to run and the flags it sets. A flag of
// -1 is not written (keeps the value it had).
struct CFormatDecision {
    int Reader = ReaderAskUser;
    int32_t FormatFamily = 0;
    int8_t CatalogLayout2005 = -1;
    int8_t CatalogLayout2000 = -1;
    int8_t Layout2008Plus = -1;
    int8_t Layout2012Plus = -1;
    int8_t UpgradedFrom2000 = -1;
    int8_t Version515Layout = -1;
    int8_t TornPageRepair = -1;
};

// First matching row for (database version, create version); Reader is
// ReaderAskUser when the pair is unknown.
CFormatDecision DecideFormat(uint16_t databaseVersion, uint16_t createVersion);

// Writes the decision's flags and FormatFamily into CRecoveryState.
void ApplyFormatDecision(const CFormatDecision& decision);

// Name of the server version by database version only; "None" when unknown.
QString VersionNameByDatabaseVersion(uint16_t databaseVersion);
