// sql_variant, CLR and xml columns in the sparse and compressed decoders.
#include "catalog/sql_recovery_tool.h"
#include "rows/variant_clr_xml.h"

#include <gtest/gtest.h>

namespace {

mdf::ByteSpan Span(const std::vector<uint8_t>& v) { return mdf::ByteSpan(v.data(), v.size()); }

TEST(ClrValues, LabelsAndHexLiterals) {
    struct Case {
        uint8_t user;
        const char* label;
    } cases[] = {{128, "HierarchyID Data"}, {129, "Geometry Data"}, {130, "Geography Data"}, {uint8_t(257), ""}};
    for (const Case& c : cases) EXPECT_EQ(ClrTypeLabel(c.user), QString(c.label)) << int(c.user);
    // Hex digits are written uppercase after an "0x" prefix, and no bytes give just "0x".
    EXPECT_EQ(HexLiteral(QByteArray("\x01\x0A\xFF", 3)), "0x010AFF");
    EXPECT_EQ(HexLiteral(QByteArray()), "0x");
}

TEST(LargeValuePointers, ReferencePlaces) {
    // Byte 0 holds the pointer kind. Every 4-byte step from byte 8 holds its own offset as a page
    // number, so each page returned shows where its reference was read.
    auto pointer = [](uint8_t kind, size_t size) {
        std::vector<uint8_t> p(size, 0);
        p[0] = kind;
        for (size_t at = 8; at + 8 <= size; at += 4) p[at] = uint8_t(at);  // page number = its place
        return p;
    };
    struct Case {
        const char* name;
        uint8_t typeId, kind;
        size_t size;
        QList<uint32_t> pages;
    } cases[] = {
        {"clr type 4, 36 bytes", 240, 4, 36, {16, 28}},
        {"clr type 1, 16 bytes", 240, 1, 16, {8}},
        {"clr type 2, short", 240, 2, 12, {}},
        {"xml type 1", 241, 1, 24, {16}},
        {"xml type 3", 241, 3, 16, {8}},
        {"xml claims more than it holds", 241, 1, 20, {}},
    };
    for (const Case& c : cases) {
        const auto p = pointer(c.kind, c.size);
        QList<uint32_t> pages;
        for (const CLobReference& r : LargeValueReferences(Span(p), uint32_t(c.size), c.typeId)) pages << r.Page;
        EXPECT_EQ(pages, c.pages) << c.name;
    }
}

class VariantCases : public ::testing::Test {
protected:
    // TearDown restores the replaceable services so that a stubbed reader or XML decoder does not
    // leak into other tests.
    void SetUp() override { CRecoveryState::Instance()->CatalogLayout2005 = 1; }
    void TearDown() override { VariantServices() = DefaultVariantServices(); }
    QString Value(uint8_t type, const std::vector<uint8_t>& bytes, ValueOutput mode,
                  RecordDecoderKind kind = RecordDecoderKind::Sparse, bool present = true, uint16_t flags = 0) {
        // Value builds a reference to `column` over the bytes. Its stored bytes and stored length
        // equal the given bytes.
        column.SystemTypeId = type;
        CColumnValueRef ref;
        ref.Column = &column;
        ref.Present = present;
        ref.Bytes = Span(bytes);
        ref.StoredBytes = ref.Bytes;
        ref.StoredLength = int64_t(bytes.size());
        ref.Flags = flags;
        ref.PageFlags = 0;
        return VariantClrXmlValue(engine, ref, mode, kind);
    }
    CSqlRecoveryTool engine;
    CColumnInfo column;
};

TEST_F(VariantCases, SqlVariant) {
    // The first byte 56 is the same int type id that TestCase reads. The value 5 follows
    // little-endian after the second byte.
    const std::vector<uint8_t> five = {56, 1, 5, 0, 0, 0};
    const std::vector<uint8_t> unknown = {0xF0, 1, 1};
    EXPECT_EQ(Value(98, five, ValueOutput::Display), "convert(int,5)");
    EXPECT_EQ(Value(98, five, ValueOutput::Insert, RecordDecoderKind::Compressed), "convert(int,5)");
    // A base type it does not handle gives an empty text, and an empty quoted string for insert.
    EXPECT_EQ(Value(98, unknown, ValueOutput::Display), "");
    EXPECT_EQ(Value(98, unknown, ValueOutput::Insert, RecordDecoderKind::Compressed), "''");
    EXPECT_EQ(Value(98, {}, ValueOutput::Display, RecordDecoderKind::Sparse, false), " NULL");
    EXPECT_EQ(Value(98, {}, ValueOutput::Export, RecordDecoderKind::Sparse, false), "");
    // An absent sql_variant gives " NULL" for display, nothing for export and '' for insert.
    EXPECT_EQ(Value(98, {}, ValueOutput::Insert, RecordDecoderKind::Sparse, false), "''");
}

TEST_F(VariantCases, ClrColumns) {
    column.UserTypeIdLow = 130;
    column.MaxLength = 0xFFFF;
    // The low user type id 130 selects the label "Geography Data" for display. Insert writes the
    // bytes as a hex literal.
    EXPECT_EQ(Value(240, {1, 0x0A, 0xFF}, ValueOutput::Display), "Geography Data");
    EXPECT_EQ(Value(240, {1, 0x0A, 0xFF}, ValueOutput::Insert), "0x010AFF");
    EXPECT_EQ(Value(240, {}, ValueOutput::Insert), "0x");
    // An absent CLR value on display still gives "0x" and not a NULL text.
    EXPECT_EQ(Value(240, {}, ValueOutput::Display, RecordDecoderKind::Sparse, false), "0x");
    column.MaxLength = 2;  // the stored length is capped by the column's
    EXPECT_EQ(Value(240, {1, 0x0A, 0xFF}, ValueOutput::Insert), "0x010A");
    column.MaxLength = 0xFFFF;

    // Outside the row: the references' bytes in order; none gathered gives 0x00.
    std::vector<uint8_t> ptr(36, 0);
    // Kind 4 at 36 bytes places references at bytes 16 and 28, as the table above checks. Their
    // page numbers here are 7 and 9.
    ptr[0] = 4;
    ptr[16] = 7;
    ptr[28] = 9;
    VariantServices().ReadLobBytes = [](CSqlRecoveryTool&, int64_t, uint16_t, uint16_t) { return QByteArray(); };
    // Flag 0x8 sends the value to the references. When every read comes back empty, the result is
    // 0x00.
    EXPECT_EQ(Value(240, ptr, ValueOutput::Insert, RecordDecoderKind::Sparse, true, 0x8), "0x00");
    VariantServices().ReadLobBytes = [](CSqlRecoveryTool&, int64_t page, uint16_t, uint16_t) {
        // The page arrives as a byte offset, so dividing by 8192 gives back 7 and 9 in reference
        // order.
        return QByteArray(1, char(page / 8192));
    };
    EXPECT_EQ(Value(240, ptr, ValueOutput::Insert, RecordDecoderKind::Sparse, true, 0x8), "0x0709");
}

TEST_F(VariantCases, XmlColumns) {
    const QString text31 = QStringLiteral("<a>01234567890123456789012</a>x");
    ASSERT_EQ(text31.size(), 31);
    QByteArray seen;
    VariantServices().DecodeBinaryXml = [&](const QByteArray& b) {
        seen = b;
        return text31;
    };
    const std::vector<uint8_t> xml = {0xDF, 0xFF, 0x01, 0xB0, 0x04};
    // The sparse decoder's display text is cut to 30 of the 31 characters.
    EXPECT_EQ(Value(241, xml, ValueOutput::Display), text31.left(30));
    // The stored bytes reach the XML decoder unchanged.
    EXPECT_EQ(seen, QByteArray("\xDF\xFF\x01\xB0\x04", 5));
    // The compressed decoder's display text is not cut.
    EXPECT_EQ(Value(241, xml, ValueOutput::Display, RecordDecoderKind::Compressed), text31);
    EXPECT_EQ(Value(241, xml, ValueOutput::Insert), "'" + text31 + "'");
    EXPECT_EQ(Value(241, {}, ValueOutput::Display, RecordDecoderKind::Sparse, false), " NULL");
}

}  // namespace
