// Records of tables with sparse columns, built as the server lays them out.
#include "catalog/sql_recovery_tool.h"
#include "rows/sparse_record.h"
#include "support/page_builder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using testing_support::BuildRecord;
using testing_support::FileBuilder;
using testing_support::PageBuilder;
using testing_support::RecordParts;

namespace {

// Packs each 16-bit value low byte first, so Le16({5, 2}) gives the bytes 5, 0, 2, 0.
std::vector<uint8_t> Le16(std::initializer_list<uint16_t> v) {
    std::vector<uint8_t> out;
    for (uint16_t x : v) {
        out.push_back(uint8_t(x));
        out.push_back(uint8_t(x >> 8));
    }
    return out;
}

// A sparse vector holding the given (column id, value bytes), in that order.
std::vector<uint8_t> SparseVector(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& values) {
    const uint16_t n = uint16_t(values.size());
    // The vector opens with the word 5 and then the value count n. Next come n column ids and n
    // end offsets, each 2 bytes, and then the value bytes.
    std::vector<uint8_t> v = Le16({5, n});
    for (const auto& p : values) {
        auto id = Le16({p.first});
        v.insert(v.end(), id.begin(), id.end());
    }
    // End offsets count from the vector's first byte: 4 header bytes, 2n id bytes and 2n end bytes
    // put the first value at 4 + 4n. For one 4-byte value (n = 1) the first value starts at 8 and
    // its end is 12.
    uint16_t end = uint16_t(4 + 4 * n);
    for (const auto& p : values) {
        // Each end is a running total, so every end marks where its own value stops and the next
        // one starts.
        end = uint16_t(end + p.second.size());
        auto e = Le16({end});
        v.insert(v.end(), e.begin(), e.end());
    }
    // Values follow in the same order as the ids and ends, so the i-th end closes the i-th value.
    for (const auto& p : values) v.insert(v.end(), p.second.begin(), p.second.end());
    return v;
}

TEST(SparseLayout, StatusBytes) {
    // The two loops pin down the exact accepted set. The status is printed on failure so the byte
    // that broke is named.
    for (uint8_t s : {0x00, 0x10, 0x20, 0x30, 0x32, 0x72, 0x50, 0x70}) EXPECT_TRUE(SparseStatusAccepted(s)) << int(s);
    for (uint8_t s : {0x01, 0x02, 0x08, 0x34, 0x40, 0x3C, 0xFF}) EXPECT_FALSE(SparseStatusAccepted(s)) << int(s);
}

TEST(SparseLayout, VectorFoundByIdNotByPlace) {
    RecordParts parts;
    parts.statusA = 0x30;
    parts.fixed = {7, 0, 0, 0};
    parts.columnCount = 4;
    // The first variable entry is "ab". The second is the sparse vector, holding id 9 and then id
    // 3, the reverse of id order.
    parts.variable = {{'a', 'b'}, SparseVector({{9, {1, 0, 0, 0}}, {3, {2, 0}}})};
    // Only the vector's entry is flagged complex, matching SparseVectorIndex 2 checked below.
    parts.complex = {false, true};
    const auto rec = BuildRecord(parts);
    const mdf::ByteSpan span(rec.data(), rec.size());
    CSparseRecordLayout l;
    ASSERT_TRUE(ParseSparseRecordLayout(span, l));
    // 4 header bytes plus the 4 fixed bytes give 8.
    EXPECT_EQ(l.FixedEnd, 8);
    EXPECT_EQ(l.ColumnCount, 4);
    ASSERT_EQ(l.Entries.size(), 2u);
    EXPECT_EQ(l.Entries[0].Length, 2u);
    // The index counts variable entries from 1 here: the vector is the second entry.
    EXPECT_EQ(l.SparseVectorIndex, 2);
    CVariableEntry e;
    // Id 3 is stored second. Finding it with the right length and value shows the lookup matches
    // ids and does not use positions.
    ASSERT_TRUE(FindSparseValue(span, l, 3, e));
    EXPECT_EQ(e.Length, 2u);
    EXPECT_EQ(span.u16(e.Start), 2);
    ASSERT_TRUE(FindSparseValue(span, l, 9, e));
    // With n = 2 the header, ids and ends take 4 + 4 * 2 = 12 bytes, and id 9's value is the first
    // after them.
    EXPECT_EQ(e.Start, l.Entries[1].Start + 4 + 4 * 2);  // first value right after ids and ends
    EXPECT_EQ(span.u32(e.Start), 1u);
    // No entry in the vector carries id 4, so the lookup reports failure.
    EXPECT_FALSE(FindSparseValue(span, l, 4, e));
}

TEST(SparseLayout, HeaderVariants) {
    // Status 0x20: no column count and no bitmap; v follows F directly.
    std::vector<uint8_t> r20 = {0x20, 0, 8, 0, 1, 2, 3, 4};
    // The variable part holds a count of 1 and one end offset of 14. The value starts at 8 + 2 + 2
    // = 12 and is 14 - 12 = 2 bytes long.
    auto tail = Le16({1, 14});
    r20.insert(r20.end(), tail.begin(), tail.end());
    r20.insert(r20.end(), {'x', 'y'});
    CSparseRecordLayout l;
    ASSERT_TRUE(ParseSparseRecordLayout(mdf::ByteSpan(r20.data(), r20.size()), l));
    EXPECT_EQ(l.ColumnCount, 0);
    // Without a bitmap no column can be marked null.
    EXPECT_FALSE(l.IsNull(1));
    ASSERT_EQ(l.Entries.size(), 1u);  // v = 1 <= n + 1
    EXPECT_EQ(l.Entries[0].Start, 12u);
    EXPECT_EQ(l.Entries[0].Length, 2u);

    // Status 0x10: a stored v is ignored.
    RecordParts parts;
    // The same layout is checked with status 0x10 in place of 0x30.
    parts.statusA = 0x10;
    parts.fixed = {1, 0, 0, 0};
    parts.columnCount = 2;
    // Bit 1 of the bitmap is column 2, so column 2 is null and column 1 is not.
    parts.nullBitmap = {0x02};
    auto rec = BuildRecord(parts);
    // A count of 1 and an end of 20 are appended after the built record. The parse must leave them
    // out, so Entries stays empty.
    auto v = Le16({1, 20});
    rec.insert(rec.end(), v.begin(), v.end());
    ASSERT_TRUE(ParseSparseRecordLayout(mdf::ByteSpan(rec.data(), rec.size()), l));
    EXPECT_TRUE(l.Entries.empty());
    EXPECT_TRUE(l.IsNull(2));
    EXPECT_FALSE(l.IsNull(1));
    // A column past the record's column count is reported as not null.
    EXPECT_FALSE(l.IsNull(99));

    // F below 4: no output.
    std::vector<uint8_t> bad = {0x30, 0, 3, 0};
    // An F of 3 cannot even cover the 4-byte header, so the parse fails.
    EXPECT_FALSE(ParseSparseRecordLayout(mdf::ByteSpan(bad.data(), bad.size()), l));
}

TEST(SparseLayout, EndOffsetsAreBoundedByThePage) {
    // Each case holds a stored end offset and the entry length expected for it.
    struct Case {
        uint16_t end;
        uint32_t length;
    } cases[] = {
        {0x1010, 4112u - 11u},  // bit 12: 4096 + 16
        {0x0FFF, 4095u - 11u},
        {0x0005, 0u},           // before the start: empty
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> page(8192, 0);
        // F = 4 means no fixed bytes. Column count 1 and one bitmap byte follow. The variable
        // count and one end then sit at bytes 7 to 10, so the value starts at 11, which every
        // expected length subtracts.
        std::vector<uint8_t> head = {0x30, 0, 4, 0, 1, 0, 0};  // n = 1, bitmap 0
        auto v = Le16({1, c.end});
        head.insert(head.end(), v.begin(), v.end());
        std::copy(head.begin(), head.end(), page.begin());
        CSparseRecordLayout l;
        ASSERT_TRUE(ParseSparseRecordLayout(mdf::ByteSpan(page.data(), page.size()), l));
        ASSERT_EQ(l.Entries.size(), 1u);
        // On failure the message prints the end offset, which names the failing case.
        EXPECT_EQ(l.Entries[0].Length, c.length) << c.end;
    }
    // A record near the page end: its value stops at the page end.
    std::vector<uint8_t> tailRec = {0x30, 0, 4, 0, 1, 0, 0, 1, 0, 0x00, 0x90};
    CSparseRecordLayout l;
    ASSERT_TRUE(ParseSparseRecordLayout(mdf::ByteSpan(tailRec.data(), tailRec.size()), l));
    EXPECT_EQ(l.Entries[0].Start + l.Entries[0].Length, tailRec.size());
    // A sparse vector claiming more values than it holds gives none.
    std::vector<uint8_t> liar = {0x30, 0, 4, 0, 1, 0, 0, 1, 0, 0x0F, 0x80, 5, 0, 200, 0};
    ASSERT_TRUE(ParseSparseRecordLayout(mdf::ByteSpan(liar.data(), liar.size()), l));
    CVariableEntry e;
    EXPECT_FALSE(FindSparseValue(mdf::ByteSpan(liar.data(), liar.size()), l, 1, e));
}

// Stand-in value cases for the tests: int as little-endian, varchar as bytes.
QString TestCase(CSqlRecoveryTool&, const CColumnValueRef& ref, ValueOutput mode) {
    // An absent value prints the bare word NULL. The decoder's own null texts below differ from
    // it, and that shows which path produced a text.
    if (!ref.Present) return QStringLiteral("NULL");
    // Type 56 is read as a 32-bit little-endian integer from the value's first byte. Every other
    // type is taken as Latin-1 text.
    if (ref.Column->SystemTypeId == 56) return QString::number(ref.Bytes.i32(0));
    const QString t = QString::fromLatin1(reinterpret_cast<const char*>(ref.Bytes.data()), int(ref.Bytes.size()));
    // Only insert output wraps the text in single quotes.
    return mode == ValueOutput::Insert ? QStringLiteral("'") + t + QStringLiteral("'") : t;
}

// The decoder reads the process-wide recovery state, so SetUp fixes the layout flags it depends
// on. TearDown clears the save flags so a save mode set by one test does not carry into the next.
class SparseDecode : public ::testing::Test {
protected:
    void SetUp() override {
        st = CRecoveryState::Instance();
        st->CatalogLayout2005 = 1;
        st->Layout2008Plus = 1;
        st->Layout2012Plus = 0;
        st->SaveRequested = 0;
        st->SaveFormat = 0;
        table.BracketedName = "[dbo].[T]";
        table.DisplayName = "dbo.T";
        table.HasSparseColumns = 1;
        engine.CurrentTable = &table;
    }
    void TearDown() override {
        st->SaveRequested = 0;
        st->SaveFormat = 0;
    }
    CColumnInfo& Column(uint16_t id, const QString& name, uint8_t type, uint16_t pos, uint32_t nullBit) {
        // The column is inserted in id order and set up in place. The reference returned lets a
        // test mark it sparse, computed or as a column set.
        CColumnInfo& c = CSqlRecoveryTool::InsertColumnOrdered(table, id);
        c.Name = name;
        c.SystemTypeId = type;
        c.PhysicalPosition = pos;
        c.NullBit = nullBit;
        c.RowsetOrdinal = id;
        return c;
    }
    // Writes the record on page 1 and decodes it.
    QString Decode(const std::vector<uint8_t>& record) {
        // The record goes onto page 1, and `at` is its byte offset within that page.
        PageBuilder page(1, 77);
        const uint16_t at = page.addRecord(record);
        FileBuilder file(4);
        file.setPage(1, page.data());
        const QString path = dir.path() + "/sparse.mdf";
        EXPECT_TRUE(file.write(path));
        // Handles left open on an earlier test's file are closed before the new file is opened as
        // file 1.
        engine.PageSource.closeAll();
        EXPECT_GE(engine.PageSource.openFile(1, path), 0);
        // Page 1 starts at byte 8192, so 8192 + at is the record's offset in the file.
        return DecodeSparseRecordWith(engine, 8192 + at, 1, TestCase);
    }
    QTemporaryDir dir;
    CRecoveryState* st = nullptr;
    CSqlRecoveryTool engine;
    CTableInfo table;
};

TEST_F(SparseDecode, DisplayTextsOfEveryKindOfColumn) {
    // Id is the 4 fixed bytes right after the header. A position of 0xFFFF puts Note in the
    // variable part.
    Column(1, "Id", 56, 4, 1);
    Column(2, "Note", 167, uint16_t(-1), 2);  // variable entry 1
    Column(3, "Sp1", 56, 0, 3).IsSparse = 1;
    // Sp2 has id 4, which the vector does not hold, so its value comes back absent and TestCase
    // prints NULL.
    Column(4, "Sp2", 56, 0, 4).IsSparse = 1;
    Column(5, "Calc", 56, 0, 5).IsComputed = 1;
    Column(6, "Cs", 165, 0, 6).IsColumnSet = 1;
    RecordParts parts;
    parts.statusA = 0x30;
    parts.fixed = {7, 0, 0, 0};
    // Only Id and Note are counted. The sparse, computed and column-set columns are not stored as
    // ordinary columns.
    parts.columnCount = 2;
    parts.variable = {{'h', 'i'}, SparseVector({{3, {42, 0, 0, 0}}})};
    parts.complex = {false, true};
    Decode(BuildRecord(parts));
    // Computed and column-set columns get fixed labels and no stored value. Sp1 shows the 42 found
    // under id 3.
    EXPECT_EQ(st->DisplayRowValues,
              QStringList({"7", "hi", "42", "NULL", "Formula Base Data", "Column_Set data"}));
    // With no save requested, nothing is gathered for export.
    EXPECT_TRUE(engine.ExportRowValues.isEmpty());
}

TEST_F(SparseDecode, RecordWithoutVectorShowsSparseColumnsAsNull) {
    Column(1, "Id", 56, 4, 1);
    Column(2, "Sp", 56, 0, 2).IsSparse = 1;
    RecordParts parts;
    // Status 0x10 with no variable part gives no sparse vector, so every sparse column is absent.
    parts.statusA = 0x10;
    parts.fixed = {9, 0, 0, 0};
    parts.columnCount = 1;
    Decode(BuildRecord(parts));
    EXPECT_EQ(st->DisplayRowValues, QStringList({"9", "NULL"}));
}

TEST_F(SparseDecode, NullColumnsAndSkippedRecords) {
    Column(1, "Id", 56, 4, 1);
    Column(2, "Note", 167, uint16_t(-1), 2);
    RecordParts parts;
    parts.statusA = 0x30;
    parts.fixed = {7, 0, 0, 0};
    parts.columnCount = 2;
    parts.nullBitmap = {0x02};
    parts.variable = {{}};
    Decode(BuildRecord(parts));
    // The leading space in " NULL" comes from the null bitmap path and not from TestCase, which
    // would give "NULL".
    EXPECT_EQ(st->DisplayRowValues, QStringList({"7", " NULL"}));
    // A ghost record (status 0x3C) is skipped and leaves the texts alone.
    parts.statusA = 0x3C;
    // Status 0x3C is rejected by SparseStatusAccepted, so the texts from the previous record stay
    // as they were.
    Decode(BuildRecord(parts));
    EXPECT_EQ(st->DisplayRowValues, QStringList({"7", " NULL"}));
}

TEST_F(SparseDecode, InsertStatements) {
    // Save format 1 makes Decode return an insert statement in place of filling the display texts.
    st->SaveRequested = 1;
    st->SaveFormat = 1;
    Column(1, "Id", 56, 4, 1);
    Column(2, "Note", 167, uint16_t(-1), 2);
    RecordParts parts;
    parts.statusA = 0x30;
    parts.fixed = {7, 0, 0, 0};
    parts.columnCount = 2;
    parts.nullBitmap = {0x02};
    parts.variable = {{}};
    // Bit 1 nulls Note, and the insert writes NULL for it unquoted.
    EXPECT_EQ(Decode(BuildRecord(parts)), "insert into [dbo].[T] ([Id],[Note]) values (7,NULL);");

    // NOT NULL columns that are marked NULL, a name with "]", a sparse value.
    table.Columns.clear();
    // A "]" in a name is doubled inside the brackets, giving [a]]b].
    Column(1, "a]b", 56, 4, 1).StatusLow = 1;
    Column(2, "Txt", 167, uint16_t(-1), 2).StatusLow = 1;
    Column(3, "Sp", 56, 0, 3).IsSparse = 1;
    // Both Id and Txt are marked null here. With StatusLow set they are written as 0 and '' in
    // place of NULL.
    parts.nullBitmap = {0x03};
    parts.variable = {{}, SparseVector({{3, {5, 0, 0, 0}}})};
    parts.complex = {false, true};
    EXPECT_EQ(Decode(BuildRecord(parts)), "insert into [dbo].[T] ([a]]b],[Txt],[Sp]) values (0,'',5);");
    // When saving, the display texts are left empty.
    EXPECT_TRUE(st->DisplayRowValues.isEmpty());
}

TEST_F(SparseDecode, FileSaveFillsExportRow) {
    st->SaveRequested = 1;
    st->SaveFormat = 2;
    int written = 0;
    QStringList seen;
    // Save format 2 sends each row through the WriteExportRow hook. This one records the row and
    // how often it was called.
    DecoderHooks().WriteExportRow = [&](CSqlRecoveryTool& e) {
        ++written;
        seen = e.ExportRowValues;
        return true;
    };
    Column(1, "Id", 56, 4, 1);
    Column(2, "Sp", 56, 0, 2).IsSparse = 1;
    RecordParts parts;
    parts.statusA = 0x30;
    parts.fixed = {3, 0, 0, 0};
    parts.columnCount = 1;
    parts.variable = {SparseVector({{2, {8, 0, 0, 0}}})};
    // The only variable entry is the sparse vector.
    parts.complex = {true};
    const int64_t before = st->ProgressCounter;
    Decode(BuildRecord(parts));
    // The hook is restored before the checks because the lambda refers to this test's locals. It
    // must not stay installed once they are gone.
    DecoderHooks() = DefaultRowDecoderHooks();
    EXPECT_EQ(written, 1);
    EXPECT_EQ(seen, QStringList({"3", "8"}));
    // One exported row advances the progress counter by one.
    EXPECT_EQ(st->ProgressCounter, before + 1);
}

}  // namespace
