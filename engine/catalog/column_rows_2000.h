// Column rows of the 7.0/2000 layout (syscolumns, system object 3).
#pragma once

#include "catalog_model.h"
#include "io/byte_reader.h"

#include <QString>

#include <cstdint>

class CSqlRecoveryTool;

// The column pass: every live column row into the column list of its table,
// deleted rows into dropped tables (when deleted records are wanted), then the
// index rows and the removal of duplicate tables and columns.
void ReadColumns2000(CSqlRecoveryTool& engine);

// A deleted column row at `recordOffset` of a page of file `fileId`; added
// only to a dropped table (Kind 1) with the row's object id.
void AddDeletedColumn2000(CSqlRecoveryTool& engine, mdf::ByteSpan page, int recordOffset, uint16_t fileId);

// The type text of a 2000 column: type name, length or precision and scale,
// IDENTITY(seed ,increment ) when both texts are known, then " ,NULL" or
// " ,NOT NULL".
QString ColumnTypeText2000(uint8_t systemTypeId, uint8_t statusLow, const QString& identitySeed,
                           const QString& identityIncrement, uint8_t precision, uint8_t scale,
                           uint16_t maxInRowLength, uint16_t maxLength, uint8_t isRowGuidCol);
