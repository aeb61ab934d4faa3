#include "carving.h"

#include "io/page_layout.h"
#include "sql_recovery_tool.h"

namespace {

uint8_t StatusA(uint32_t header) { return uint8_t(header); }
uint16_t FixedEnd(uint32_t header) { return uint16_t(header >> 16); }

// A forwarded record with NULL bitmap and variable columns, or a primary
// record with a NULL bitmap: the shapes a live record of a table takes.
bool IsAcceptableLive(uint32_t header) {
    uint8_t a = StatusA(header);
    return (a & 0xBF) == 0x32 || (a & 0x9F) == 0x10;
}

uint32_t WithStatus(uint32_t pattern, uint8_t statusA) { return (pattern & 0xFFFFFF00u) | statusA; }

template <class Slots>
void Carve(CSqlRecoveryTool& engine, mdf::ByteSpan page, const Slots& slots) {
    using mdf::kPageHeaderSize;
    using mdf::kPageSize;
    const size_t pageEnd = page.size() < size_t(kPageSize) ? page.size() : size_t(kPageSize);

    uint32_t pattern = 0;
    uint16_t referenceColumns = 0;
    if (slots.empty()) {
        pattern = uint32_t(engine.RecordHeaderPattern);
        if (pattern == 0) pattern = page.u32(kPageHeaderSize);
    } else {
        uint32_t first = page.u32(slots[0]);
        referenceColumns = page.u16(size_t(slots[0]) + FixedEnd(first));
        if (IsAcceptableLive(first)) {
            pattern = first;
        } else if (slots.size() > 1) {
            uint32_t second = page.u32(slots[1]);
            pattern = (IsAcceptableLive(second) || StatusA(second) == 0x3C) ? second : page.u32(kPageHeaderSize);
        }
    }
    engine.RecordHeaderPattern = int32_t(pattern);

    const uint32_t ghostWithVar = WithStatus(pattern, 0x3C);
    const uint32_t ghost = WithStatus(pattern, 0x1C);
    const uint32_t liveWithVar = WithStatus(pattern, 0x30);
    const uint32_t live = WithStatus(pattern, 0x10);
    // Every candidate shares the pattern's F, so a header whose fixed part
    // and column count would run past the page end cannot be a record here.
    const size_t reach = size_t(FixedEnd(pattern)) + 2;
    for (size_t g = kPageHeaderSize; g + 4 <= pageEnd && g + reach <= pageEnd;) {
        uint32_t o = page.u32(g);
        if (o == ghostWithVar || o == ghost) {
            engine.DeletedRecordOffsets.append(int16_t(g));
            g += 4;
        } else if ((o == liveWithVar || o == live) && page.u16(g + FixedEnd(o)) == referenceColumns) {
            bool hasSlot = false;
            for (auto s : slots)
                if (s == g) hasSlot = true;
            if (!hasSlot) engine.DeletedRecordOffsets.append(int16_t(g));
            g += 4;
        } else {
            g += 1;
        }
    }
}

}  // namespace

void FindDeletedRecords(CSqlRecoveryTool& engine, mdf::ByteSpan page, const QList<uint16_t>& slots,
                        int64_t /*pageOffset*/) {
    Carve(engine, page, slots);
}

void FindDeletedRecords(CSqlRecoveryTool& engine, const mdf::PageView& page, const std::vector<uint16_t>& slots,
                        int64_t /*pageOffset*/) {
    Carve(engine, page.bytes(), slots);
}
