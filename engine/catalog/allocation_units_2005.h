// Allocation units and rowsets of the 2005+ catalogue: which rowset holds a
// table's rows, its compression, page count and allocation-map pages.
#pragma once

#include "catalog_model.h"
#include "io/byte_reader.h"

#include <cstdint>

class CSqlRecoveryTool;

// The pass over AllocationUnitPages: every in-row allocation unit becomes a
// node of AllocationUnitList with its allocation-map chain; with deleted
// records included, carved rows go to DeletedAllocationUnitList.
void ReadAllocationUnits2005(CSqlRecoveryTool& engine);
// One carved allocation-unit row (record bytes to the end of its page).
void ReadDeletedAllocationUnit2005(CSqlRecoveryTool& engine, mdf::ByteSpan record);

// The pass over RowsetPages: each heap or clustered rowset gives its table the
// rowset id, compression, GUID text and its allocation unit.
void ReadRowsets2005(CSqlRecoveryTool& engine);
// One carved rowset row; only dropped tables take it.
void ReadDeletedRowset2005(CSqlRecoveryTool& engine, mdf::ByteSpan record);

void AttachAllocationUnit(CSqlRecoveryTool& engine, uint32_t rowsetIdMid, uint16_t rowsetIdHigh, CTableInfo& table);
void AttachDeletedAllocationUnit(CSqlRecoveryTool& engine, uint32_t rowsetIdMid, uint16_t rowsetIdHigh,
                                 CTableInfo& table);

// The allocation-map chain that starts at a page: each page once, in chain
// order; ends at a null pointer, a page already visited, or a page whose file
// cannot be read. Empty when the chain is longer than the database has pages.
QList<CPageRef> ReadMapPageChain(CSqlRecoveryTool& engine, uint32_t pageNumber, uint16_t fileId);
