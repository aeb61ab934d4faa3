// The value cases of sql_variant (98), the CLR types geometry, geography and
// hierarchyid (240) and xml (241) in the three record decoders.
//
// Values stored outside the row are gathered in memory through the
// large-value reader; nothing passes through a file at a fixed path.
#pragma once

#include "sparse_record.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

class CSqlRecoveryTool;

enum class RecordDecoderKind { Ordinary, Sparse, Compressed };

// "HierarchyID Data", "Geometry Data", "Geography Data" by the low 8 bits of
// the user type id; empty for any other.
QString ClrTypeLabel(uint8_t userTypeIdLow);
// "0x" and two upper-case digits per byte.
QString HexLiteral(const QByteArray& bytes);

struct CLobReference {
    uint32_t Page = 0;
    uint16_t FileId = 0;
    uint16_t Slot = 0;
};
// Page references of a CLR (240) or xml (241) large-value pointer; `length`
// is the pointer's length as the case counts it. References never extend
// past the pointer's bytes.
QList<CLobReference> LargeValueReferences(mdf::ByteSpan pointer, uint32_t length, uint8_t typeId);

// Services the cases need from the value decoders.
struct VariantClrXmlServices {
    // The data bytes of the large value rooted at (page offset, slot, file id).
    std::function<QByteArray(CSqlRecoveryTool&, int64_t, uint16_t, uint16_t)> ReadLobBytes;
    // The XML text of binary XML bytes (exactly the value's bytes).
    std::function<QString(const QByteArray&)> DecodeBinaryXml;
};
// The services in use; they start as the engine's own readers.
VariantClrXmlServices& VariantServices();
VariantClrXmlServices DefaultVariantServices();

// True for the type ids these cases handle.
bool IsVariantClrXmlType(uint8_t typeId);
// The display text, export text or insert value of one column value. Absent
// columns (ref.Present false) give the texts of an absent column.
QString VariantClrXmlValue(CSqlRecoveryTool& engine, const CColumnValueRef& ref, ValueOutput mode,
                           RecordDecoderKind decoder);
