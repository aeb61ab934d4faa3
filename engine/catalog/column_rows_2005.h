// Column rows of the 2005+ catalogue (system object 41): the columns of
// tables with their type texts, identity values and bindings, the columns of
// views and the parameters of functions and procedures.
#pragma once

#include "catalog_model.h"
#include "io/byte_reader.h"

#include <QString>

#include <cstdint>

class CSqlRecoveryTool;

// The column pass, followed by the allocation units, the rowsets, the
// rowset columns (and column positions before the 2008 layout) and the
// removal of duplicate tables and columns. Empties ColumnRowPages.
void ReadColumns2005(CSqlRecoveryTool& engine);

// One carved column row: `record` holds its bytes to the end of its page,
// `fileOffset` is the record's byte offset in the file with id `fileId`.
void ReadDeletedColumnRow2005(CSqlRecoveryTool& engine, mdf::ByteSpan record, int64_t fileOffset, uint16_t fileId);

// The type text of a column as the tree and the scripts show it, e.g.
// "int IDENTITY(1 ,1 ) ,NOT NULL" or "nvarchar(50) ,NULL".
QString ColumnTypeText2005(const CColumnInfo& column);
