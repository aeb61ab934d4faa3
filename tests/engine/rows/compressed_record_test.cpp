// Row- and page-compressed records built byte by byte in the
// column-descriptor format.
#include "catalog/sql_recovery_tool.h"
#include "rows/compressed_record.h"
#include "support/page_builder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::FileBuilder;
using testing_support::PageBuilder;

namespace {

mdf::ByteSpan Span(const std::vector<uint8_t>& v) { return mdf::ByteSpan(v.data(), v.size()); }

TEST(CompressedLayout, ColumnCountsAndClusterArray) {
    // Each case gives the head bytes, the expected column count, the cluster bytes and the start
    // of short data. For 5 columns that start is 1 header byte + 1 count byte + 3 descriptor bytes
    // (two nibbles per byte, rounded up) = 5. At 31 columns one cluster byte appears, and at 300
    // nine. A count byte with its top bit set starts a two-byte count: 0x81 0x2C gives 0x012C =
    // 300.
    struct Case {
        std::vector<uint8_t> head;
        uint16_t count;
        uint32_t clusters;
        uint32_t shortStart;
    } cases[] = {
        {{0x01, 0x05}, 5, 0, 1 + 1 + 3},
        {{0x21, 30}, 30, 0, 1 + 1 + 15},
        {{0x01, 31}, 31, 1, 1 + 1 + 16 + 1},
        {{0x01, 0x81, 0x2C}, 300, 9, 1 + 2 + 150 + 9},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> rec = c.head;
        // Padding to 400 zero bytes keeps every descriptor and cluster byte inside the record, so
        // the head alone decides the result.
        rec.resize(400, 0);
        CCompressedRecordLayout l;
        ASSERT_TRUE(ParseCompressedRecordLayout(Span(rec), l));
        EXPECT_EQ(l.ColumnCount, c.count);
        EXPECT_EQ(l.ClusterBytes, c.clusters);
        EXPECT_EQ(l.ShortStart, c.shortStart);
        EXPECT_EQ(l.Columns.size(), c.count);
    }
    // Headers 0x01 and 0x21 parse above. 0x00 and 0x02, which lack bit 0, are refused, and so are
    // 0x11 and 0x30, even with a count and a descriptor byte present.
    for (uint8_t h : {0x00, 0x02, 0x11, 0x30}) {
        std::vector<uint8_t> rec = {h, 1, 0};
        CCompressedRecordLayout l;
        EXPECT_FALSE(ParseCompressedRecordLayout(Span(rec), l)) << int(h);
    }
}

TEST(CompressedLayout, ShortValuesSymbolsAndBitColumns) {
    // 0x21: empty, then one short byte.
    std::vector<uint8_t> rec = {0x01, 2, 0x21, 0xAA};
    CCompressedRecordLayout l;
    ASSERT_TRUE(ParseCompressedRecordLayout(Span(rec), l));
    // Descriptor byte 0x21 holds column 1 in its low nibble (1, empty) and column 2 in its high
    // nibble (2, one byte). Short data starts at 3, after the header, the count and one descriptor
    // byte.
    EXPECT_EQ(l.At(1).Nibble, 1);
    EXPECT_EQ(l.At(1).Length, 0u);
    EXPECT_EQ(l.At(2).Start, 3u);
    EXPECT_EQ(l.At(2).Length, 1u);
    EXPECT_TRUE(l.At(3).IsNull);  // no descriptor
    // Ordinals start at 1, so position 0 also reads as NULL.
    EXPECT_TRUE(l.At(0).IsNull);

    // Nibbles 12, 3, 11, 2: the symbol byte shifts later short values; the
    // bit column takes the start its value would have without that shift.
    rec = {0x01, 4, 0x3C, 0x2B, 7, 0x11, 0x22, 0x33};
    ASSERT_TRUE(ParseCompressedRecordLayout(Span(rec), l));
    // Short data starts after the header, the count and two descriptor bytes: 1 + 1 + 2 = 4.
    const uint32_t s = 4;
    EXPECT_TRUE(l.At(1).PageSymbol);
    EXPECT_EQ(l.At(1).Start, s);
    EXPECT_EQ(l.At(2).Start, s + 1);
    EXPECT_EQ(l.At(2).Length, 2u);
    EXPECT_TRUE(l.At(3).BitOne);
    EXPECT_EQ(l.At(3).Start, s + 2);
    // Column 2 fills bytes 5 and 6 and column 4's one byte lands at 7, so the long region begins
    // at 8.
    EXPECT_EQ(l.At(4).Start, s + 3);
    EXPECT_EQ(l.LongStart, s + 4);
    // Nibbles 0 and 13 to 15 are NULL.
    rec = {0x01, 4, 0xD0, 0xFE};
    ASSERT_TRUE(ParseCompressedRecordLayout(Span(rec), l));
    for (uint32_t p = 1; p <= 4; ++p) EXPECT_TRUE(l.At(p).IsNull) << p;
}

TEST(CompressedLayout, LongValues) {
    // Nibbles 10, 2, 10: one short byte, then the long region with two ends.
    std::vector<uint8_t> rec = {0x01, 3, 0x2A, 0x0A, 0x99,
                                0x00, 2, 0, 3, 0x00, 7, 0x80,  // header, L = 2, ends 3 and 7 (complex)
                                'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    CCompressedRecordLayout l;
    ASSERT_TRUE(ParseCompressedRecordLayout(Span(rec), l));
    // LongStart 5 follows the single short byte 0x99 at offset 4. Long data begins at 12, after
    // the long header. Column 1 takes ends 0 to 3 ('abc') and column 3 takes ends 3 to 7 ('defg'),
    // with its complex mark reading as Flags 8. Column 2 is short and has no long entry.
    EXPECT_EQ(l.LongStart, 5u);
    EXPECT_EQ(l.At(1).Start, 12u);
    EXPECT_EQ(l.At(1).Length, 3u);
    EXPECT_EQ(l.At(3).Start, 15u);
    EXPECT_EQ(l.At(3).Length, 4u);
    EXPECT_EQ(l.At(3).Flags, 8);
    // An end offset past the page is cut at the page end.
    rec[11] = 0x1F;
    ASSERT_TRUE(ParseCompressedRecordLayout(Span(rec), l));
    EXPECT_EQ(l.At(3).Start + l.At(3).Length, rec.size());
}

TEST(CompressedValues, AnchorPrefixesAndDictionarySymbols) {
    // The 300-byte anchor cycles A to Z and is long enough to need a two-byte prefix length.
    QByteArray anchor300;
    for (int i = 0; i < 300; ++i) anchor300.append(char('A' + i % 26));
    struct Case {
        const char* name;
        std::vector<uint8_t> rec;
        CCompressedColumn col;
        QByteArray anchor;
        QByteArray expected;
    };
    // Builds a present, non-symbol column at a given start and length within the record bytes.
    auto shortCol = [](uint32_t start, uint32_t len) {
        CCompressedColumn c;
        c.IsNull = false;
        c.Start = start;
        c.Length = len;
        return c;
    };
    CCompressedColumn sym;
    sym.IsNull = false;
    sym.PageSymbol = true;
    sym.Start = 0;
    sym.Length = 1;
    // An identical copy; its case differs only in the record byte 9, which lies past the two
    // dictionary entries and yields an empty value.
    CCompressedColumn sym9 = sym;
    // Entries are decimal text with three digits per byte, so "104105" gives 'h', 'i'. With an
    // anchor the entry is itself a prefixed value: "003120121" is prefix 3 then "xy", which turns
    // anchor "abcdef" into "abcxy".
    const QStringList dictionary = {"003120121", "104105"};
    // A first byte below 0x80 counts the anchor bytes kept, so 3 keeps "abc". With the top bit
    // set, two bytes give 15 bits: 0x81 0x05 = 261. A count longer than the anchor keeps the whole
    // anchor. With no anchor the stored bytes come back untouched, prefix byte included.
    Case cases[] = {
        {"one-byte prefix", {3, 'x', 'y'}, shortCol(0, 3), "abcdef", "abcxy"},
        {"two-byte prefix", {0x81, 0x05, 'x', 'y'}, shortCol(0, 4), anchor300, anchor300.left(261) + "xy"},
        {"prefix beyond the anchor", {9, 'z'}, shortCol(0, 2), "abc", "abcz"},
        {"no anchor: stored bytes", {3, 'x'}, shortCol(0, 2), "", QByteArray("\x03x", 2)},
        {"empty value: the anchor", {}, shortCol(0, 0), "anchor", "anchor"},
        {"symbol with anchor", {0}, sym, "abcdef", "abcxy"},
        {"symbol without anchor", {1}, sym, "", "hi"},
        {"symbol beyond the dictionary", {9}, sym9, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PageCompressedValue(Span(c.rec), c.col, c.anchor, dictionary), c.expected) << c.name;
    // With false the digit triples are decoded, so 065 066 becomes "AB". With true the text's
    // Latin-1 bytes are taken as they are.
    EXPECT_EQ(CompressionTextBytes("065066", false), QByteArray("AB"));
    EXPECT_EQ(CompressionTextBytes(QString::fromLatin1("h\xE9"), true), QByteArray("h\xE9"));
}

TEST(CompressedValues, NumbersAndText) {
    struct Case {
        uint8_t type;
        std::vector<uint8_t> bytes;
        const char* display;
        const char* insert;
        bool bitOne;
    } cases[] = {
        {56, {0x85}, "5", "'5'", false},
        {56, {0x7B}, "-5", "'-5'", false},
        {52, {0x80, 0x00}, "0", "'0'", false},
        {127, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "-1", "'-1'", false},
        {56, {}, "0", "'0'", false},
        {48, {0xFE}, "254", "254", false},
        {122, {0x4F, 0xC7}, "-1.2345", "-1.2345", false},
        {122, {0x8C}, ".0012", ".0012", false},
        {60, {0x74}, "-.0012", "-.0012", false},
        {60, {}, ".0000", ".0000", false},
        {104, {}, "1", "1", true},
        {104, {}, "0", "0", false},
        {167, {'i', 't', 0x27, 's'}, "it's", "'it''s'", false},
        {231, {'h', 0, 'i', 0}, "hi", "N'hi'", false},
    };
    // Integer bytes are big-endian with the first byte's top bit flipped. 0x85 becomes 0x05 = 5,
    // 0x7B becomes 0xFB = -5, and 0x4F 0xC7 becomes 0xCFC7 = -12345, which type 122 shows with
    // four decimals as -1.2345. Empty bytes read as zero, and type 48's 0xFE is read unflipped as
    // 254. The bit case has no bytes, so BitOne alone decides it. Insert text quotes some numbers,
    // doubles quotes inside texts and puts N before the two-byte text.
    for (const Case& c : cases) {
        CColumnInfo col;
        col.SystemTypeId = c.type;
        CColumnValueRef ref;
        ref.Column = &col;
        ref.Present = true;
        ref.Bytes = Span(c.bytes);
        ref.BitOne = c.bitOne;
        ref.PageFlags = 0;
        bool handled = false;
        EXPECT_EQ(CompressedValueText(ref, ValueOutput::Display, &handled), QString(c.display)) << int(c.type);
        EXPECT_TRUE(handled);
        EXPECT_EQ(CompressedValueText(ref, ValueOutput::Insert, &handled), QString(c.insert)) << int(c.type);
    }
}

// Stand-in value case: the value's bytes in hexadecimal.
QString HexCase(CSqlRecoveryTool&, const CColumnValueRef& ref, ValueOutput) {
    return QStringLiteral("0x") +
           QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(ref.Bytes.data()), int(ref.Bytes.size())).toHex());
}

// Decodes single records of table dbo.C from a real page file. CRecoveryState is one shared
// instance, so TearDown clears the save settings that tests switch on.
class CompressedDecode : public ::testing::Test {
protected:
    void SetUp() override {
        st = CRecoveryState::Instance();
        st->CatalogLayout2005 = 1;
        st->SaveRequested = 0;
        st->SaveFormat = 0;
        table.BracketedName = "[dbo].[C]";
        table.DisplayName = "dbo.C";
        table.Compression = 2;
        engine.CurrentTable = &table;
    }
    void TearDown() override {
        st->SaveRequested = 0;
        st->SaveFormat = 0;
    }
    // Inserts column id in order with RowsetOrdinal equal to the id. pos sets PhysicalPosition: 0
    // for the computed columns and 0xFFFF for the text columns below.
    CColumnInfo& Column(uint16_t id, const QString& name, uint8_t type, uint16_t pos = 1) {
        CColumnInfo& c = CSqlRecoveryTool::InsertColumnOrdered(table, id);
        c.Name = name;
        c.SystemTypeId = type;
        c.PhysicalPosition = pos;
        c.RowsetOrdinal = id;
        return c;
    }
    // Writes the record onto page 2 of a four-page file, opens that file as file 1 and decodes at
    // byte offset 2 * 8192 plus the record's slot offset. HexCase is passed as the value case, and
    // the insert text written into statement is returned.
    QString Decode(const std::vector<uint8_t>& record, uint8_t pageFlags) {
        PageBuilder page(1, 88);
        page.flagBits(pageFlags);
        const uint16_t at = page.addRecord(record);
        FileBuilder file(4);
        file.setPage(2, page.data());
        const QString path = dir.path() + "/c.mdf";
        EXPECT_TRUE(file.write(path));
        // Closing first drops any file opened by an earlier Decode in the same test before file 1
        // is opened again.
        engine.PageSource.closeAll();
        EXPECT_GE(engine.PageSource.openFile(1, path), 0);
        QString statement;
        EXPECT_EQ(DecodeCompressedRecordWith(engine, 2 * 8192 + at, 1, pageFlags, HexCase, &statement), 1);
        return statement;
    }
    QTemporaryDir dir;
    CRecoveryState* st = nullptr;
    CSqlRecoveryTool engine;
    CTableInfo table;
};

TEST_F(CompressedDecode, RowCompressedDisplayTexts) {
    Column(1, "Id", 56);
    Column(2, "Empty", 56);
    Column(3, "Gone", 56);
    Column(4, "Calc", 56, 0).IsComputed = 1;
    Column(5, "Name", 167, uint16_t(-1));
    Column(6, "Dt", 61);
    // Nibbles: 2 (one byte), 1 (empty), 0 (NULL), -, 4 (three bytes), 1 (empty datetime).
    const std::vector<uint8_t> rec = {0x01, 6, 0x12, 0x00, 0x14, 0x87, 'a', 'b', 'c'};
    // Id's byte 0x87 flips to 7. Empty reads as 0 and the empty datetime as its base date. Gone's
    // nibble 0 gives NULL, and the computed Calc shows a fixed text instead of a value.
    Decode(rec, 0x00);
    EXPECT_EQ(st->DisplayRowValues, QStringList({"7", "0", "NULL", "Formula Base Data", "abc",
                                                 "01/01/1900 00:00:00.000 AM"}));
}

TEST_F(CompressedDecode, RowCompressedInsert) {
    st->SaveRequested = 1;
    st->SaveFormat = 1;
    Column(1, "a]b", 56);
    Column(2, "Empty", 56);
    Column(3, "Gone", 167, uint16_t(-1));
    Column(4, "Calc", 56, 0).IsComputed = 1;
    // Header 0x21 is accepted here too. The insert leaves out the computed column, brackets names
    // with ] doubled, quotes the present 0x85 as '5' and writes the empty integer as a bare 0.
    const std::vector<uint8_t> rec = {0x21, 4, 0x12, 0x00, 0x85};
    EXPECT_EQ(Decode(rec, 0x04),  // bit 2 of the flags is ignored
              "insert into [dbo].[C] ([a]]b],[Empty],[Gone]) values ('5',0,NULL);");
}

TEST_F(CompressedDecode, PageCompressedUsesAnchorsAndDictionary) {
    Column(1, "Num", 56);
    Column(2, "Txt", 167, uint16_t(-1));
    Column(3, "Sym", 167, uint16_t(-1));
    // The three-byte anchor 00 00 01 flips to 0x800001, which reads as -8388607. Txt's prefix 3
    // keeps "hel" of "hello" before 'p'. Sym's symbol byte 0 picks the single dictionary entry,
    // and its empty anchor leaves that entry as it is.
    engine.AnchorValues = QStringList({"000000001", "hello", ""});
    engine.DictionaryEntries = QStringList({"119111114108100"});  // "world"
    // Num empty (its anchor), Txt prefixed ("hel" + "p"), Sym symbol 0.
    const std::vector<uint8_t> rec = {0x01, 3, 0x31, 0x0C, 3, 'p', 0};
    // Unlike the row-compressed tests, this record is decoded with page flags 0x80.
    Decode(rec, 0x80);
    EXPECT_EQ(st->DisplayRowValues, QStringList({"-8388607", "help", "world"}));
}

TEST_F(CompressedDecode, FileSaveFillsExportRow) {
    st->SaveRequested = 1;
    st->SaveFormat = 4;
    QStringList seen;
    // Save format 4 passes each finished row to the WriteExportRow hook. This hook keeps the
    // values instead of writing them.
    DecoderHooks().WriteExportRow = [&](CSqlRecoveryTool& e) {
        seen = e.ExportRowValues;
        return true;
    };
    Column(1, "Id", 56);
    Column(2, "Calc", 56, 0).IsComputed = 1;
    Decode({0x01, 1, 0x02, 0x42}, 0x00);
    // Hooks are shared, so the defaults go back before the checks. 0x42 flips to 0xC2 = -62.
    DecoderHooks() = DefaultRowDecoderHooks();
    EXPECT_EQ(seen, QStringList({"-62", "Formula Base Data"}));
}

}  // namespace
