/*
 * Tests the LOB reader against data files built page by page. The helpers encode records with a
 * 14-byte header (length at 2, type at 12): small roots with inline data, data records and link
 * nodes. LobFile packs these records into pages and returns their locators. LobTest writes and
 * opens the files through CPageSource, then walks from a root with ReadLobText, CopyLobToBytes or
 * CopyLobToFile. Every context shares the fixture's three link lists, and several tests check that
 * a walk leaves them empty. The cases cover value shapes, decoding, repeated and looping links,
 * unreachable or damaged records, walk limits, stopping and the temporary file used for copies.
 */
#include "values/lob_reader.h"

#include "io/page_source.h"
#include "support/page_builder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextCodec>

#include <sys/stat.h>

using namespace mdf;
using testing_support::FileBuilder;
using testing_support::PageBuilder;

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian write that grows the vector as needed.
void Put16(Bytes& b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// Eight bytes: a 4-byte little-endian page number, then the file id, then the slot.
void PutLocator(Bytes& b, size_t at, const LobRecordLocator& l) {
    if (b.size() < at + 8) b.resize(at + 8);
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(l.PageNumber >> (8 * i));
    Put16(b, at + 4, l.FileId);
    Put16(b, at + 6, l.Slot);
}
// The length counts the header itself and is cut to 16 bits.
Bytes Header(uint16_t type, size_t length) {
    Bytes r(14, 0);
    r[0] = 0x08;
    Put16(r, 2, uint16_t(length));
    Put16(r, 12, type);
    return r;
}
// Type 0: the data length sits at 14 and the data starts at 20. Put16 leaves 16 bytes, which
// resize pads to 20.
Bytes SmallRoot(const Bytes& data) {
    Bytes r = Header(0, 20 + data.size());
    Put16(r, 14, uint16_t(data.size()));
    r.resize(20);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}
// Type 3: the data follows the 14-byte header directly.
Bytes Data(const Bytes& data) {
    Bytes r = Header(3, 14 + data.size());
    r.insert(r.end(), data.begin(), data.end());
    return r;
}
// The link count is at 16 and the links start at 28. Entries are 16 bytes apart for type 2 and 12
// for other types; only the first 8 bytes of each entry are set. The resize keeps a link-less node
// at 28 bytes, because the header plus the count only reach 18.
Bytes Node(uint16_t type, const std::vector<LobRecordLocator>& links) {
    bool internal = type == 2;
    size_t first = 28, stride = internal ? 16 : 12;
    Bytes r = Header(type, first + stride * links.size());
    Put16(r, 16, uint16_t(links.size()));
    for (size_t k = 0; k < links.size(); ++k) PutLocator(r, first + stride * k, links[k]);
    r.resize(std::max(r.size(), size_t(first)));
    return r;
}
Bytes Text(const char* s) { return Bytes(s, s + strlen(s)); }

// Lays LOB records out over the pages of one data file.
class LobFile {
public:
    explicit LobFile(uint16_t fileId) : fileId_(fileId) { pages_.emplace_back(3); }
    // Starts a new page when this record's bytes, plus two slot bytes for every slot including the
    // new one, would pass 8192-96-4. The locator's page number is pages_.size(), so vector page i
    // is file page i+1, and slots restart at 0 on each page.
    LobRecordLocator add(const Bytes& record) {
        PageBuilder* p = &pages_.back();
        if (used_ + record.size() + 2 * (slots_ + 1) > 8192 - 96 - 4) {
            pages_.emplace_back(3);
            p = &pages_.back();
            used_ = 0;
            slots_ = 0;
        }
        p->addRecord(record);
        used_ += record.size();
        LobRecordLocator l;
        l.PageNumber = uint32_t(pages_.size());  // page 0 stays the file header
        l.FileId = fileId_;
        l.Slot = uint16_t(slots_++);
        return l;
    }
    // Rewrites a record in place (for trees that point back up).
    void replace(const LobRecordLocator& l, const Bytes& record) { pages_[l.PageNumber - 1].putRecordAt(offsetOf(l), record); }
    // The file gets one more page than pages_ holds and is named lob<id>.ndf inside the temporary
    // directory.
    QString write(const QTemporaryDir& dir) const {
        FileBuilder fb(int64_t(pages_.size()) + 1);
        for (size_t i = 0; i < pages_.size(); ++i) fb.setPage(int64_t(i) + 1, pages_[i].data());
        QString path = dir.filePath(QString("lob%1.ndf").arg(fileId_));
        fb.write(path);
        return path;
    }

private:
    // The slot array grows backwards from the page end, two little-endian bytes per slot: slot 0
    // is at 8190 and slot 1 at 8188.
    uint16_t offsetOf(const LobRecordLocator& l) const {
        const auto& d = pages_[l.PageNumber - 1].data();
        size_t at = 8192 - 2 * (l.Slot + 1);
        return uint16_t(d[at] | (d[at + 1] << 8));
    }
    uint16_t fileId_;
    std::vector<PageBuilder> pages_;
    // Record bytes and slot count on the current last page; both reset when add opens a page.
    size_t used_ = 0;
    int slots_ = 0;
};

class LobTest : public ::testing::Test {
protected:
    // A failed ASSERT inside this helper returns only from the helper, not from the test.
    void open(const LobFile& f, uint16_t id) { ASSERT_GE(src.openFile(id, f.write(dir)), 0); }
    // Each call builds a fresh context, but all contexts point at the same page source and the
    // same link lists.
    LobWalkContext context() {
        LobWalkContext c;
        c.Pages = &src;
        c.LinkOffsets = &offsets;
        c.LinkSlots = &slots;
        c.LinkFileIds = &files;
        return c;
    }
    QString text(const LobRecordLocator& l, bool unicode = false, LobWalkReport* r = nullptr) {
        LobWalkContext c = context();
        return ReadLobText(c, l.PageOffset(), l.Slot, l.FileId, false, unicode, r);
    }
    // The result string reads "NULL" for a null value and is empty otherwise.
    QByteArray copy(const LobRecordLocator& l, LobWalkReport* r = nullptr, QString* result = nullptr) {
        LobWalkContext c = context();
        QByteArray out;
        QString res = CopyLobToBytes(c, l.PageOffset(), l.Slot, l.FileId, out, r);
        if (result) *result = res;
        return out;
    }
    QTemporaryDir dir;
    CPageSource src;
    QList<int64_t> offsets;
    QList<uint16_t> slots, files;
};

// Type 0 yields its inline bytes. Type 4 joins its data links in order. Type 5 follows its type 2
// nodes in link order, so i2 before i1 gives "cdab". Type 8 reads as "NULL". Types 1, 6 and 9 give
// empty text, yet the report is complete.
TEST_F(LobTest, ShapesOfValues) {
    LobFile f(1);
    LobRecordLocator small = f.add(SmallRoot(Text("hello")));
    LobRecordLocator d1 = f.add(Data(Text("ab")));
    LobRecordLocator d2 = f.add(Data(Text("cd")));
    LobRecordLocator root = f.add(Node(4, {d1, d2}));
    LobRecordLocator i1 = f.add(Node(2, {d1}));
    LobRecordLocator i2 = f.add(Node(2, {d2}));
    LobRecordLocator tree = f.add(Node(5, {i2, i1}));
    LobRecordLocator nul = f.add(Header(8, 14));
    LobRecordLocator odd1 = f.add(Header(1, 14)), odd6 = f.add(Header(6, 14)), odd9 = f.add(Header(9, 14));
    open(f, 1);
    const struct {
        const char* name;
        LobRecordLocator at;
        const char* expected;
    } cases[] = {{"small root", small, "hello"}, {"large root", root, "abcd"}, {"two levels", tree, "cdab"},
                 {"NULL", nul, "NULL"},       {"type 1", odd1, ""},         {"type 6", odd6, ""},
                 {"type 9", odd9, ""}};
    for (const auto& c : cases) {
        LobWalkReport r;
        EXPECT_EQ(text(c.at, false, &r), QString(c.expected)) << c.name;
        EXPECT_TRUE(r.Complete()) << c.name;
        QString res;
        QByteArray bytes = copy(c.at, nullptr, &res);
        // A null copy writes no bytes and signals itself only through the result string.
        if (QString(c.expected) == "NULL") {
            EXPECT_EQ(res, QString("NULL"));
            EXPECT_TRUE(bytes.isEmpty());
        } else {
            EXPECT_EQ(bytes, QByteArray(c.expected)) << c.name;
            EXPECT_TRUE(res.isEmpty());
        }
    }
    // The shared link lists are empty after every walk.
    EXPECT_TRUE(offsets.isEmpty());
    EXPECT_TRUE(files.isEmpty());
}

// Records hold UTF-16LE pairs, so "h\0i\0" plus "!\0" reads as "hi!".
TEST_F(LobTest, UnicodeAndCollectedBytes) {
    LobFile f(1);
    LobRecordLocator d1 = f.add(Data({'h', 0, 'i', 0}));
    LobRecordLocator small = f.add(SmallRoot({'!', 0}));
    LobRecordLocator root = f.add(Node(4, {d1, small}));
    open(f, 1);
    EXPECT_EQ(text(root, true), QString("hi!"));
    QByteArray collected;
    LobWalkContext c = context();
    // With collection on, the raw bytes of every record are gathered in link order: six bytes,
    // undecoded.
    c.CollectLobBytes = 1;
    c.LobBytes = &collected;
    ReadLobText(c, root.PageOffset(), root.Slot, 1, true, false);
    EXPECT_EQ(collected, QByteArray("h\0i\0!\0", 6));
}

// A two-byte Shift_JIS character is split across two data records. The expected text shows the
// codec decodes the joined bytes, not each record alone.
TEST_F(LobTest, CodePageCharacterSplitBetweenRecords) {
    QTextCodec* sjis = QTextCodec::codecForName("Shift_JIS");
    if (!sjis) GTEST_SKIP() << "no Shift_JIS codec";
    QByteArray enc = sjis->fromUnicode(QString::fromUtf8("\xE6\x97\xA5"));  // one two-byte character
    ASSERT_EQ(enc.size(), 2);
    LobFile f(1);
    LobRecordLocator a = f.add(Data({'x', uint8_t(enc[0])}));
    LobRecordLocator b = f.add(Data({uint8_t(enc[1]), 'y'}));
    LobRecordLocator root = f.add(Node(4, {a, b}));
    open(f, 1);
    LobWalkContext c = context();
    c.Codec = sjis;
    EXPECT_EQ(ReadLobText(c, root.PageOffset(), root.Slot, 1, false, false), QString::fromUtf8("x\xE6\x97\xA5y"));
    // Without a code page every byte stays one character.
    EXPECT_EQ(text(root).size(), 4);
}

// Both files hold a record at page 1 slot 0. Reading "two" shows the file id tells them apart. The
// result "onetwo" rather than "onetwoone" shows the repeated link to a is not read again.
TEST_F(LobTest, SamePageAndSlotInAnotherFileIsVisited) {
    LobFile f1(1), f2(2);
    LobRecordLocator a = f1.add(Data(Text("one")));
    LobRecordLocator b = f2.add(Data(Text("two")));
    ASSERT_EQ(a.PageNumber, b.PageNumber);
    ASSERT_EQ(a.Slot, b.Slot);
    LobRecordLocator root = f1.add(Node(4, {a, b, a}));
    open(f1, 1);
    open(f2, 2);
    EXPECT_EQ(text(root), QString("onetwo"));
}

TEST_F(LobTest, LoopingTreeEnds) {
    LobFile f(1);
    LobRecordLocator d = f.add(Data(Text("x")));
    // Placeholders of the final size, rewritten once every locator is known.
    LobRecordLocator n1 = f.add(Node(2, {d, d, d, d}));
    LobRecordLocator n2 = f.add(Node(2, {d, d, d, d}));
    // n1 -> n2 -> n1 and each names itself and the root.
    LobRecordLocator root = f.add(Node(4, {n1}));
    f.replace(n1, Node(2, {n1, n2, d, root}));
    f.replace(n2, Node(2, {n1, n2, d, root}));
    open(f, 1);
    LobWalkReport r;
    EXPECT_EQ(text(root, false, &r), QString("x"));
    // root, n1, n2 and d are each visited once despite the loops.
    EXPECT_EQ(r.RecordsVisited, 4);
    EXPECT_EQ(copy(root), QByteArray("x"));
}

TEST_F(LobTest, UnreachableRecordsAreCountedAndTheRestRead) {
    LobFile f(1);
    LobRecordLocator d = f.add(Data(Text("ok")));
    // These locators name a page past the file's end, a file id that is never opened, and a slot
    // that is not on the page.
    LobRecordLocator beyond{5000, 1, 0}, noFile{1, 9, 0}, noSlot{d.PageNumber, 1, 300};
    LobRecordLocator root = f.add(Node(4, {beyond, noFile, noSlot, d}));
    open(f, 1);
    LobWalkReport r;
    EXPECT_EQ(text(root, false, &r), QString("ok"));
    EXPECT_EQ(r.MissingRecords, 3);
    EXPECT_FALSE(r.Complete());
    EXPECT_FALSE(r.Describe().isEmpty());
    // The reused report shows 1, not 4, so each call starts the report afresh.
    EXPECT_EQ(text(beyond, false, &r), QString());
    EXPECT_EQ(r.MissingRecords, 1);
}

TEST_F(LobTest, LengthsPastThePageAreCut) {
    // A small root claiming 60000 bytes, a data record whose length is below 14
    // (so that length - 14 wraps), and a link list longer than its page.
    PageBuilder p(3);
    Bytes big = SmallRoot(Text("abc"));
    Put16(big, 14, 60000);
    uint16_t at = p.addRecord(big);
    (void)at;
    Bytes wrap = Data(Text("zz"));
    Put16(wrap, 2, 3);
    p.addRecord(wrap);
    Bytes node = Node(4, {});
    Put16(node, 16, 65535);
    p.putRecordAt(8100, node);
    // Slot offsets are set by hand. The last one, 9000, lies past the 8192-byte page.
    std::vector<uint16_t> sl = {96, uint16_t(96 + big.size()), 8100, 9000};
    p.slots(sl);
    FileBuilder fb(2);
    fb.setPage(1, p.data());
    QString path = dir.filePath("cut.mdf");
    ASSERT_TRUE(fb.write(path));
    ASSERT_GE(src.openFile(1, path), 0);
    for (uint16_t slot : {0, 1, 2, 3}) {
        LobWalkReport r;
        LobWalkContext c = context();
        // 8192 is the byte offset of page 1. Each slot holds one record with a bad length, so each
        // read counts exactly one damaged record and returns at most a page of text.
        QString t = ReadLobText(c, 8192, slot, 1, false, false, &r);
        EXPECT_LE(t.size(), 8192);
        EXPECT_EQ(r.DamagedRecords, 1) << slot;
    }
}

// A root over `nodes` internal nodes of `links` data records each.
LobRecordLocator WideTree(LobFile& f, int nodes, int links) {
    // Leaf n holds the single byte 'a'+n%26. The tree has nodes*links leaves, plus nodes internal
    // nodes, plus the root.
    std::vector<LobRecordLocator> internal;
    for (int n = 0; n < nodes; ++n) {
        std::vector<LobRecordLocator> leaves;
        for (int k = 0; k < links; ++k) leaves.push_back(f.add(Data({uint8_t('a' + n % 26)})));
        internal.push_back(f.add(Node(2, leaves)));
    }
    return f.add(Node(4, internal));
}

// The text walk reads the first node's 500 'a' bytes and skips the second node. The byte copy
// reads all 1000 bytes and its report is complete.
TEST_F(LobTest, TextWalkPassesOverNodesBeyondItsPendingLimit) {
    LobFile f(1);
    LobRecordLocator root = WideTree(f, 2, 500);
    open(f, 1);
    LobWalkReport r;
    QString t = text(root, false, &r);
    EXPECT_EQ(t, QString(500, QLatin1Char('a')));
    EXPECT_EQ(r.NodesSkipped, 1);
    EXPECT_FALSE(r.Complete());
    LobWalkReport rc;
    QByteArray all = copy(root, &rc);
    EXPECT_EQ(all.size(), 1000);
    EXPECT_TRUE(rc.Complete());
}

// Visits stop at the root plus kLobCopyRecordLimit. Fifty-two of the records counted are internal
// nodes with no data, so the byte count is the limit minus 52.
TEST_F(LobTest, RecordLimitIsReported) {
    LobFile f(1);
    LobRecordLocator root = WideTree(f, 52, 500);  // 26052 records below the root
    open(f, 1);
    LobWalkReport r;
    QByteArray bytes = copy(root, &r);
    EXPECT_TRUE(r.LimitReached);
    EXPECT_EQ(r.RecordsVisited, 1 + kLobCopyRecordLimit);
    EXPECT_EQ(bytes.size(), kLobCopyRecordLimit - 52);
}

TEST_F(LobTest, StopEndsTheWalk) {
    LobFile f(1);
    LobRecordLocator d = f.add(Data(Text("ab")));
    LobRecordLocator root = f.add(Node(4, {d, d}));
    open(f, 1);
    int calls = 0, stops = 0;
    LobWalkContext c = context();
    // StopRequested turns true on its third call. The walk then returns empty text, calls
    // OnStopped once and still leaves the link lists empty.
    c.StopRequested = [&] { return ++calls > 2; };
    c.OnStopped = [&] { ++stops; };
    LobWalkReport r;
    EXPECT_EQ(ReadLobText(c, root.PageOffset(), root.Slot, 1, false, false, &r), QString());
    EXPECT_TRUE(r.Stopped);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(offsets.isEmpty());
}

TEST_F(LobTest, TempFileRoundTrip) {
    LobFile f(1);
    LobRecordLocator d1 = f.add(Data(Text("large")));
    LobRecordLocator d2 = f.add(Data(Text(" value")));
    LobRecordLocator root = f.add(Node(4, {d1, d2}));
    LobRecordLocator nul = f.add(Header(8, 14));
    open(f, 1);
    QString base = dir.filePath("im.txt");
    // Something already at the configured path does not stop the value.
    QFile squat(base);
    ASSERT_TRUE(squat.open(QIODevice::WriteOnly));
    squat.write("other");
    squat.close();

    // Create takes a fresh path in base's directory rather than the occupied base. The file is
    // created with mode 0600. ReadBackAndRemove returns the contents, sets isNull only for a
    // "NULL" result, and deletes the file.
    CLobTempFile tf;
    ASSERT_TRUE(tf.Create(base));
    QString made = tf.Path();
    EXPECT_NE(made, base);
    EXPECT_EQ(QFileInfo(made).path(), dir.path());
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    LobWalkContext c = context();
    QString res = CopyLobToFile(c, root.PageOffset(), root.Slot, 1, tf.Descriptor());
    bool isNull = true;
    EXPECT_EQ(tf.ReadBackAndRemove(res, &isNull), QByteArray("large value"));
    EXPECT_FALSE(isNull);
    EXPECT_FALSE(QFile::exists(made));

    CLobTempFile tn;
    ASSERT_TRUE(tn.Create(base));
    QString madeNull = tn.Path();
    res = CopyLobToFile(c, nul.PageOffset(), nul.Slot, 1, tn.Descriptor());
    EXPECT_EQ(res, QString("NULL"));
    EXPECT_TRUE(tn.ReadBackAndRemove(res, &isNull).isEmpty());
    EXPECT_TRUE(isNull);
    EXPECT_FALSE(QFile::exists(madeNull));

    // In-row bytes written by the caller.
    CLobTempFile tr;
    ASSERT_TRUE(tr.Create(base));
    const uint8_t inRow[] = {1, 2, 3};
    EXPECT_TRUE(tr.Write(ByteSpan(inRow, 3)));
    EXPECT_EQ(tr.ReadBackAndRemove(QString()), QByteArray("\x01\x02\x03", 3));

    // The squatter's file is left exactly as it was.
    QFile squatted(base);
    ASSERT_TRUE(squatted.open(QIODevice::ReadOnly));
    EXPECT_EQ(squatted.readAll(), QByteArray("other"));
}

// Two Creates on one base get different paths. A failed Create leaves the descriptor at -1, and an
// empty base fails.
TEST_F(LobTest, TempFileNamesAreFreshAndFailureIsClean) {
    QString base = dir.filePath("im.txt");
    CLobTempFile a, b;
    ASSERT_TRUE(a.Create(base));
    ASSERT_TRUE(b.Create(base));
    EXPECT_NE(a.Path(), b.Path());
    CLobTempFile missing;
    EXPECT_FALSE(missing.Create(dir.filePath("no/such/folder/im.txt")));
    EXPECT_EQ(missing.Descriptor(), -1);
    EXPECT_FALSE(missing.Create(QString()));
}

}  // namespace
