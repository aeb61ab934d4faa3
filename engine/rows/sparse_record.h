// Records of tables with sparse columns: the ordinary row layout whose last
// variable column may be the sparse column vector.
//
//   0       status byte (accepted: s&0xCF==0, s&0xBF==0x32, s&0xDF==0x50)
//   2       F: offset of the column count = end of the fixed part
//   F       n: column count, then ceil(n/8) NULL-bitmap bytes (1 when n is 0);
//           both absent when the status byte is 0x20
//   next    v, then v 16-bit end offsets (low 12 bits + 4096 when bit 12 is
//           set; bits 12-15 are flags, bit 15 = complex value)
// Sparse vector (S = its first byte): 5, N, N column ids, N end offsets
// relative to S, then the values in id order.
//
// Every offset is checked against the record's page: a value that would run
// past the page is cut at the page end, a start past it gives no bytes.
#pragma once

#include "io/byte_reader.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class CSqlRecoveryTool;
struct CColumnInfo;
struct CTableInfo;

// Where one column's stored bytes lie, as handed to the case of its type.
struct CColumnValueRef {
    const CColumnInfo* Column = nullptr;
    bool Present = false;     // false: the record has no bytes for the column
    mdf::ByteSpan Bytes;      // the value (for page-compressed values: rebuilt)
    int64_t FileOffset = 0;   // file offset of the first stored byte
    uint16_t FileId = 0;
    uint16_t Flags = 0;       // flags nibble of the end offset (bit 3: complex)
    uint8_t PageFlags = 0xFF; // the page's type-flag byte (compressed records)
    bool Compressed = false;  // bytes in the column-descriptor format
    bool BitOne = false;      // compressed bit column with value 1
    // Page-compressed values: the bytes as stored before the anchor and the
    // dictionary were applied, their stored length (kSymbolLength for a
    // dictionary symbol) and the column's descriptor position.
    mdf::ByteSpan StoredBytes;
    int64_t StoredLength = 0;
    uint32_t Position = 0;
};
constexpr int64_t kSymbolLength = int64_t(0xFFFFFFFCFFFFFFFCull);

// What a record decoder produces for each column.
enum class ValueOutput { Display, Export, Insert };

// The per-type value case: the display text, export text or insert literal.
using ColumnValueCase = std::function<QString(CSqlRecoveryTool&, const CColumnValueRef&, ValueOutput)>;

// How the sparse and compressed decoders reach the per-type value cases and
// the export writers of the ordinary decoder.
// Each is empty until the code that provides it is wired in; an empty hook
// does nothing (a walker then hands such records to no decoder).
struct RowDecoderHooks {
    ColumnValueCase ValueCase;
    // Writes ExportRowValues into the open part; true when the row was written.
    std::function<bool(CSqlRecoveryTool&)> WriteExportRow;
    // The ordinary record decoder: (engine, record file offset, table, file id).
    std::function<int(CSqlRecoveryTool&, int64_t, CTableInfo*, uint16_t)> DecodeRecord;
    // Fills AnchorValues and DictionaryEntries for a page-compressed page;
    // empty: the engine's compression-information reader.
    std::function<void(CSqlRecoveryTool&, uint16_t, int64_t)> ReadCompressionInfo;
};
// Starts with the ordinary decoder's value cases, export writer and decoder
// tests may replace any hook.
RowDecoderHooks& DecoderHooks();
RowDecoderHooks DefaultRowDecoderHooks();
// Installs the default hooks and the variant, CLR and xml cases of ordinary records.
void InstallRowDecoders();

// The output mode of the running pass.
ValueOutput CurrentValueOutput();

// True for the system types stored in the variable part.
bool IsVariableLengthType(uint8_t typeId);
// Rewrites a catalogue variable-column position as a 1-based index into the
// variable part; repeatable.
uint16_t NormaliseVariablePosition(uint16_t position);

struct CVariableEntry {
    uint32_t Start = 0;   // relative to the record's first byte
    uint32_t Length = 0;
    uint16_t Flags = 0;
};

struct CSparseRecordLayout {
    uint8_t Status = 0;
    uint16_t FixedEnd = 0;     // F
    uint16_t ColumnCount = 0;  // n
    std::vector<uint8_t> NullFlags;  // ordinal k at index k - 1
    std::vector<CVariableEntry> Entries;
    int SparseVectorIndex = 0;  // 1-based entry of the sparse vector, 0 = none

    bool IsNull(uint32_t ordinal) const {
        return ordinal >= 1 && ordinal <= NullFlags.size() && NullFlags[ordinal - 1];
    }
};

bool SparseStatusAccepted(uint8_t status);
// Lays out a record; `record` runs from the record's first byte to its page's
// end. false when F is below 4 (the record gives no output).
bool ParseSparseRecordLayout(mdf::ByteSpan record, CSparseRecordLayout& out);
// The stored value of sparse column `columnId`, relative to the record; false
// when the record holds none (the column is NULL).
bool FindSparseValue(mdf::ByteSpan record, const CSparseRecordLayout& layout, uint16_t columnId,
                     CVariableEntry& value);

// The statement of one record, shared by the sparse and compressed decoders.
struct CInsertBuilder {
    QString Table;
    QString Columns = QStringLiteral(" (");
    QString Values = QStringLiteral(" values (");
    void Add(const QString& bracketedColumn, const QString& value) {
        Columns += bracketedColumn;
        Values += value;
    }
    void Comma() {
        Columns += QLatin1Char(',');
        Values += QLatin1Char(',');
    }
    QString Statement() const;
};
// One column's text to where the running pass wants it: the record grid, the
// export row, or the insert statement (column name bracket-quoted).
void EmitColumnText(ValueOutput mode, CSqlRecoveryTool& engine, CInsertBuilder& insert, const CColumnInfo& column,
                    const QString& value);
// The target table of an insert: TargetTableName, else the table's name.
QString InsertTargetName(const CSqlRecoveryTool& engine, const CTableInfo& table);
// Runs the statement (with the identity switch) on ServerConnection and
// counts the record when it succeeds.
void RunRecordInsert(CSqlRecoveryTool& engine, const CTableInfo& table, const QString& statement);
// Ends a record in a file save: ExportRowValues go to the export writer.
void FinishExportRecord(CSqlRecoveryTool& engine);

// Decodes the record at `recordOffset` of data file `fileId` (read through
// the engine's page source) for CurrentTable. Outside a save it fills
// DisplayRowValues; in a save into a server it runs the record's INSERT; in
// a save into files it fills ExportRowValues and writes the export row.
// Always 0.
int DecodeSparseRecord(CSqlRecoveryTool& engine, int64_t recordOffset, CTableInfo* table, uint16_t fileId);
// The same with an explicit value case; returns the INSERT statement built
// (empty when the record gave no output).
QString DecodeSparseRecordWith(CSqlRecoveryTool& engine, int64_t recordOffset, uint16_t fileId,
                               const ColumnValueCase& valueCase);
