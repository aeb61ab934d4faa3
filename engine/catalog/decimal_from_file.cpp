/*
 * Reads n raw bytes at a data-file offset through the engine's page source and renders them as
 * decimal text, using the current column's precision and scale, or 0 and 0 when no column is set.
 */
#include "decimal_from_file.h"

#include "sql_recovery_tool.h"

#include "values/decimal_digits.h"

#include <vector>

QString ReadDecimalFromFile(CSqlRecoveryTool& engine, uint8_t n, const CTableInfo& table, int64_t offset,
                            uint16_t fileId) {
    if (n == 0 || offset < 0) return QString();
    if (engine.PathOfFileId(fileId).isEmpty() || !engine.EnsureFileOpen(fileId)) return QString();
    // The buffer is zero-filled with two spare bytes, so bytes the read leaves unfilled stay 0.
    std::vector<uint8_t> buf(size_t(n) + 2, 0);
    // The page source repairs torn sectors as the page enters its cache.
    engine.PageSource.read(fileId, offset, buf.data(), n);
    const CColumnInfo* c = table.CurrentColumn;
    return mdf::DecimalMantissaToText(buf.data(), n, c ? c->Precision : 0, c ? c->Scale : 0);
}
