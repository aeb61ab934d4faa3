#include "data_files.h"

#include "io/byte_reader.h"
#include "io/page_layout.h"
#include "sql_recovery_tool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Page 0 of every data file is its file header page.
constexpr uint32_t kFileHeaderObjectId = 99;
// A candidate is probed under this id: page references never name file 0.
constexpr uint16_t kProbeFileId = 0;

// The fields of the file header record that tie a file to its database.
struct FileHeaderRecord {
    QByteArray identity;
    uint16_t fileId = 0;
    uint16_t fileKind = 0;
};

bool IsGhost(uint8_t statusA) { return (statusA & 0xDF) == 0x1C; }

// Reads the FixedVar header record at page offset `offset`. The record must
// lie wholly inside the page; a length that points outside it gives false.
bool ReadFileHeaderRecord(mdf::ByteSpan page, uint16_t offset, FileHeaderRecord& out) {
    if (offset < mdf::kPageHeaderSize || offset >= mdf::kPageSize) return false;
    mdf::ByteSpan rec = page.from(offset);
    mdf::ByteReader r(rec, rec.u16(2));  // F: the column-count field
    uint16_t columns = r.u16();
    r.skip(size_t(((int(columns) - 1) >> 3) + 1) & 0xFF);  // null bitmap
    uint16_t varColumns = r.u16();
    r.skip(size_t(varColumns) * 2);  // variable-column end offsets
    mdf::ByteSpan identity = r.bytes(kDatabaseIdentitySize);
    out.fileId = r.u16();
    out.fileKind = r.u16();
    if (r.overrun()) return false;
    out.identity = QByteArray(reinterpret_cast<const char*>(identity.data()), int(identity.size()));
    return true;
}

void TakeTornBits(const mdf::PageView& page) {
    uint32_t torn = page.tornBits();
    uint8_t* dst = CRecoveryState::Instance()->TornBits;
    for (int i = 0; i < 4; ++i) dst[i] = uint8_t(torn >> (8 * i));
}

// A directory entry is a candidate when it is a regular file, or a link to a
// regular file of the same folder: a FIFO or a device would block or never
// end, and a link could lead the scan anywhere on the machine.
bool IsCandidateEntry(const QString& folder, const QString& path) {
    QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0) return false;
    if (S_ISREG(st.st_mode)) return true;
    if (!S_ISLNK(st.st_mode)) return false;
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    QString target = QFileInfo(path).canonicalFilePath();
    QString dir = QDir(folder).canonicalPath();
    return !target.isEmpty() && !dir.isEmpty() && QFileInfo(target).absolutePath() == dir;
}

// True when two open descriptors name the same file: a hostile header can
// give the MDF itself a secondary file id, and it must not be read twice.
bool SameFile(int a, int b) {
    struct stat sa, sb;
    if (a < 0 || b < 0 || ::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void ProbeSecondaryFile(CSqlRecoveryTool& engine, const QString& path, const QString& name,
                        const QByteArray& identity) {
    mdf::CPageSource& src = engine.PageSource;
    int fd = src.openFile(kProbeFileId, path);
    if (fd < 0) return;
    int64_t size = src.fileSize(kProbeFileId);
    mdf::PageView page = src.page(kProbeFileId, 0);
    FileHeaderRecord rec;
    bool accepted = false;
    if (page.objectId() == kFileHeaderObjectId && page.slotCount() > 0) {
        TakeTornBits(page);
        uint16_t slot0 = page.slot(0);
        if (!IsGhost(page.bytes().u8(slot0)) && ReadFileHeaderRecord(page.bytes(), slot0, rec) &&
            rec.identity == identity && rec.fileId > 2) {
            accepted = true;
            for (const CDbFileInfo& f : engine.DataFiles)
                if (f.FileId == rec.fileId || SameFile(fd, src.descriptor(f.FileId))) accepted = false;
        }
    }
    if (accepted) {
        // Keep the descriptor that was examined, so the file read later is
        // the one that was accepted.
        int kept = ::dup(fd);
        if (kept < 0) accepted = false;
        else engine.PageSource.adoptDescriptor(rec.fileId, kept);
    }
    page = mdf::PageView();
    src.closeFile(kProbeFileId);
    if (!accepted) return;
    CDbFileInfo info;
    info.FileKind = rec.fileKind;
    info.FileName = name;
    info.FilePath = path;
    info.FileId = rec.fileId;
    info.FileSize = uint64_t(size);
    engine.DataFiles.append(info);
}

void CollectDatabaseFiles(CSqlRecoveryTool& engine) {
    CRecoveryState* st = CRecoveryState::Instance();
    engine.EnsureFileOpen(1);
    QByteArray identity(kDatabaseIdentitySize, '\0');
    mdf::PageView page = engine.PageSource.page(1, 0);
    if (page.objectId() == kFileHeaderObjectId) {
        TakeTornBits(page);
        std::vector<uint16_t> slots = page.slots();
        for (uint16_t offset : slots) {
            if (offset < mdf::kPageHeaderSize || IsGhost(page.bytes().u8(offset))) continue;
            FileHeaderRecord rec;
            if (ReadFileHeaderRecord(page.bytes(), offset, rec)) identity = rec.identity;
            break;
        }
    }
    page = mdf::PageView();

    CDbFileInfo mdfEntry;
    mdfEntry.FileKind = 1;
    mdfEntry.FileName = st->MdfFileName;
    mdfEntry.FilePath = st->MdfPath;
    mdfEntry.FileId = 1;
    mdfEntry.FileSize = uint64_t(engine.PageSource.fileSize(1));
    engine.DataFiles.append(mdfEntry);

    QString folder = st->MdfFolder;
    if (folder.isEmpty()) folder = QFileInfo(st->MdfPath).absolutePath();
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names) {
        if (name.endsWith(QLatin1String(".ldf"), Qt::CaseInsensitive)) continue;  // log files are never read
        QString path = folder + name;
        if (!IsCandidateEntry(folder, path)) continue;
        ProbeSecondaryFile(engine, path, name, identity);
    }
}
