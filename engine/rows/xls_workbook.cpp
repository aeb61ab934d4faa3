/*
 * Builds an Excel 97-2003 file in memory and on disk. CXlsWorkbook keeps each sheet as sorted maps
 * of rows and columns of text cells, next to lists of FONT and XF records. WorkbookStream walks
 * those maps once to collect the shared strings, then emits BIFF8 records through BiffStream, and
 * BuildCompoundFile wraps that stream in an OLE2 container of 512-byte sectors. Sheet offsets in
 * the BOUNDSHEET records are unknown until the sheet substreams are written, so their positions
 * are remembered and patched afterwards. After Close there are no sheets, so cells can only be set
 * again after New; Save writes CompoundFile's bytes to a new file.
 */
#include "xls_workbook.h"

#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// BIFF8 record types used here.
namespace {
constexpr uint16_t kRecBof = 0x0809;
constexpr uint16_t kRecEof = 0x000A;
constexpr uint16_t kRecCodePage = 0x0042;
constexpr uint16_t kRecDateMode = 0x0022;
constexpr uint16_t kRecWindow1 = 0x003D;
constexpr uint16_t kRecFont = 0x0031;
constexpr uint16_t kRecXf = 0x00E0;
constexpr uint16_t kRecStyle = 0x0293;
constexpr uint16_t kRecBoundSheet = 0x0085;
constexpr uint16_t kRecSst = 0x00FC;
constexpr uint16_t kRecContinue = 0x003C;
constexpr uint16_t kRecExtSst = 0x00FF;
constexpr uint16_t kRecColInfo = 0x007D;
constexpr uint16_t kRecDimensions = 0x0200;
constexpr uint16_t kRecRow = 0x0208;
constexpr uint16_t kRecLabelSst = 0x00FD;
constexpr uint16_t kRecWindow2 = 0x023E;

// Largest body of one BIFF8 record; longer data goes on in CONTINUE records.
constexpr int kMaxRecordBody = 8224;

// Appends BIFF8 records to a stream; a record's length is patched when it ends.
class BiffStream {
public:
    // The mutable buffer itself; WorkbookStream returns a copy of it at the end.
    QByteArray& bytes() { return out_; }
    int size() const { return out_.size(); }

    // Starts a record with its type and a zero length placeholder and remembers where the header
    // begins, so end() can patch the length. Only one record can be open at a time, because a
    // second begin() overwrites start_.
    void begin(uint16_t type) {
        start_ = out_.size();
        u16(type);
        u16(0);
    }
    void end() {
        // The length counts body bytes only, after the 4-byte header, stored low byte first; for
        // example a body of one u16 gives length 2, written as 02 00.
        const int len = out_.size() - start_ - 4;
        out_[start_ + 2] = static_cast<char>(len & 0xFF);
        out_[start_ + 3] = static_cast<char>((len >> 8) & 0xFF);
    }
    // Bytes written into the open record so far; WriteSst compares this against kMaxRecordBody to
    // decide when a CONTINUE record must start.
    int bodySize() const { return out_.size() - start_ - 4; }
    int recordStart() const { return start_; }

    // Every multi-byte value is written little-endian, low byte first, as u16 and u32 build on u8.
    void u8(uint8_t v) { out_.append(static_cast<char>(v)); }
    void u16(uint16_t v) {
        u8(v & 0xFF);
        u8(v >> 8);
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    // Overwrites four bytes already written at the absolute offset `at`; used to fill the
    // BOUNDSHEET stream positions once the sheet offsets are known.
    void patch32(int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    // Writes units from..from+count-1. In the one-byte form only the low byte of each unit is
    // kept, so the caller passes highByte = true whenever NeedsHighByte finds a unit above 0xFF.
    void chars(const QString& s, bool highByte, int from, int count) {
        for (int i = from; i < from + count; ++i) {
            const ushort c = s.at(i).unicode();
            if (highByte)
                u16(c);
            else
                u8(static_cast<uint8_t>(c));
        }
    }

private:
    QByteArray out_;
    int start_ = 0;
};

// True when any UTF-16 unit is above 0xFF, which forces two bytes per unit; an empty string gives
// false.
bool NeedsHighByte(const QString& s) {
    for (QChar c : s)
        if (c.unicode() > 0xFF) return true;
    return false;
}

// A short string with a one-byte length (font and sheet names; at most 255 units).
void ShortString(BiffStream& s, const QString& text) {
    // The length field is a single byte, so at most 255 units are kept. The layout is the length
    // byte, an option byte of 0 or 1, then the units; "Sheet1" gives 06 00 followed by six bytes.
    const QString t = text.left(255);
    const bool high = NeedsHighByte(t);
    s.u8(static_cast<uint8_t>(t.size()));
    s.u8(high ? 1 : 0);
    s.chars(t, high, 0, t.size());
}

// A fixed 16-byte body; `kind` selects between the workbook globals and a worksheet substream.
void WriteBof(BiffStream& s, uint16_t kind) {
    s.begin(kRecBof);
    s.u16(0x0600);  // BIFF8
    s.u16(kind);    // 0x0005 workbook globals, 0x0010 worksheet
    s.u16(0x0DBB);  // build identifier
    s.u16(0x07CC);  // build year
    s.u32(0);       // file history flags
    s.u32(0x0006);  // lowest version that can read the file
    s.end();
}

// EOF has an empty body, so its length stays 0.
void WriteEof(BiffStream& s) {
    s.begin(kRecEof);
    s.end();
}

// Fields go out in record order, then a zero byte, then the name as a short string.
void WriteFont(BiffStream& s, const CXlsFont& f) {
    s.begin(kRecFont);
    s.u16(f.Height);
    s.u16(f.Options);
    s.u16(f.ColourIndex);
    s.u16(f.Weight);
    s.u16(f.Escapement);
    s.u8(f.Underline);
    s.u8(f.Family);
    s.u8(f.CharacterSet);
    s.u8(0);
    ShortString(s, f.Name);
    s.end();
}

// A fixed 20-byte body: 2+2+2 bytes, four single bytes, 4+4 bytes, then 2.
void WriteXf(BiffStream& s, const CXlsXf& x) {
    s.begin(kRecXf);
    s.u16(x.FontIndex);
    s.u16(x.FormatIndex);
    s.u16(x.TypeProtection);
    s.u8(x.Alignment);
    s.u8(x.Rotation);
    s.u8(x.TextProperties);
    s.u8(x.UsedAttributes);
    s.u32(x.BorderLines);
    s.u32(x.BorderColours);
    s.u16(x.PatternColours);
    s.end();
}

// The shared string table. Strings never split inside their 3-byte header;
// a string that goes on in a CONTINUE record repeats its option byte there.
// Also fills the EXTSST bucket positions (stream offset and offset inside
// the record of every bucket's first string).
void WriteSst(BiffStream& s, const QStringList& strings, uint32_t totalRefs, int bucketSize,
              QList<QPair<uint32_t, uint16_t>>* buckets) {
    // The SST header holds the number of LABELSST references (every cell, duplicates included),
    // then the number of unique strings.
    s.begin(kRecSst);
    s.u32(totalRefs);
    s.u32(static_cast<uint32_t>(strings.size()));
    for (int i = 0; i < strings.size(); ++i) {
        const QString& str = strings[i];
        const bool high = NeedsHighByte(str);
        const int unit = high ? 2 : 1;
        // Header and at least one character must fit, else the string starts a CONTINUE record.
        const int first = str.isEmpty() ? 0 : unit;
        // Example: with bodySize 8222 and one-byte units, 8222 + 3 + 1 = 8226 exceeds 8224, so the
        // record ends and the string header opens a CONTINUE record. The header then carries the
        // option byte itself, so it is not repeated.
        if (s.bodySize() + 3 + first > kMaxRecordBody) {
            s.end();
            s.begin(kRecContinue);
        }
        // Every bucketSize-th string is a bucket. This stores the absolute stream offset of its
        // header, and its offset from the record start; that second offset includes the record's
        // own 4-byte header.
        if (i % bucketSize == 0)
            buckets->append({static_cast<uint32_t>(s.size()), static_cast<uint16_t>(s.size() - s.recordStart())});
        s.u16(static_cast<uint16_t>(str.size()));
        s.u8(high ? 1 : 0);
        int done = 0;
        // Characters are written in chunks that fit the record that is open.
        while (done < str.size()) {
            // Room is counted in whole units; with two-byte units an odd spare byte stays unused
            // (bodySize 8221 gives room 1).
            int room = (kMaxRecordBody - s.bodySize()) / unit;
            // A surrogate pair stays in one record.
            int take = std::min(room, str.size() - done);
            // When the chunk would end on a high surrogate and more of the string follows, that
            // unit moves to the next record so the pair stays together; take can drop to 0 here.
            if (take < str.size() - done && take > 0 && str.at(done + take - 1).isHighSurrogate()) --take;
            // With no room left, the record closes and a CONTINUE record starts with the option
            // byte, because each continued part restates whether its units are one or two bytes.
            if (take <= 0) {
                s.end();
                s.begin(kRecContinue);
                s.u8(high ? 1 : 0);
                continue;
            }
            s.chars(str, high, done, take);
            done += take;
        }
    }
    // Closes the last SST or CONTINUE record; with no strings this is an SST holding only its
    // 8-byte header.
    s.end();
}

const uint8_t kCfbSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr int kSector = 512;
constexpr int kIdsPerSector = kSector / 4;
// The header holds the first 109 FAT sector numbers; more FAT sectors need DIFAT sectors.
constexpr int kHeaderDifat = 109;
// Streams shorter than this would belong in the mini stream, so BuildCompoundFile pads them up to
// this size instead.
constexpr int kMiniStreamCutoff = 4096;

// Put16 and Put32 write little-endian values into a buffer that is already sized; they never grow
// it.
void Put16(QByteArray& b, int at, uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}
void Put32(QByteArray& b, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One 128-byte directory entry.
void PutDirEntry(QByteArray& b, int at, const QString& name, uint8_t type, uint32_t child, uint32_t start,
                 uint32_t size) {
    // Names keep at most 31 units, so a terminating zero fits in the 64-byte field. The size
    // counts bytes including that zero: "Workbook" gives (8 + 1) * 2 = 18, and an empty name gives
    // 0.
    const QString n = name.left(31);
    for (int i = 0; i < n.size(); ++i) Put16(b, at + 2 * i, n.at(i).unicode());
    Put16(b, at + 64, static_cast<uint16_t>(n.isEmpty() ? 0 : (n.size() + 1) * 2));
    // The callers pass 5 for the root, 2 for the stream and 0 for unused entries. Both sibling
    // links are set to none, so only the root's child link reaches the stream entry.
    b[at + 66] = static_cast<char>(type);
    b[at + 67] = 1;  // black
    Put32(b, at + 68, kNoStream);
    Put32(b, at + 72, kNoStream);
    Put32(b, at + 76, child);
    Put32(b, at + 116, start);
    Put32(b, at + 120, size);
}

}  // namespace

// Sector layout: the stream from sector 0, then one directory sector, then the FAT sectors, then
// any DIFAT sectors, all numbered from 0 after the 512-byte header.
QByteArray BuildCompoundFile(const QString& streamName, const QByteArray& streamIn) {
    // Works on a copy, so the padding does not change the caller's array.
    QByteArray stream = streamIn;
    // A 1000-byte stream becomes 4096 bytes, or 8 sectors. The directory entry then records 4096
    // as the size, so readers see the zero padding as stream data.
    if (stream.size() < kMiniStreamCutoff) stream.append(QByteArray(kMiniStreamCutoff - stream.size(), '\0'));
    // Rounds up: 4097 bytes take 9 sectors.
    const int64_t streamSectors = (stream.size() + kSector - 1) / kSector;

    // Sectors: the stream, one directory sector, the FAT, the DIFAT (when the
    // FAT outgrows the header's 109 entries). The FAT covers itself, so count
    // until the numbers settle.
    int64_t fatSectors = 1, difatSectors = 0;
    // Example with 16000 stream sectors: the first pass gives total 16002, needFat 126 and
    // needDifat 1. The second pass gives total 16128, still 126 FAT sectors and 1 DIFAT sector, so
    // the loop stops.
    for (;;) {
        const int64_t total = streamSectors + 1 + fatSectors + difatSectors;
        const int64_t needFat = (total + kIdsPerSector - 1) / kIdsPerSector;
        const int64_t needDifat =
            needFat > kHeaderDifat ? (needFat - kHeaderDifat + kIdsPerSector - 2) / (kIdsPerSector - 1) : 0;
        if (needFat == fatSectors && needDifat == difatSectors) break;
        fatSectors = needFat;
        difatSectors = needDifat;
    }
    const uint32_t dirSector = static_cast<uint32_t>(streamSectors);
    const uint32_t firstFat = dirSector + 1;
    const uint32_t firstDifat = firstFat + static_cast<uint32_t>(fatSectors);
    const int64_t totalSectors = streamSectors + 1 + fatSectors + difatSectors;

    // One header plus every sector, zero-filled, so unused directory bytes and the stream's
    // padding are zero.
    QByteArray out(static_cast<int>(kSector * (1 + totalSectors)), '\0');
    // Header.
    memcpy(out.data(), kCfbSignature, 8);
    Put16(out, 24, 0x003E);  // minor version
    Put16(out, 26, 0x0003);  // major version 3: 512-byte sectors
    Put16(out, 28, 0xFFFE);  // little-endian
    Put16(out, 30, 9);       // sector shift
    Put16(out, 32, 6);       // mini sector shift
    Put32(out, 44, static_cast<uint32_t>(fatSectors));
    Put32(out, 48, dirSector);
    Put32(out, 56, kMiniStreamCutoff);
    Put32(out, 60, kEndOfChain);  // no mini FAT
    Put32(out, 64, 0);
    // The first DIFAT sector, or end-of-chain when the header's 109 slots are enough.
    Put32(out, 68, difatSectors ? firstDifat : kEndOfChain);
    Put32(out, 72, static_cast<uint32_t>(difatSectors));
    // The header lists up to 109 FAT sectors in order; the remaining slots are marked free.
    for (int i = 0; i < kHeaderDifat; ++i)
        Put32(out, 76 + 4 * i, i < fatSectors ? firstFat + static_cast<uint32_t>(i) : kFreeSect);

    // Sector n starts at 512 * (n + 1) because the header fills the first 512 bytes; sector 0 is
    // at offset 512.
    auto sectorAt = [](int64_t sector) { return static_cast<int>(kSector * (1 + sector)); };
    // The stream fills consecutive sectors, so its FAT chain is simply i -> i + 1.
    memcpy(out.data() + sectorAt(0), stream.constData(), static_cast<size_t>(stream.size()));

    const int dir = sectorAt(dirSector);
    // The root's child is entry 1, the stream. Its start is end-of-chain and its size is 0 because
    // there is no mini stream.
    PutDirEntry(out, dir, QStringLiteral("Root Entry"), 5, 1, kEndOfChain, 0);
    PutDirEntry(out, dir + 128, streamName, 2, kNoStream, 0, static_cast<uint32_t>(stream.size()));
    // Entries 2 and 3 stay empty and fill the rest of the 512-byte directory sector, which holds
    // four 128-byte entries.
    for (int e = 2; e < 4; ++e) PutDirEntry(out, dir + 128 * e, QString(), 0, kNoStream, 0, 0);

    // FAT.
    const int fat = sectorAt(firstFat);
    // Every slot of every FAT sector is written, and slots past the last sector stay free. With 8
    // stream sectors: slots 0..6 point to the next slot, 7 and 8 end their chains, 9 marks the FAT
    // sector, and the rest are free.
    for (int64_t i = 0; i < fatSectors * kIdsPerSector; ++i) {
        uint32_t v = kFreeSect;
        if (i < streamSectors)
            v = (i + 1 < streamSectors) ? static_cast<uint32_t>(i + 1) : kEndOfChain;
        else if (i == dirSector)
            v = kEndOfChain;
        else if (i >= firstFat && i < firstFat + fatSectors)
            v = kFatSect;
        else if (i >= firstDifat && i < firstDifat + difatSectors)
            v = kDifSect;
        Put32(out, static_cast<int>(fat + 4 * i), v);
    }
    // DIFAT sectors: 127 FAT sector numbers each, then the next DIFAT sector.
    for (int64_t d = 0; d < difatSectors; ++d) {
        const int at = sectorAt(firstDifat + d);
        for (int k = 0; k < kIdsPerSector - 1; ++k) {
            // DIFAT sector d covers FAT sectors 109 + 127 * d onward; d = 0 and k = 0 give FAT
            // sector 109.
            const int64_t fatNo = kHeaderDifat + d * (kIdsPerSector - 1) + k;
            Put32(out, at + 4 * k, fatNo < fatSectors ? firstFat + static_cast<uint32_t>(fatNo) : kFreeSect);
        }
        // The last slot links to the next DIFAT sector, or ends the chain.
        Put32(out, at + 4 * (kIdsPerSector - 1),
              d + 1 < difatSectors ? firstDifat + static_cast<uint32_t>(d + 1) : kEndOfChain);
    }
    return out;
}

const QString CXlsWorkbook::kCutMark = QStringLiteral("...[cut]");

// A new workbook starts with one sheet and the default records.
CXlsWorkbook::CXlsWorkbook() { New(1); }

void CXlsWorkbook::New(int sheets) {
    // Close first, so old sheets, records and both counters are gone. The count is clamped to
    // 1..255: New(0) gives 1 and New(300) gives 255.
    Close();
    sheets = std::max(1, std::min(sheets, 255));
    sheets_.resize(static_cast<size_t>(sheets));
    for (int i = 0; i < sheets; ++i) sheets_[static_cast<size_t>(i)].Name = QStringLiteral("Sheet%1").arg(i + 1);
    // Four default fonts (BIFF8 indices 0 to 3; index 4 does not exist).
    for (int i = 0; i < 4; ++i) fonts_.append(CXlsFont());
    // Fifteen style formats, then the default cell format (index 15).
    for (int i = 0; i < 15; ++i) {
        // Style XFs: the first has no used-attribute bits and the other fourteen have 0xF4.
        CXlsXf x;
        x.TypeProtection = 0xFFF5;
        x.UsedAttributes = i == 0 ? 0x00 : 0xF4;
        xfs_.append(x);
    }
    // This must stay at index 15, since Cell's default Xf, COLINFO and the SetCellXf fallback all
    // use kDefaultCellXf.
    CXlsXf cell;
    cell.TypeProtection = 0x0001;  // locked, parent style 0
    cell.UsedAttributes = 0x00;
    xfs_.append(cell);
}

// Afterwards SheetCount() is 0, so every cell or width call fails until New runs.
void CXlsWorkbook::Close() {
    sheets_.clear();
    fonts_.clear();
    xfs_.clear();
    cutCells_ = 0;
    droppedCells_ = 0;
}

// A repeated call for the same column overwrites the width; each stored width becomes one COLINFO
// record.
bool CXlsWorkbook::SetColumnWidth(int sheet, int column, uint16_t width) {
    if (sheet < 0 || sheet >= SheetCount() || column < 0 || column >= kMaxColumns) return false;
    sheets_[static_cast<size_t>(sheet)].Widths[static_cast<uint16_t>(column)] = width;
    return true;
}

// Map operator[] creates the row and the cell when they are missing, so even SetCellXf leaves a
// cell with empty text; out-of-grid positions give nullptr.
CXlsWorkbook::Cell* CXlsWorkbook::cellAt(int sheet, int row, int column) {
    if (sheet < 0 || sheet >= SheetCount() || row < 0 || row >= kMaxRows || column < 0 || column >= kMaxColumns)
        return nullptr;
    return &sheets_[static_cast<size_t>(sheet)].Rows[static_cast<uint32_t>(row)][static_cast<uint16_t>(column)];
}

// Only this setter counts dropped cells; a SetCellXf outside the grid is not counted.
bool CXlsWorkbook::SetCellText(int sheet, int row, int column, const QString& text) {
    Cell* c = cellAt(sheet, row, column);
    if (!c) {
        ++droppedCells_;
        return false;
    }
    // Example: a 40000-unit text keeps 32767 - 8 = 32759 units plus the mark, 32767 in all. If
    // unit 32758 is a high surrogate, 32758 units are kept so the pair is not split.
    if (text.size() > kMaxCellChars) {
        int keep = kMaxCellChars - kCutMark.size();
        if (text.at(keep - 1).isHighSurrogate()) --keep;
        c->Text = text.left(keep) + kCutMark;
        ++cutCells_;
    } else {
        c->Text = text;
    }
    return true;
}

bool CXlsWorkbook::SetCellXf(int sheet, int row, int column, uint16_t xfIndex) {
    Cell* c = cellAt(sheet, row, column);
    if (!c) return false;
    // An index past the XF list falls back to 15; with 17 XFs, index 20 becomes 15.
    c->Xf = xfIndex < xfs_.size() ? xfIndex : kDefaultCellXf;
    return true;
}

QByteArray CXlsWorkbook::WorkbookStream() const {
    // The shared strings, in order of first use.
    QStringList strings;
    // Maps each text to its SST position, so duplicate texts share one entry while refs counts
    // every cell. Cells "a", "b", "a" give strings [a, b] and refs 3.
    QHash<QString, uint32_t> index;
    uint32_t refs = 0;
    // Sheets, rows and columns are visited in the same order as the LABELSST loop below.
    for (const Sheet& sh : sheets_)
        for (const auto& row : sh.Rows)
            for (const auto& cell : row.second) {
                ++refs;
                if (!index.contains(cell.second.Text)) {
                    index.insert(cell.second.Text, static_cast<uint32_t>(strings.size()));
                    strings.append(cell.second.Text);
                }
            }

    BiffStream s;
    // The globals come in this order: BOF, CODEPAGE, WINDOW1, DATEMODE, FONTs, XFs, STYLE,
    // BOUNDSHEETs, SST, EXTSST, EOF.
    WriteBof(s, 0x0005);
    s.begin(kRecCodePage);
    s.u16(1200);  // UTF-16
    s.end();
    s.begin(kRecWindow1);
    s.u16(0);
    s.u16(0);
    s.u16(0x3000);
    s.u16(0x2000);
    s.u16(0x0038);
    s.u16(0);
    s.u16(0);
    s.u16(1);
    s.u16(0x0258);
    s.end();
    s.begin(kRecDateMode);
    s.u16(0);
    s.end();
    // List order becomes record order, which the indices returned by FindOrAddFont rely on.
    for (const CXlsFont& f : fonts_) WriteFont(s, f);
    for (const CXlsXf& x : xfs_) WriteXf(s, x);
    s.begin(kRecStyle);
    s.u16(0x8000);  // built-in style on XF 0
    s.u8(0);        // "Normal"
    s.u8(0xFF);
    s.end();
    // Offsets of each BOUNDSHEET's 4-byte position field, patched once that sheet's BOF offset is
    // known.
    QList<int> sheetPositions;
    for (const Sheet& sh : sheets_) {
        s.begin(kRecBoundSheet);
        sheetPositions.append(s.size());
        s.u32(0);  // patched below
        s.u8(0);   // visible
        s.u8(0);   // worksheet
        ShortString(s, sh.Name);
        s.end();
    }
    // At least 8 strings per bucket, growing so that there are about 128 buckets at most; 2000
    // strings give (2000 + 127) / 128 = 16, so 125 buckets.
    const int bucketSize = std::max(8, (strings.size() + 127) / 128);
    QList<QPair<uint32_t, uint16_t>> buckets;
    WriteSst(s, strings, refs, bucketSize, &buckets);
    // EXTSST holds the bucket size, then for each bucket its stream offset, its in-record offset
    // and a zero.
    s.begin(kRecExtSst);
    s.u16(static_cast<uint16_t>(bucketSize));
    for (const auto& b : buckets) {
        s.u32(b.first);
        s.u16(b.second);
        s.u16(0);
    }
    s.end();
    WriteEof(s);

    // Each sheet substream is BOF, COLINFOs, DIMENSIONS, then ROW records each followed by their
    // LABELSSTs, then WINDOW2 and EOF.
    for (size_t si = 0; si < sheets_.size(); ++si) {
        const Sheet& sh = sheets_[si];
        // Points this sheet's BOUNDSHEET at the absolute offset of the BOF that follows.
        s.patch32(sheetPositions[static_cast<int>(si)], static_cast<uint32_t>(s.size()));
        WriteBof(s, 0x0010);
        // One COLINFO per stored width; the first and last column are the same, and the format is
        // the default cell XF.
        for (const auto& w : sh.Widths) {
            s.begin(kRecColInfo);
            s.u16(w.first);
            s.u16(w.first);
            s.u16(w.second);
            s.u16(kDefaultCellXf);
            s.u16(0);
            s.u16(0);
            s.end();
        }
        // Example: row 0 with columns 2..4 and row 5 with columns 0..1 give first row 0, row end
        // 6, first column 0, column end 5. An empty sheet writes all zeros.
        uint32_t firstRow = 0, lastRow = 0;
        uint16_t firstCol = 0, lastCol = 0;
        bool any = false;
        for (const auto& row : sh.Rows) {
            // Rows without cells are skipped here and in the ROW loop, so the bounds and the ROW
            // records agree.
            if (row.second.empty()) continue;
            const uint16_t lo = row.second.begin()->first, hi = row.second.rbegin()->first;
            if (!any) {
                firstRow = row.first;
                firstCol = lo;
                lastCol = hi;
                any = true;
            }
            lastRow = row.first;
            firstCol = std::min(firstCol, lo);
            lastCol = std::max(lastCol, hi);
        }
        s.begin(kRecDimensions);
        s.u32(firstRow);
        // The end row is one past the last; row 65535 gives 65536, which fits in 32 bits.
        s.u32(any ? lastRow + 1 : 0);
        s.u16(firstCol);
        s.u16(any ? static_cast<uint16_t>(lastCol + 1) : 0);
        s.u16(0);
        s.end();
        for (const auto& row : sh.Rows) {
            if (row.second.empty()) continue;
            s.begin(kRecRow);
            // ROW holds the row number, the first column and the last column + 1; the rest are
            // fixed values.
            s.u16(static_cast<uint16_t>(row.first));
            s.u16(row.second.begin()->first);
            s.u16(static_cast<uint16_t>(row.second.rbegin()->first + 1));
            s.u16(0x00FF);
            s.u16(0);
            s.u16(0);
            s.u32(0x00000100);
            s.end();
            for (const auto& cell : row.second) {
                s.begin(kRecLabelSst);
                s.u16(static_cast<uint16_t>(row.first));
                s.u16(cell.first);
                s.u16(cell.second.Xf);
                // Every cell text was put in `index` by the first pass, so this finds its SST
                // position.
                s.u32(index.value(cell.second.Text));
                s.end();
            }
        }
        s.begin(kRecWindow2);
        // The first sheet gets a different WINDOW2 option word from the other sheets.
        s.u16(si == 0 ? 0x06B6 : 0x04B6);
        s.u16(0);
        s.u16(0);
        s.u32(0x40);
        s.u16(0);
        s.u16(0);
        s.u32(0);
        s.end();
        WriteEof(s);
    }
    return s.bytes();
}

// The stream is named "Workbook" inside the compound file.
QByteArray CXlsWorkbook::CompoundFile() const { return BuildCompoundFile(QStringLiteral("Workbook"), WorkbookStream()); }

bool CXlsWorkbook::Save(const QByteArray& utf8Path, QString* errorText) const {
    // The whole file is built in memory before the path is opened.
    const QByteArray data = CompoundFile();
    // O_EXCL fails when the path already exists, and O_NOFOLLOW refuses a symbolic link as the
    // last component; the mode is subject to the umask.
    const int fd = ::open(utf8Path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errorText) *errorText = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    const char* p = data.constData();
    qint64 left = data.size();
    bool ok = true;
    // Loops over short writes and retries on EINTR.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= n;
    }
    // errno is read here, right after the failing write.
    if (!ok && errorText) *errorText = QString::fromLocal8Bit(strerror(errno));
    // A close failure counts only when every write succeeded, so the message from the first error
    // is kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        if (errorText) *errorText = QString::fromLocal8Bit(strerror(errno));
    }
    return ok;
}
