// Gathering a large value (text, ntext, image, (max) types) from its
// large-value records, page by page through the engine's page source.
#pragma once

#include "io/byte_reader.h"

#include <QByteArray>

#include <cstdint>

class CSqlRecoveryTool;

namespace rows {

// A page reference inside a large-value pointer:
//   0 4 page number, 4 2 file id, 6 2 slot number
struct LobRef {
    uint32_t page = 0;
    uint16_t fileId = 0;
    uint16_t slot = 0;
};
inline LobRef LobRefAt(mdf::ByteSpan s, size_t off) {
    return LobRef{s.u32(off), s.u16(off + 4), s.u16(off + 6)};
}

// Appends the data of the large-value tree rooted at `ref` to `out`.
// Returns false when the tree's root is a NULL large-value record.
// The walk keeps a visited set (damaged trees loop) and stops after a bounded
// number of records and bytes; references to unknown files or missing slots
// add nothing.
bool CollectLobBytes(CSqlRecoveryTool& engine, const LobRef& ref, QByteArray& out);

// The page references of a large-value pointer of L bytes, by its first-reference
// position and the pointer bytes counted from there (12 bytes per further reference).
// Appends each reference's data; returns false when any root was a NULL record.
bool CollectPointerBytes(CSqlRecoveryTool& engine, mdf::ByteSpan pointer, size_t firstRef, int64_t remaining,
                         QByteArray& out);

}  // namespace rows
