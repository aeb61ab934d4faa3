/*
 * Builds binary XML byte streams by hand and checks the text DecodeBinaryXml and
 * DecodeBinaryXmlValue produce from them. Each document starts with a five-byte header; name
 * definitions (F0) then fill a table that qualified names (EF) reference by 1-based index,
 * followed by tokens for elements, attributes, text and typed values. The expected strings show
 * text written as numeric character references, names written as they are, and typed values
 * formatted as dates, times and numbers. DecodeBinaryXmlValue also reports whether decoding
 * finished, where an unknown token stopped it and whether an operand ran past the end.
 */
#include "values/binary_xml.h"

#include <gtest/gtest.h>

#include <QString>

#include <vector>

using namespace mdf;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Header() { return {0xDF, 0xFF, 0x01, 0xB0, 0x04}; }

void Add(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Writes each UTF-16 code unit low byte first, so a non-BMP character becomes its two surrogate
// units.
Bytes Utf16(const QString& s) {
    Bytes out;
    for (QChar c : s) {
        out.push_back(uint8_t(c.unicode()));
        out.push_back(uint8_t(c.unicode() >> 8));
    }
    return out;
}

// The single length byte counts UTF-16 code units, so this helper and Text only encode fewer than
// 128 units; longer lengths need continuation bytes, built by hand in
// LongTextLengthUsesThreeBytes.
Bytes NameDef(const QString& s) {
    Bytes b{0xF0, uint8_t(s.size())};
    Add(b, Utf16(s));
    return b;
}

Bytes Text(const QString& s) {
    Bytes b{0x11, uint8_t(s.size())};
    Add(b, Utf16(s));
    return b;
}

// Qualified name from name-table entries, used by an element (F8) or an attribute (F6).
Bytes QName(uint8_t prefix, uint8_t local, uint8_t user) { return {0xEF, 0, prefix, local, user, 0}; }

// Prepends the valid header to the given tokens, kept in their given order.
Bytes Doc(std::initializer_list<Bytes> parts) {
    Bytes b = Header();
    for (const auto& p : parts) Add(b, p);
    return b;
}

QString Decode(const Bytes& b, XmlQuoting q = XmlQuoting::Plain) {
    return DecodeBinaryXml(ByteSpan(b.data(), b.size()), q);
}

struct Case {
    const char* name;
    Bytes input;
    const char* expected;
};

TEST(BinaryXml, WorkedExamples) {
    // F8 opens an element and F6 an attribute from the qualified name before it, F5 ends the start
    // tag, F7 closes the element, and F8 followed by 1 reuses the first qualified name. Day 1460
    // (B4 05) is the last day of year 4: three 365-day years plus leap year 4 make 1461 days from
    // 0001-01-01. Decimal operands are length, precision, scale, sign (1 positive) and a
    // little-endian magnitude, so 0x3039 = 12345 at scale 2 gives 123.45, and 0x03E8 = 1000 gives
    // 10 with its trailing zeros dropped.
    const Case cases[] = {
        {"element with attribute and text",
         Doc({NameDef("a"), NameDef("b"), QName(0, 1, 0xF8), QName(0, 2, 0xF6), Text("x"), {0xF5}, Text("hi"),
              {0xF7}}),
         "<a b=\"&#x0078;\">&#x0068;&#x0069;</a>"},
        {"empty element is never self-closing", Doc({NameDef("a"), QName(0, 1, 0xF8), {0xF7}}), "<a></a>"},
        {"prefixed name", Doc({NameDef("p"), NameDef("e"), QName(1, 2, 0xF8), {0xF7}}), "<p:e></p:e>"},
        {"element by index", Doc({NameDef("a"), QName(0, 1, 0xF8), {0xF7}, {0xF8, 1}, {0xF7}}), "<a></a><a></a>"},
        {"surrogate pair", Doc({Text(QString::fromUcs4(U"\U0001F600"))}), "&#x1f600;"},
        {"markup characters become references", Doc({Text("<'&")}), "&#x003c;&#x0027;&#x0026;"},
        {"header only", Header(), ""},
        {"bad header", Bytes{0xDF, 0xFF, 0x03, 0xB0, 0x04}, ""},
        {"date day 0", Doc({{0x7F, 0, 0, 0}}), "0001-01-01"},
        {"date day 1460", Doc({{0x7F, 0xB4, 0x05, 0}}), "0004-12-31"},
        {"real 3.0", Doc({{0x03, 0x00, 0x00, 0x40, 0x40}}), "3"},
        {"real 2.5", Doc({{0x03, 0x00, 0x00, 0x20, 0x40}}), "2.500000"},
        {"decimal 123.45", Doc({{0x87, 5, 10, 2, 1, 0x39, 0x30}}), "123.45"},
        {"decimal 10", Doc({{0x87, 5, 10, 2, 1, 0xE8, 0x03}}), "10"},
        {"decimal -0.005", Doc({{0x87, 4, 10, 3, 0, 5}}), "-0.005"},
        {"decimal of 16 magnitude bytes",
         Doc({{0x87, 19, 38, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}}), "18446744073709551616"},
        {"time", Doc({{0x7D, 0x00, 0x0F, 0x00, 0, 0, 0}}), "01:04:00"},
        {"time with offset", Doc({{0x7A, 0x00, 0x0F, 0x00, 0, 0, 0, 60, 0}}), "02:04:00+01:00"},
        {"time with negative offset", Doc({{0x7A, 0x00, 0x0F, 0x00, 0, 0, 0, 0xC4, 0xFF}}), "00:04:00-01:00"},
        {"date with offset Z", Doc({{0x7C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}), "0001-01-01Z"},
        {"date with positive offset", Doc({{0x7C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60, 0}}), "0001-01-02+01:00"},
        {"date with offset out of range", Doc({{0x7C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x84, 0x03}}), ""},
        {"typed value as attribute",
         Doc({NameDef("a"), NameDef("n"), QName(0, 1, 0xF8), QName(0, 2, 0xF6), {0x7F, 0, 0, 0}, {0xF5}, {0xF7}}),
         "<a n=\"0001-01-01\"></a>"},
        {"consecutive texts are joined", Doc({Text("a"), Text("b")}), "&#x0061;&#x0062;"},
        {"extension skipped", Doc({{0xEA, 2, 9, 9}, Text("a")}), "&#x0061;"},
    };
    // Every case decodes with plain quoting. Time offsets count minutes: 60 prints +01:00 and
    // 0xFFC4 = -60 prints -01:00, moving the printed time by that hour, while 0x0384 = 900 minutes
    // makes the date case decode to nothing.
    for (const Case& c : cases) EXPECT_EQ(Decode(c.input), QString::fromUtf8(c.expected)) << c.name;
}

TEST(BinaryXml, ProcessingInstructionDataIsText) {
    // PI data and comments are written as they are (not as references).
    EXPECT_EQ(Decode(Doc({NameDef("pi"), {0xF4, 1, 2}, Utf16("ab")})), QString("<?pi ab?>"));
}

TEST(BinaryXml, ApostrophesDoubledOnlyForLiterals) {
    // The comment's length is the byte at offset 6, right after the five header bytes and F3, and
    // is set to the four characters of "it's".
    Bytes comment = Doc({{0xF3, 5}, Utf16("it's")});
    comment[6] = 4;
    EXPECT_EQ(Decode(comment), QString("<!--it's-->"));
    // DoubledApostrophes doubles the apostrophe in comment text and in names, while plain quoting
    // leaves both as they are.
    EXPECT_EQ(Decode(comment, XmlQuoting::DoubledApostrophes), QString("<!--it''s-->"));

    Bytes named = Doc({NameDef("o'k"), QName(0, 1, 0xF8), {0xF7}});
    EXPECT_EQ(Decode(named), QString("<o'k></o'k>"));
    EXPECT_EQ(Decode(named, XmlQuoting::DoubledApostrophes), QString("<o''k></o''k>"));
}

TEST(BinaryXml, UnknownTokenIsReported) {
    Bytes b = Doc({NameDef("a"), QName(0, 1, 0xF8), Text("x"), {0x55, 1, 2}});
    BinaryXmlResult r = DecodeBinaryXmlValue(ByteSpan(b.data(), b.size()));
    EXPECT_FALSE(r.Complete);
    EXPECT_EQ(r.StopToken, 0x55);
    // StopOffset is the position of the 0x55 token itself, three bytes before the end, and
    // everything decoded before it stays in Text.
    EXPECT_EQ(r.StopOffset, int64_t(b.size() - 3));
    // The text before the unknown token is kept.
    EXPECT_EQ(r.Text, QString("<a>&#x0078;"));
}

TEST(BinaryXml, TextCutByTheValueKeepsWhatCameBefore) {
    // The text claims 10 units but only five bytes follow; the two whole characters are kept, the
    // lone last byte becomes one more character, and Truncated is set rather than Complete.
    Bytes b = Doc({NameDef("a"), QName(0, 1, 0xF8), {0x11, 10, 'h', 0, 'i', 0, 'x'}});
    BinaryXmlResult r = DecodeBinaryXmlValue(ByteSpan(b.data(), b.size()));
    EXPECT_TRUE(r.Truncated);
    EXPECT_FALSE(r.Complete);
    EXPECT_EQ(r.Text, QString("<a&#x0068;&#x0069;&#x0078;"));
}

// Each document ends inside an operand: a name or text longer than the bytes left, a qualified
// name, real, decimal, time or date missing bytes, a bare F8, or a comment or extension length cut
// off. The last claims FF FF FF FF 0F = 0xFFFFFFFF code units and is still only reported as
// truncated.
TEST(BinaryXml, OperandsPastTheEndAreNotRead) {
    const Bytes cases[] = {
        Doc({{0xF0, 40, 'a'}}), Doc({{0xEF, 0, 1}}), Doc({{0x03, 0, 0}}), Doc({{0x87, 30, 1, 2, 1, 5}}),
        Doc({{0x7D, 7, 1}}),    Doc({{0x7A, 7}}),    Doc({{0x7C, 0, 0}}), Doc({{0xF8}}),
        Doc({{0xF3, 0x81}}),    Doc({{0xEA, 9}}),    Doc({{0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}}),
    };
    for (const Bytes& b : cases) {
        BinaryXmlResult r = DecodeBinaryXmlValue(ByteSpan(b.data(), b.size()));
        EXPECT_TRUE(r.Truncated) << b.size();
        EXPECT_FALSE(r.Complete);
    }
}

TEST(BinaryXml, LongTextLengthUsesThreeBytes) {
    // 16384 characters: the length takes three bytes (80 80 01).
    QString s(16384, QLatin1Char('a'));
    Bytes b = Header();
    // Length bytes carry 7 bits each, low group first: 0 + 0 * 128 + 1 * 16384 = 16384.
    Add(b, {0x11, 0x80, 0x80, 0x01});
    Add(b, Utf16(s));
    BinaryXmlResult r = DecodeBinaryXmlValue(ByteSpan(b.data(), b.size()));
    EXPECT_TRUE(r.Complete);
    // Every character becomes an eight-character reference such as &#x0061;, hence 16384 * 8.
    EXPECT_EQ(r.Text.size(), 16384 * 8);
}

TEST(BinaryXml, EndWithoutStartWritesNoTag) {
    // An end token with no open element writes nothing, and decoding carries on with the text
    // after it.
    Bytes b = Doc({{0xF7}, Text("a")});
    EXPECT_EQ(Decode(b), QString("&#x0061;"));
}

}  // namespace
