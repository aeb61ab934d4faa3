// Names of SQL Server collations by their 32-bit collation id.
//
// The id is stored once on the boot page (the database default) and once in
// the column row of every character column. Windows collations follow one bit
// layout; the "SQL_" collations are a fixed list matched as whole ids.
//
//   bits 0-10   locale family number
//   bit  11     set only in the id of Macedonian_FYROM_90_BIN2
//   bits 12-16  comparison style (case, accent, kana, width; 16 = binary)
//   bits 17-23  version: 0 plain names, 1 "_90", 2 "_100"
//   bits 24-31  SQL sort order: 0 for every Windows collation
#pragma once

#include <QString>

#include <cstdint>

// The collation's name; "Latin1_General_CI_AS" for an id that no collation
// has. Reads no state and may be called from any thread.
QString CollationNameById(uint32_t collationId);

// Number of ids the table knows (for tests of its completeness).
int KnownCollationCount();
