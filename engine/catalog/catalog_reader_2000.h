// Readers of the SQL Server 7.0/2000 system tables: object rows (sysobjects,
// object 1), column rows (syscolumns, object 3) and index rows (sysindexes,
// object 2). Every page comes from the engine's page source, so each record
// is read inside its 8192-byte page and nothing outside it.
#pragma once

#include "catalog_model.h"
#include "io/byte_reader.h"
#include "io/page_source.h"

#include <QString>

#include <cstdint>
#include <vector>

class CSqlRecoveryTool;

namespace catalog2000 {

// Type codes of object rows: two ASCII characters, the first in the low byte.
constexpr uint16_t TypeCode(char a, char b) { return uint16_t(uint8_t(a) | (uint8_t(b) << 8)); }

// Ghost rows: status byte A with bit 5 (variable columns present) cleared is 0x1C.
inline bool IsGhostStatus(uint8_t statusA) { return (statusA & ~0x20) == 0x1C; }

// One page of a system object, prepared for reading its rows: the page bytes
// (all zeros when the file is missing) and its slot array in slot order.
struct SystemPage {
    mdf::PageView view;
    std::vector<uint16_t> slots;
    bool opened = false;
    mdf::ByteSpan bytes() const { return view.bytes(); }
    // The record of one slot, up to the end of the page; empty when the slot
    // points into the header or beyond the page.
    mdf::ByteSpan record(uint16_t slotOffset) const;
};

// Opens the page's data file when needed, reads the page and copies its torn
// bits into the process-wide state (the page source has already repaired it).
SystemPage PrepareSystemPage(CSqlRecoveryTool& engine, const CPageRef& ref);

// The name of an object row: UTF-16LE from record offset 50 (or 52 when the
// high four bits of byte 42 are set) to the end offset stored just before it.
// False when the end offset lies before the start or beyond the record span.
bool ReadObjectRowName(mdf::ByteSpan record, QString& name);

// Deleted object row at `recordOffset` of a page: a user table that is not in
// TableList yet becomes a dropped table.
void AddDroppedTable2000(CSqlRecoveryTool& engine, mdf::ByteSpan page, int recordOffset);

}  // namespace catalog2000
