/*
 * Turns sql_variant, CLR (type 240) and xml (type 241) column values into display text, export
 * text or insert literals for the ordinary, sparse and compressed record decoders.
 * VariantClrXmlValue chooses the case by the system type id. Each case first handles an absent
 * value, then chooses its source bytes by decoder and page-compression flags. Values stored
 * outside the row are assembled by GatherLob from the page references that LargeValueReferences
 * reads out of the in-row pointer. These are then read through the replaceable VariantServices
 * hooks.
 */
#include "variant_clr_xml.h"

#include "catalog/sql_recovery_tool.h"
#include "compressed_record.h"
#include "values/binary_xml.h"
#include "values/lob_reader.h"
#include "values/sql_variant.h"

#include <algorithm>

namespace {
// A CLR value this long or longer is not read for an insert.
constexpr uint32_t kClrInsertLimit = 8192;
// Outside the compressed decoder, xml display and export text is cut to this many characters.
constexpr int kXmlDisplayChars = 30;

// Copies the span's bytes, so the result stays valid apart from the page buffer.
QByteArray Bytes(mdf::ByteSpan s) { return QByteArray(reinterpret_cast<const char*>(s.data()), int(s.size())); }
}  // namespace

QString ClrTypeLabel(uint8_t u) {
    switch (u) {
    case 128: return QStringLiteral("HierarchyID Data");
    case 129: return QStringLiteral("Geometry Data");
    case 130: return QStringLiteral("Geography Data");
    default: return QString();
    }
}

QString HexLiteral(const QByteArray& bytes) {
    // For example, bytes 0A FF give "0x0AFF".
    return QStringLiteral("0x") + QString::fromLatin1(bytes.toHex().toUpper());
}

QList<CLobReference> LargeValueReferences(mdf::ByteSpan p, uint32_t length, uint8_t typeId) {
    QList<CLobReference> out;
    const uint8_t kind = p.u8(0);
    // Each reference is 12 bytes apart, and only the first 8 of them are read: page, file id and
    // slot.
    size_t pos = 8;
    int64_t r = 0;
    if (typeId == 240) {
        const bool wide = kind == 2 || kind == 4;
        pos = wide ? 16 : 8;
        r = std::max<int64_t>(0, int64_t(length) - int64_t(pos));
    } else {
        pos = (kind == 1 || kind == 2 || kind == 4) ? 16 : 8;
        r = length > 8 ? int64_t(length) - 8 : 0;
    }
    // Worked example for type 240, kind 2, length 40: pos starts at 16 and r at 24. The first
    // reference is read at 16, and r-8 is 16, so pos becomes 28 and r becomes 12. The second
    // reference is read at 28, and r-8 is 4, so the loop stops with 2 references.
    while (r >= 8 && p.has(pos, 8)) {
        out.append({p.u32(pos), p.u16(pos + 4), p.u16(pos + 6)});
        if (r - 8 < 8) break;
        pos += 12;
        r -= 12;
    }
    return out;
}

VariantClrXmlServices DefaultVariantServices() {
    VariantClrXmlServices s;
    // The context's callbacks capture engine by reference; they are used only during
    // CopyLobToBytes.
    s.ReadLobBytes = [](CSqlRecoveryTool& engine, int64_t pageOffset, uint16_t slot, uint16_t fileId) {
        mdf::LobWalkContext ctx;
        ctx.Pages = &engine.PageSource;
        ctx.EnsureFileOpen = [&engine](uint16_t id) { engine.EnsureFileOpen(id); };
        ctx.StopRequested = [&engine] { return engine.StopRequested(); };
        ctx.OnStopped = [&engine] { Q_EMIT engine.THREAD_TERMINATED(); };
        QByteArray out;
        mdf::CopyLobToBytes(ctx, pageOffset, slot, fileId, out);
        return out;
    };
    s.DecodeBinaryXml = [](const QByteArray& bytes) {
        return mdf::DecodeBinaryXml(mdf::ByteSpan(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())));
    };
    return s;
}

VariantClrXmlServices& VariantServices() {
    // Built once on first use; since a reference is returned, callers can replace either hook for
    // all later calls.
    static VariantClrXmlServices s = DefaultVariantServices();
    return s;
}

bool IsVariantClrXmlType(uint8_t t) { return t == 98 || t == 240 || t == 241; }

namespace {

QByteArray GatherLob(CSqlRecoveryTool& engine, mdf::ByteSpan pointer, uint32_t length, uint8_t typeId) {
    QByteArray out;
    // Without a reader the result is empty, and the callers then fall back to their empty-value
    // texts.
    if (!VariantServices().ReadLobBytes) return out;
    for (const CLobReference& ref : LargeValueReferences(pointer, length, typeId))
        out += VariantServices().ReadLobBytes(engine, int64_t(ref.Page) * 8192, ref.Slot, ref.FileId);
    return out;
}

bool OutsideRow(const CColumnValueRef& ref) {
    // Bit 3 of the offset flags is the complex-value flag, and it counts only under the 2005
    // catalogue layout.
    return CRecoveryState::Instance()->CatalogLayout2005 && (ref.Flags & 0x8);
}

QString Variant(CSqlRecoveryTool& engine, const CColumnValueRef& ref, ValueOutput mode, RecordDecoderKind decoder) {
    if (!ref.Present)
        return mode == ValueOutput::Display ? QStringLiteral(" NULL")
                                            : (mode == ValueOutput::Export ? QString() : QStringLiteral("''"));
    QString text;
    // The sign state is passed through the literal builder and stored back, so it carries over
    // from one value to the next.
    int32_t negative = engine.LastValueNegative;
    if (decoder == RecordDecoderKind::Compressed && IsPageCompressedFlag(ref.PageFlags)) {
        const uint32_t q = ref.Position;
        // Position is 1-based in the anchor list; an out-of-range position gives an empty anchor.
        const QString anchor = q >= 1 && int(q) <= engine.AnchorValues.size() ? engine.AnchorValues[int(q) - 1] : QString();
        text = mdf::CompressedSqlVariantToLiteral(ref.StoredLength, ref.StoredBytes, anchor, engine.DictionaryEntries,
                                                  negative);
    } else if (decoder != RecordDecoderKind::Compressed || (ref.PageFlags & 0xFB) == 0) {
        if (!ref.Bytes.empty()) text = mdf::SqlVariantToLiteral(ref.Bytes, uint32_t(ref.Bytes.size()), negative);
    }
    engine.LastValueNegative = negative;
    // An insert always gets a literal, so an empty value becomes ''.
    if (mode == ValueOutput::Insert && text.isEmpty()) return QStringLiteral("''");
    return text;
}

QString Clr(CSqlRecoveryTool& engine, const CColumnValueRef& ref, ValueOutput mode, RecordDecoderKind decoder) {
    // An absent CLR value gives "0x" in all three modes.
    if (!ref.Present) return QStringLiteral("0x");
    if (mode != ValueOutput::Insert) return ClrTypeLabel(ref.Column->UserTypeIdLow);
    if (decoder == RecordDecoderKind::Compressed) {
        if (IsPageCompressedFlag(ref.PageFlags)) return HexLiteral(Bytes(ref.Bytes));
        if ((ref.PageFlags & 0xFB) != 0) return QString();
    }
    // Stored bytes beyond the column's MaxLength are not used.
    const uint32_t n = std::min<uint32_t>(uint32_t(ref.Bytes.size()), ref.Column->MaxLength);
    if (n >= kClrInsertLimit) return QString();
    if (!OutsideRow(ref)) return HexLiteral(Bytes(ref.Bytes.sub(0, n)));
    const QByteArray value = GatherLob(engine, ref.Bytes, n, 240);
    // An outside-row value that yields no bytes becomes "0x00".
    return value.isEmpty() ? QStringLiteral("0x00") : HexLiteral(value);
}

QString Xml(CSqlRecoveryTool& engine, const CColumnValueRef& ref, ValueOutput mode, RecordDecoderKind decoder) {
    if (!ref.Present)
        return mode == ValueOutput::Display ? QStringLiteral(" NULL")
                                            : (mode == ValueOutput::Export ? QString() : QStringLiteral("''"));
    QByteArray bytes;
    bool rowRead = true;
    if (decoder == RecordDecoderKind::Compressed && IsPageCompressedFlag(ref.PageFlags)) {
        const uint32_t q = ref.Position;
        const bool noAnchor = !(q >= 1 && int(q) <= engine.AnchorValues.size()) || engine.AnchorValues[int(q) - 1].isEmpty();
        const bool stored = ref.StoredLength != 0 && ref.StoredLength != kSymbolLength;
        // Page-compressed xml is read from the stored bytes only when a real length was stored
        // (neither 0 nor a dictionary symbol) and there is no anchor or the value is complex.
        // Otherwise the rebuilt bytes are used.
        rowRead = stored && (noAnchor || (ref.Flags & 0x8));
        if (!rowRead) bytes = Bytes(ref.Bytes);
    }
    if (rowRead) {
        const mdf::ByteSpan src = decoder == RecordDecoderKind::Compressed && IsPageCompressedFlag(ref.PageFlags)
                                      ? ref.StoredBytes
                                      : ref.Bytes;
        bytes = OutsideRow(ref) ? GatherLob(engine, src, uint32_t(src.size()), 241) : Bytes(src);
    }
    QString text;
    if (VariantServices().DecodeBinaryXml) text = VariantServices().DecodeBinaryXml(bytes);
    // The decoded text goes between single quotes as it stands.
    if (mode == ValueOutput::Insert) return QLatin1Char('\'') + text + QLatin1Char('\'');
    if (decoder != RecordDecoderKind::Compressed && text.size() > kXmlDisplayChars) text = text.left(kXmlDisplayChars);
    return text;
}

}  // namespace

QString VariantClrXmlValue(CSqlRecoveryTool& engine, const CColumnValueRef& ref, ValueOutput mode,
                           RecordDecoderKind decoder) {
    // A reference with no column gives empty text in every mode.
    if (!ref.Column) return QString();
    switch (ref.Column->SystemTypeId) {
    case 98: return Variant(engine, ref, mode, decoder);
    case 240: return Clr(engine, ref, mode, decoder);
    case 241: return Xml(engine, ref, mode, decoder);
    default: return QString();
    }
}
