// Page layout of SQL Server data files, as far as the engine relies on it.
//
// Every data file is a sequence of 8192-byte pages; page p starts at byte
// p * 8192. The 96-byte header is followed by the record area; the slot array
// grows downwards from the end of the page. All numbers are little-endian.
//
//   offset width  field (page-dump label)
//   0      1      m_headerVersion (1)
//   1      1      m_type (1 data, 2 index, 3 text mix, 4 text tree, 8 GAM,
//                 9 SGAM, 10 IAM, 11 PFS, 13 boot, 15 file header); in 2005+
//                 files bit 0x40 is ignored when testing for a data page
//   2      1      m_typeFlagBits
//   3      1      m_level
//   4      2      m_flagBits: 0x0100 torn bits present, 0x0200 checksum present
//   6      2      m_indexId
//   8      4      m_prevPage (page id), 12 2 prev file id
//   16     4      m_pminlen(16..17)  m_slotCnt is at 22
//   22     2      m_slotCnt
//   24     4      m_objId (2000) / allocation-unit id low part (2005+)
//   28     2      m_freeCnt
//   30     2      m_freeData
//   32     4      m_pageId (page number), 36 2 file id
//   38     2      m_reservedCnt
//   40     6      m_lsn ...
//   60     4      m_tornBits (torn bits or checksum, see m_flagBits)
//   96     -      first record
#pragma once

#include <cstdint>

namespace mdf {

constexpr int kPageSize = 8192;
constexpr int kPageHeaderSize = 96;
constexpr int kSectorSize = 512;
constexpr int kSectorsPerPage = kPageSize / kSectorSize;

constexpr int kOffHeaderVersion = 0;
constexpr int kOffPageType = 1;
constexpr int kOffTypeFlagBits = 2;
constexpr int kOffLevel = 3;
constexpr int kOffFlagBits = 4;
constexpr int kOffIndexId = 6;
constexpr int kOffPrevPage = 8;
constexpr int kOffPrevFile = 12;
constexpr int kOffPminlen = 14;
constexpr int kOffNextPage = 16;
constexpr int kOffNextFile = 20;
constexpr int kOffSlotCount = 22;
constexpr int kOffObjectId = 24;
constexpr int kOffFreeCount = 28;
constexpr int kOffFreeData = 30;
constexpr int kOffPageId = 32;
constexpr int kOffFileId = 36;
constexpr int kOffTornBits = 60;

constexpr uint16_t kFlagTornBits = 0x0100;
constexpr uint16_t kFlagChecksum = 0x0200;

constexpr uint8_t kPageTypeData = 1;
constexpr uint8_t kPageTypeIndex = 2;
constexpr uint8_t kPageTypeTextMix = 3;
constexpr uint8_t kPageTypeTextTree = 4;
constexpr uint8_t kPageTypeIam = 10;

// Boot page (page 9 of the MDF), absolute file offsets.
constexpr int64_t kBootPageNumber = 9;
constexpr int64_t kBootOffDatabaseVersion = 73828;
constexpr int64_t kBootOffCreateVersion = 73830;
constexpr int64_t kBootOffCollationId = 74216;

// Largest number of slots that can fit on a page: each slot takes 2 bytes and
// a record at least 1, between the header and the end of the page.
constexpr int kMaxSlots = (kPageSize - kPageHeaderSize) / 2;

}  // namespace mdf
