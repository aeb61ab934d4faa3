// Where each column of a 2005+ table lies in a stored record, from the
// rowset-column rows (and, before the 2008 layout, the column-position rows).
#pragma once

#include "io/byte_reader.h"

class CSqlRecoveryTool;

// The pass over RowsetColumnPages. With the 2008+ layout each row gives its
// column the offset in the record, null bit, bit index and layout ordinal;
// before it only the ordinal within the rowset. Empties the list when done.
void ReadRowsetColumns2005(CSqlRecoveryTool& engine);
// The pass over ColumnPositionPages (layouts before 2008): the position of
// each column named by rowset ordinal. Empties the list when done.
void ReadColumnPositions2005(CSqlRecoveryTool& engine);

// One carved row of either kind; only dropped tables take them.
void ParseRowsetColumnRow(CSqlRecoveryTool& engine, mdf::ByteSpan record);
void ParseColumnPositionRow(CSqlRecoveryTool& engine, mdf::ByteSpan record);
