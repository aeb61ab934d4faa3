// Decoding of ordinary (and deleted) records into one text per column.
//
// Stored record (offsets from the record's first byte, little-endian):
//   0  1  status byte A (accepted: (A & 0x9F) = 0x10 primary, (A & 0xBF) = 0x32
//         forwarded, (A & 0xDF) = 0x1C ghost while deleted records are asked for)
//   1  1  status byte B
//   2  2  fixed-part end F; fixed columns lie at their PhysicalPosition below F
//   F  2  column count n
//   F+2   ceil(n / 8) NULL bitmap bytes, bit (ordinal - 1) set = NULL
//   then  2 variable-column count v, 2 v end offsets (bits 0-12 end from the
//         record start, bit 15 value outside the row), then the values
#pragma once

#include "column_value.h"

#include "catalog/catalog_model.h"
#include "io/page_source.h"

#include <vector>

class CSqlRecoveryTool;

namespace rows {

// The column plan of a table, made once per walk: where each column's value
// lies and which NULL-bitmap ordinal it has.
struct ColumnPlan {
    const CColumnInfo* column = nullptr;
    enum Kind : uint8_t { NotStored, Computed, Fixed, Variable } kind = NotStored;
    uint16_t position = 0;  // fixed: offset in the record; variable: 1-based index
    uint16_t ordinal = 0;   // NULL-bitmap ordinal (1-based; 0 = none)
};
struct TablePlan {
    std::vector<ColumnPlan> columns;
    bool hasVariable = false;
};

// Normalises the variable columns' PhysicalPosition in place (the catalogue
// stores the one's complement of the index) and builds the plan.
TablePlan BuildTablePlan(CTableInfo& table, bool catalog2005);
uint16_t NormalisedVariablePosition(uint16_t stored);

// Why a record gave no row.
enum class RecordResult : uint8_t { Decoded, Refused, Empty, Damaged, Stopped };

// Decodes the record at page offset `offset` of `page` for the current job:
// display texts into DisplayRowValues when no save runs, export texts into
// ExportRowValues (and the row written) in a file save. Offsets and lengths
// that point outside the page cut the value to the page and count the record
// in DamagedRecordCount; a record whose header itself does not fit is skipped.
RecordResult DecodeRecordOnPage(CSqlRecoveryTool& engine, const TablePlan& plan, const mdf::PageView& page,
                                uint16_t offset);

// The same for a record named by its file offset in the data file `fileId`.
int DecodeRecord(CSqlRecoveryTool& engine, int64_t recordOffset, CTableInfo& table, uint16_t fileId);

}  // namespace rows
