// Walks the records of a dropped table (rebuilt from deleted catalogue
// rows): its pages are not named by IAM pages, so they are taken from the
// data pages the page pass collected (ScannedPageList) by object id.
#pragma once

#include <QList>

#include <cstdint>

class CSqlRecoveryTool;
struct CTableInfo;

// Slot offsets of a page in slot order; slot 0 is taken as 96 when its low byte is 0x60.
QList<uint16_t> ReadSlotArray(const uint8_t* page);

// Hands a record of CurrentTable to the decoder its flags call for: the
// ordinary decoder, DecodeSparseRecord or DecodeCompressedRecord (with the
// page's type-flag byte); a compressed table with sparse columns gets none.
void DecodeTableRecord(CSqlRecoveryTool& engine, int64_t recordOffset, uint16_t fileId, uint8_t pageFlags);
// Empties AnchorValues and DictionaryEntries and fills them from the
// compression information of a page-compressed page of CurrentTable.
void ReadPageCompressionInfo(CSqlRecoveryTool& engine, uint16_t fileId, int64_t pageOffset);

// `pass` is the RecordsPassMode: 1 count, 2 preview, 3 save.

// SQL Server 7.0 and 2000: an entry belongs to the table by its object id.
void ReadScannedTableRows2000(CSqlRecoveryTool& engine, CTableInfo& table, int pass);
// SQL Server 2005 and later: by an allocation-unit id of the table, which the
// page itself must still carry.
void ReadScannedTableRows2005(CSqlRecoveryTool& engine, CTableInfo& table, int pass);
