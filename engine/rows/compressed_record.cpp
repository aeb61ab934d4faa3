/*
 * Decodes one row-compressed or page-compressed record into one text per table column, for
 * display, export or an INSERT statement. ParseCompressedRecordLayout reads the header, the column
 * count and one descriptor nibble per column, and from them places each column's bytes in the
 * short-value, page-symbol or long-value area. DecodeCompressedRecordWith walks the table's
 * columns in catalogue order and maps each one to its layout slot. On page-compressed pages it
 * rebuilds each value from the engine's AnchorValues and DictionaryEntries as they stand when
 * called, then formats it through CompressedValueText, the sql_variant/CLR/xml routine or the
 * decoder's hook. It clears and refills the engine's row buffers, so it must run before anything
 * reads them.
 */
#include "compressed_record.h"

#include "catalog/sql_recovery_tool.h"
#include "io/text_util.h"
#include "values/decimal_text.h"
#include "values/scsu.h"
#include "variant_clr_xml.h"

#include <algorithm>

// Only bit 5 is ignored, so a header of 0x01 or 0x21 passes and any other value rejects the
// record.
bool CompressedHeaderAccepted(uint8_t header) { return (header & 0xDF) == 1; }

// Bit 2 is ignored, so this is true for page flags 0x80 and 0x84 only.
bool IsPageCompressedFlag(uint8_t pageFlags) { return (pageFlags & ~0x04u) == 0x80u; }

namespace {

// Bit 12 counts as 4096, giving a 13-bit offset, for example 0x1010 gives 16 + 4096 = 4112. The
// same bit is also the lowest bit of the flags that the layout keeps from raw >> 12.
uint32_t EndOffset(uint16_t raw) { return (raw & 0x0FFFu) + ((raw & 0x1000u) ? 4096u : 0u); }

// Prefix length at the start of a prefixed value: one byte, or two when the
// first is 0x80 or more. Sets `used` to the bytes it took.
uint32_t PrefixLength(const QByteArray& b, int* used) {
    // An empty array reads as prefix 0 with no bytes used.
    const uint8_t b1 = b.size() > 0 ? uint8_t(b[0]) : 0;
    if (b1 < 0x80) {
        *used = b.isEmpty() ? 0 : 1;
        return b1;
    }
    const uint8_t b2 = b.size() > 1 ? uint8_t(b[1]) : 0;
    *used = std::min(2, b.size());
    // Two bytes 0x81 0x05 give (0x81 - 0x80) * 256 + 5 = 261.
    return (uint32_t(b1 - 0x80) << 8) + b2;
}

// The anchor's first p bytes (never more than it holds) and the rest of `stored`.
QByteArray WithPrefix(const QByteArray& anchor, const QByteArray& stored) {
    int used = 0;
    const uint32_t p = PrefixLength(stored, &used);
    // For example, anchor "ABCDEF" and stored {3, 'X', 'Y'} give "ABC" + "XY" = "ABCXY". A prefix
    // longer than the anchor takes the whole anchor.
    return anchor.left(int(std::min<uint32_t>(p, uint32_t(anchor.size())))) + stored.mid(used);
}

QByteArray Bytes(mdf::ByteSpan s) { return QByteArray(reinterpret_cast<const char*>(s.data()), int(s.size())); }

}  // namespace

// Returns false only for a rejected header; otherwise every column gets a start and a length, each
// clamped to the bytes of `rec`.
bool ParseCompressedRecordLayout(mdf::ByteSpan rec, CCompressedRecordLayout& out) {
    out = CCompressedRecordLayout();
    out.Header = rec.u8(0);
    if (!CompressedHeaderAccepted(out.Header)) return false;
    uint32_t pos = 1;
    const uint8_t b1 = rec.u8(pos++);
    // A first byte of 0x80 or more makes the count 15 bits over two bytes.
    if (b1 < 0x80)
        out.ColumnCount = b1;
    else
        out.ColumnCount = uint16_t(((b1 & 0x7F) << 8) | rec.u8(pos++));
    const uint32_t c = out.ColumnCount;
    const uint32_t descriptorBytes = (c + 1) / 2;
    // One byte per started group of 30 columns beyond the first: 45 columns give (45 + 29) / 30 -
    // 1 = 1.
    out.ClusterBytes = c ? (c + 29) / 30 - 1 : 0;
    out.ShortStart = pos + descriptorBytes + out.ClusterBytes;
    out.Columns.resize(c);

    uint32_t shortTotal = 0, symbols = 0;
    // Nibbles run two per byte, the low nibble for even indexes. Nibbles 1 to 9 hold nib - 1 bytes
    // (1 means empty), 10 is a long value, 11 is bit one, 12 is a one-byte page symbol, and 0 or
    // 13 and up mean NULL.
    for (uint32_t i = 0; i < c; ++i) {
        const uint8_t b = rec.u8(pos + i / 2);
        const uint8_t nib = (i % 2) ? (b >> 4) : (b & 0x0F);
        out.Columns[i].Nibble = nib;
        if (nib >= 1 && nib <= 9) shortTotal += nib - 1u;
        if (nib == 12) ++symbols;
    }
    // With three columns of nibbles 3, 12 and 10 and a one-byte count: the descriptors take 2
    // bytes, so ShortStart is 4, the columns take 4 to 5 and 6, and LongStart is 7.
    out.LongStart = out.ShortStart + shortTotal + symbols;
    // The byte at LongStart is skipped; the long-value count follows it, then one 2-byte end
    // offset per long value.
    const uint16_t longCount = rec.u16(out.LongStart + 1);
    const uint32_t endsAt = out.LongStart + 3;
    const uint32_t longValues = endsAt + 2u * longCount + out.ClusterBytes;

    uint32_t shortDone = 0, symbolsDone = 0, longDone = 0;
    for (uint32_t i = 0; i < c; ++i) {
        CCompressedColumn& col = out.Columns[i];
        const uint8_t nib = col.Nibble;
        col.IsNull = nib == 0 || nib >= 13;
        if (nib >= 1 && nib <= 9) {
            // Short values and symbols share one area in column order, so a start counts both
            // kinds before it.
            col.Start = out.ShortStart + shortDone + symbolsDone;
            col.Length = nib - 1u;
            shortDone += col.Length;
        } else if (nib == 11) {
            col.BitOne = true;
            col.Start = out.ShortStart + shortDone;
        } else if (nib == 12) {
            col.PageSymbol = true;
            col.Start = out.ShortStart + shortDone + symbolsDone;
            col.Length = 1;
            ++symbolsDone;
        } else if (nib == 10) {
            col.Long = true;
            if (longDone < longCount) {
                const uint16_t raw = rec.u16(endsAt + 2u * longDone);
                const uint32_t end = EndOffset(raw);
                // Each long value runs from the previous end offset, or 0 for the first, to its
                // own end, relative to longValues.
                const uint32_t begin = longDone ? EndOffset(rec.u16(endsAt + 2u * (longDone - 1))) : 0;
                col.Flags = raw >> 12;
                col.Start = longValues + begin;
                col.Length = end > begin ? end - begin : 0;
            } else {
                col.Start = longValues;  // more long columns than end offsets: nothing stored
            }
            ++longDone;
        }
        // Keep every value inside the page.
        if (col.Start >= rec.size())
            col.Length = 0;
        else
            col.Length = std::min<uint32_t>(col.Length, uint32_t(rec.size() - col.Start));
    }
    return true;
}

// In the non-per-character form each three-digit group is one byte value, so "065066" gives bytes
// 65 and 66. Trailing characters short of a group are dropped, and a group that is not a number
// gives 0.
QByteArray CompressionTextBytes(const QString& text, bool onePerCharacter) {
    QByteArray out;
    if (onePerCharacter) {
        for (QChar ch : text) out.append(char(ch.unicode() & 0xFF));
        return out;
    }
    for (int i = 0; i + 3 <= text.size(); i += 3) out.append(char(text.midRef(i, 3).toInt() & 0xFF));
    return out;
}

QByteArray PageCompressedValue(mdf::ByteSpan rec, const CCompressedColumn& col, const QByteArray& anchor,
                               const QStringList& dictionary) {
    // A symbol indexes the dictionary; an index past its end gives an empty entry. The entry
    // itself carries the prefix length that is applied against the anchor.
    if (col.PageSymbol) {
        const uint8_t k = rec.u8(col.Start);
        const QByteArray d = k < dictionary.size() ? CompressionTextBytes(dictionary[k], false) : QByteArray();
        return anchor.isEmpty() ? d : WithPrefix(anchor, d);
    }
    // A zero-length stored value repeats the anchor unchanged.
    if (col.Length == 0) return anchor;
    const QByteArray stored = Bytes(rec.sub(col.Start, col.Length));
    return anchor.isEmpty() ? stored : WithPrefix(anchor, stored);
}

namespace {

// n big-endian bytes in offset binary (n from 1 to 8); 0 for no bytes.
int64_t OffsetBinary(mdf::ByteSpan b) {
    const size_t n = std::min<size_t>(b.size(), 8);
    if (n == 0) return 0;
    uint64_t u = 0;
    for (size_t i = 0; i < n; ++i) u = (u << 8) | b.u8(i);
    // Subtracting 2^(8n-1) restores the sign: 0x80 0x05 gives 5 and 0x7F 0xFF gives -1.
    return int64_t(u - (uint64_t(1) << (8 * n - 1)));
}

QString MagnitudeDigits(int64_t v) {
    // Negating in unsigned arithmetic also gives the magnitude of the smallest int64_t.
    const uint64_t m = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    return QString::number(m);
}

// Magnitudes of four digits or fewer get no integer digit: 12 gives ".0012", 123456 gives
// "12.3456" and -5 gives "-.0005".
QString CompressedMoney(int64_t v) {
    QString digits = MagnitudeDigits(v);
    if (digits.size() < 4) digits = QString(4 - digits.size(), QLatin1Char('0')) + digits;
    if (digits == QLatin1String("0000") || MagnitudeDigits(v).size() <= 4)
        digits = QLatin1Char('.') + digits.right(4);
    else
        digits.insert(digits.size() - 4, QLatin1Char('.'));
    return (v < 0 ? QStringLiteral("-") : QString()) + digits;
}

QString Quoted(const QString& t) { return QLatin1Char('\'') + QString(t).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\''); }

}  // namespace

// Sets *handled to false, and returns an empty text, for any type id without a case, so the caller
// can try its hook.
QString CompressedValueText(const CColumnValueRef& ref, ValueOutput mode, bool* handled) {
    *handled = true;
    const mdf::ByteSpan b = ref.Bytes;
    const bool insert = mode == ValueOutput::Insert;
    switch (ref.Column->SystemTypeId) {
    case 48:
        return QString::number(b.u8(0));
    case 52: case 56: case 127: {
        const QString t = QString::number(OffsetBinary(b));
        // Only insert texts of these types are put in quotes.
        return insert ? QLatin1Char('\'') + t + QLatin1Char('\'') : t;
    }
    case 60: case 122:
        return CompressedMoney(OffsetBinary(b));
    case 104:
        return ref.BitOne ? QStringLiteral("1") : QStringLiteral("0");
    case 106: case 108:
        return mdf::DecodeVarDecimal(b, int64_t(b.size()));
    case 167: case 175: {
        // Character bytes are read as Latin-1 only on page-compressed pages or when the page
        // flags, bit 2 aside, are zero; on other pages the text is empty.
        if (IsPageCompressedFlag(ref.PageFlags) || (ref.PageFlags & 0xFB) == 0) {
            const QString t = mdf::Latin1BytesToText(b);
            return insert ? Quoted(t) : t;
        }
        return insert ? QStringLiteral("''") : QString();
    }
    case 231: case 239: {
        QString t;
        // An odd byte count marks SCSU-compressed text; even counts under 8192 are raw UTF-16, and
        // longer even values stay empty.
        if (b.size() % 2) t = mdf::DecompressUnicodeScsu(b);
        else if (b.size() < 8192) t = mdf::Utf16BytesToText(b);
        return insert ? mdf::NLiteral(t) : t;
    }
    default:
        *handled = false;
        return QString();
    }
}

namespace {

// Display text and insert value of an empty value on a page that is not page-compressed.
bool EmptyValueTexts(uint8_t t, QString* display, QString* insert) {
    switch (t) {
    case 48: case 52: case 56: case 59: case 60: case 62: case 104: case 106: case 108: case 122: case 127:
        *display = *insert = QStringLiteral("0");
        return true;
    case 61:
        *display = QStringLiteral("01/01/1900 00:00:00.000 AM");
        *insert = QLatin1Char('\'') + *display + QLatin1Char('\'');
        return true;
    case 173:
        *display = *insert = QStringLiteral("00");
        return true;
    case 240:
        *display = QStringLiteral("/");
        *insert = QStringLiteral("'/'");
        return true;
    case 241:
        *display = *insert = QStringLiteral("''");
        return true;
    case 165:
        *display = QString();
        *insert = QStringLiteral("0x");
        return true;
    case 167: case 175: case 231: case 239:
        *display = QString();
        *insert = QStringLiteral("''");
        return true;
    default:
        *display = *insert = QString();
        return true;
    }
}

}  // namespace

int DecodeCompressedRecordWith(CSqlRecoveryTool& engine, int64_t recordOffset, uint16_t fileId, uint8_t pageFlags,
                               const ColumnValueCase& valueCase, QString* statement) {
    CRecoveryState* st = CRecoveryState::Instance();
    CTableInfo* table = engine.CurrentTable;
    // Returns 1 without touching the row buffers when there is no table, the offset is negative or
    // the header is rejected.
    if (!table || recordOffset < 0) return 1;
    const mdf::PageView page = engine.PageSource.pageAt(fileId, recordOffset);
    // The record starts at the offset's place within its page.
    const mdf::ByteSpan rec = page.bytes().from(size_t(recordOffset % mdf::kPageSize));
    CCompressedRecordLayout layout;
    if (!ParseCompressedRecordLayout(rec, layout)) return 1;
    st->DisplayRowValues.clear();
    engine.ExportRowValues.clear();
    engine.VarColumnFlags.clear();
    Q_EMIT engine.PeekAndPump();
    // Positions are normalised in the catalogue itself, so the change stays on the table's columns
    // after this call.
    for (CColumnInfo& c : table->Columns)
        if (IsVariableLengthType(c.SystemTypeId)) c.PhysicalPosition = NormaliseVariablePosition(c.PhysicalPosition);
    // One entry per layout column: 0xFFFF for NULL, otherwise its flags, which are zero for all
    // but long values.
    for (const CCompressedColumn& c : layout.Columns) engine.VarColumnFlags.append(c.IsNull ? 0xFFFF : c.Flags);

    const bool pageCompressed = IsPageCompressedFlag(pageFlags);
    const ValueOutput mode = CurrentValueOutput();
    CInsertBuilder insert;
    insert.Table = InsertTargetName(engine, *table);
    auto emitText = [&](const CColumnInfo& c, const QString& value) { EmitColumnText(mode, engine, insert, c, value); };
    int index = 0;
    const int count = int(table->Columns.size());
    for (const CColumnInfo& c : table->Columns) {
        ++index;
        // Columns with no physical position are computed or column-set columns; INSERT statements
        // leave them out, and no comma is added after them.
        if (c.PhysicalPosition == 0) {
            if (mode != ValueOutput::Insert)
                emitText(c, c.IsColumnSet ? QStringLiteral("Column_Set data") : QStringLiteral("Formula Base Data"));
            continue;
        }
        // The layout slot comes from the rowset ordinal in the 2005 catalogue layout and from the
        // column id otherwise.
        const uint32_t q = st->CatalogLayout2005 ? c.RowsetOrdinal : c.ColumnId;
        const CCompressedColumn d = layout.At(q);
        QString value;
        if (d.IsNull) {
            value = QStringLiteral("NULL");
        } else if (d.Nibble == 1 && !pageCompressed) {
            QString display, literal;
            EmptyValueTexts(c.SystemTypeId, &display, &literal);
            value = mode == ValueOutput::Insert ? literal : display;
        } else {
            Q_EMIT engine.PeekAndPump();
            CColumnValueRef ref;
            ref.Column = &c;
            ref.Present = true;
            ref.FileId = fileId;
            ref.Flags = d.Flags;
            ref.PageFlags = pageFlags;
            ref.Compressed = true;
            ref.BitOne = d.BitOne;
            ref.FileOffset = recordOffset + d.Start;
            ref.StoredBytes = rec.sub(d.Start, d.Length);
            ref.StoredLength = d.PageSymbol ? kSymbolLength : int64_t(d.Length);
            ref.Position = q;
            QByteArray rebuilt;
            if (pageCompressed && !d.BitOne) {
                // AnchorValues is 1-based by slot; a slot outside it has no anchor, so the value
                // is taken as stored.
                const QString anchorText = q >= 1 && int(q) <= engine.AnchorValues.size() ? engine.AnchorValues[int(q) - 1]
                                                                                        : QString();
                const bool perChar = c.SystemTypeId == 167 || c.SystemTypeId == 175;
                rebuilt = PageCompressedValue(rec, d, CompressionTextBytes(anchorText, perChar), engine.DictionaryEntries);
                // ref.Bytes points into `rebuilt`, so `rebuilt` must outlive every use of ref in
                // this iteration.
                ref.Bytes = mdf::ByteSpan(reinterpret_cast<const uint8_t*>(rebuilt.constData()), size_t(rebuilt.size()));
            } else {
                ref.Bytes = rec.sub(d.Start, d.Length);
            }
            bool handled = false;
            // sql_variant, CLR and xml go to their own routine; other types try the compressed
            // cases first, then the hook, and end empty when neither gives a text.
            if (IsVariantClrXmlType(c.SystemTypeId))
                value = VariantClrXmlValue(engine, ref, mode, RecordDecoderKind::Compressed);
            else if (value = CompressedValueText(ref, mode, &handled), !handled)
                value = valueCase ? valueCase(engine, ref, mode) : QString();
        }
        emitText(c, value);
        // A stop request ends the record after the column just emitted, returns 0 and skips the
        // statement.
        if (engine.StopRequested()) {
            Q_EMIT engine.THREAD_TERMINATED();
            return 0;
        }
        if (index < count) insert.Comma();
    }
    const QString text = insert.Statement();
    if (statement) *statement = text;
    if (mode == ValueOutput::Insert)
        RunRecordInsert(engine, *table, text);
    else if (mode == ValueOutput::Export)
        FinishExportRecord(engine);
    return 1;
}

// `table` is unused; the record is decoded against engine.CurrentTable with the installed value
// hook.
int DecodeCompressedRecord(CSqlRecoveryTool& engine, int64_t recordOffset, CTableInfo* table, uint16_t fileId,
                           uint8_t pageFlags) {
    (void)table;
    return DecodeCompressedRecordWith(engine, recordOffset, fileId, pageFlags, DecoderHooks().ValueCase);
}
