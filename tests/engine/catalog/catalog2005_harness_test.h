// Shared by the 2005+ catalogue tests: an engine whose waits are answered at
// once, and page lists filled from a sample file's page headers (the way the
// first page pass sorts them), so the readers can run without the page pass.
#pragma once

#include "catalog/sql_recovery_tool.h"

#include <QString>

#include <memory>
#include <ostream>

// Lets gtest messages and failures show Qt texts.
inline std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace catalog2005_test {

struct SampleFormat {
    uint16_t version = 0;
    uint16_t createVersion = 0;
    bool layout2008 = false;
    bool layout2012 = false;
    bool tornRepair = false;
};

// The format flags of a sample as format detection sets them for its pair of versions.
SampleFormat FormatOf(const QString& fileName);

// Resets the process-wide state and sets the format flags.
void SetFormat(const SampleFormat& f);

// A new engine with every waiting signal answered at once.
std::unique_ptr<CSqlRecoveryTool> NewEngine();

// Opens the file as file id 1 and fills the engine's system page lists.
bool LoadPageLists(CSqlRecoveryTool& engine, const QString& path);

// The object pass and the column pass on a loaded engine; the object result.
int ReadCatalogueFromLists(CSqlRecoveryTool& engine);

const CTableInfo* FindTable(const CSqlRecoveryTool& engine, const QString& displayName);

}  // namespace catalog2005_test
