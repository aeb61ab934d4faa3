// The ordinary record decoder on an arbitrary page: every slot of the page is
// decoded for display and for export against a table with a column of every
// type the decoder knows (and one it does not), at fixed and variable places.
#include "rows/record_decoder.h"

#include "catalog/sql_recovery_tool.h"

#include <cstring>
#include <memory>

namespace {

void AddColumn(CTableInfo& t, uint8_t type, uint16_t maxLength, uint16_t position, uint16_t id, uint8_t scale = 0) {
    CColumnInfo& c = CSqlRecoveryTool::InsertColumnOrdered(t, id);
    c.Name = QStringLiteral("c%1").arg(id);
    c.SystemTypeId = type;
    c.MaxLength = maxLength;
    c.PhysicalPosition = position;
    c.ColumnId = id;
    c.RowsetOrdinal = id;
    c.Precision = 18;
    c.Scale = scale;
    c.BitIndex = uint8_t(id % 8);
    c.CollationId = id % 2 ? 872468488u : 0x0000D024u;
}

CTableInfo MakeTable() {
    CTableInfo t;
    t.DisplayName = QStringLiteral("dbo.fuzz");
    struct Fixed {
        uint8_t type;
        uint16_t len;
        uint8_t scale;
    };
    const Fixed fixed[] = {{56, 4, 0},  {104, 1, 0}, {60, 8, 0},  {61, 8, 0},   {36, 16, 0}, {106, 9, 2}, {59, 4, 0},
                           {62, 8, 0},  {40, 3, 0},  {41, 5, 7},  {42, 8, 7},   {43, 10, 7}, {58, 4, 0},  {48, 1, 0},
                           {52, 2, 0},  {127, 8, 0}, {173, 4, 0}, {175, 10, 0}, {239, 10, 0}, {189, 8, 0}, {122, 4, 0}};
    uint16_t pos = 4, id = 1;
    for (const Fixed& f : fixed) {
        AddColumn(t, f.type, f.len, pos, id++, f.scale);
        pos = uint16_t(pos + f.len);
    }
    const uint8_t variable[] = {167, 231, 35, 99, 34, 165, 241, 98, 240, 200};
    uint16_t index = 1;
    for (uint8_t type : variable) AddColumn(t, type, type == 167 ? 20 : 0xFFFF, uint16_t(~index++), id++);
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CSqlRecoveryTool* engine = new CSqlRecoveryTool;
    static CTableInfo table = MakeTable();
    CRecoveryState* st = CRecoveryState::Instance();
    st->CatalogLayout2005 = 1;
    st->IncludeDeletedRecords = 1;
    st->SaveFormat = SaveCsv;  // no part file is open: export rows are decoded, not written
    std::shared_ptr<uint8_t> bytes(new uint8_t[mdf::kPageSize](), std::default_delete<uint8_t[]>());
    std::memcpy(bytes.get(), data, size < size_t(mdf::kPageSize) ? size : size_t(mdf::kPageSize));
    mdf::PageView page{mdf::PageData(bytes)};
    engine->CurrentTable = &table;
    rows::TablePlan plan = rows::BuildTablePlan(table, true);
    for (uint16_t off : page.slots()) {
        st->SaveRequested = 0;
        rows::DecodeRecordOnPage(*engine, plan, page, off);
        st->SaveRequested = 1;
        rows::DecodeRecordOnPage(*engine, plan, page, off);
    }
    st->SaveRequested = 0;
    st->SaveFormat = 0;
    return 0;
}
