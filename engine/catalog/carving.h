// Deleted-record carving: finds, by their bytes alone, the records of one
// data page that were deleted — ghosts still marked as such, and records
// whose slot was removed while their bytes stayed on the page.
#pragma once

#include "io/byte_reader.h"
#include "io/page_source.h"

#include <QList>

#include <cstdint>
#include <vector>

class CSqlRecoveryTool;

// Learns the record-header shape from the page's live records (or keeps the
// one learnt on an earlier page when the page has no slots), then appends to
// engine.DeletedRecordOffsets, in ascending order, the page offset of every
// header of that shape that is a ghost, or that looks live with the column
// count of slot 0's record but has no slot. Updates engine.RecordHeaderPattern.
// Does not empty DeletedRecordOffsets. Every byte read lies inside `page`.
// `pageOffset` is the page's byte offset in its file (the page's identity for
// the caller; the bytes come from `page`).
void FindDeletedRecords(CSqlRecoveryTool& engine, mdf::ByteSpan page, const QList<uint16_t>& slots,
                        int64_t pageOffset);
void FindDeletedRecords(CSqlRecoveryTool& engine, const mdf::PageView& page, const std::vector<uint16_t>& slots,
                        int64_t pageOffset);
