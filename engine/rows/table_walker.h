// The table walker: from a table's IAM pages to its data pages and records.
//
// IAM page records (the 16-bit value at record byte 2 tells them apart):
//   header (94): 40 4 start page of the covered interval, 44 2 its file id,
//                46 8 x 6 single-page slots (page number 4, file id 2; 0 = empty)
//   bitmap (any other): 7988 bytes from record byte 4, bit e = extent e of
//                the interval (8 pages from start page + 8 e)
//
// Every page is walked at most once per table, so no record is counted or
// exported twice even when IAM pages or extents overlap in a damaged file.
#pragma once

#include "catalog/catalog_model.h"

#include <cstdint>

class CSqlRecoveryTool;

namespace rows {

enum RecordsPassMode : int32_t { CountRecords = 1, PreviewRecords = 2, SaveRecords = 3 };

void ReadTableRows2000(CSqlRecoveryTool& engine, CTableInfo& table, int pass, uint8_t deletedRecordsFlag);
void ReadTableRows2005(CSqlRecoveryTool& engine, CTableInfo& table, int pass, uint8_t deletedRecordsFlag);

// Walks by the database's FormatFamily (1 or 2); other values walk nothing.
void ReadTableRows(CSqlRecoveryTool& engine, CTableInfo& table, int pass, uint8_t deletedRecordsFlag);

}  // namespace rows
