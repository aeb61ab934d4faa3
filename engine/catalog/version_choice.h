// The answer of the version-choice dialog, as the engine reads it.
//
// When the boot page names a pair of versions that format detection does not
// know, the user picks the server version that wrote the file from a list of
// nine entries. Each entry stands for a catalogue layout, the later-version
// structures, whether the file came from SQL Server 2000 (torn-page
// protection kept) and a representative pair of versions.
#pragma once

#include <cstdint>

struct CVersionChoice {
    int Entry;                 // 1 to 9, in list order
    int32_t CatalogLayout2005;
    int32_t CatalogLayout2000;
    int32_t Layout2008Plus;
    int32_t Layout2012Plus;
    int32_t UpgradedFrom2000;
    int32_t UserChose2005Plus;
    int32_t Version515Layout;
    int32_t TornPageRepair;
    uint16_t DatabaseVersion;
    uint16_t CreateVersion;
};

constexpr int kVersionChoiceCount = 9;

// The entry's effects; nullptr for an entry outside 1..9.
const CVersionChoice* VersionChoiceEntry(int entry);

// Writes the entry's flags and version pair into CRecoveryState; other
// fields keep their values. False (and nothing written) for an unknown entry.
bool ApplyVersionChoice(int entry);
