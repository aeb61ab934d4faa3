// Decimal identity values read straight from a data file.
#pragma once

#include "catalog_model.h"

#include <QString>

#include <cstdint>

class CSqlRecoveryTool;

// The text of the n-byte stored decimal value (sign byte first) at a file
// offset of the data file with this id, with the precision and scale of the
// table's CurrentColumn. Empty when n is 0 or the file is unknown or cannot
// be opened; bytes beyond the end of the file read as 0.
QString ReadDecimalFromFile(CSqlRecoveryTool& engine, uint8_t n, const CTableInfo& table, int64_t offset,
                            uint16_t fileId);
