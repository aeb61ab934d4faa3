// Sparse-column and compressed records of any bytes, laid out within a page:
// every column id of the sparse vector is looked up and every compressed
// value rebuilt with an anchor and a dictionary taken from the input.
#include "rows/compressed_record.h"
#include "rows/sparse_record.h"

#include <QStringList>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The record sits at the end of a page-sized buffer, so a record that
    // claims more than it holds runs into the page's end.
    const size_t n = std::min<size_t>(size - 1, 8192);
    std::vector<uint8_t> page(8192, 0);
    const size_t at = 8192 - n;
    std::memcpy(page.data() + at, data + 1, n);
    const mdf::ByteSpan rec(page.data() + at, n);

    CSparseRecordLayout sparse;
    if (ParseSparseRecordLayout(rec, sparse)) {
        for (uint16_t id = 0; id < 64; ++id) {
            CVariableEntry e;
            if (FindSparseValue(rec, sparse, id, e) && (e.Start > n || e.Length > n - e.Start)) __builtin_trap();
        }
        for (const CVariableEntry& e : sparse.Entries)
            if (e.Length && (e.Start > n || e.Length > n - e.Start)) __builtin_trap();
    }

    CCompressedRecordLayout comp;
    if (ParseCompressedRecordLayout(rec, comp)) {
        const QByteArray anchor(reinterpret_cast<const char*>(data + 1), int(std::min<size_t>(n, data[0])));
        const QStringList dictionary = {QStringLiteral("003065066"), QStringLiteral("255255")};
        for (const CCompressedColumn& c : comp.Columns) {
            if (c.Length && (c.Start > n || c.Length > n - c.Start)) __builtin_trap();
            (void)PageCompressedValue(rec, c, anchor, dictionary);
        }
    }
    return 0;
}
