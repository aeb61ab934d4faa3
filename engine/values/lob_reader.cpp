/*
 * Walks the tree of LOB records behind a large value and hands each record's data bytes, in
 * breadth-first order of the links, to a text decoder, a file descriptor or a byte array. Root and
 * internal records append their unseen links to a queue of three parallel lists, small-root and
 * data records go to the deliver callback, and a NULL record calls onNull. A visited-key set, a
 * record limit, a pending limit for text and a stop poll bound the walk, and each shortfall is
 * tallied in the LobWalkReport. CLobTempFile owns the exclusively created file that a copy walk
 * writes into, and reads it back.
 */
#include "lob_reader.h"

#include "io/page_layout.h"
#include "io/page_source.h"
#include "io/text_util.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTextCodec>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace mdf {

namespace {

// Record types, read from the u16 at offset 12; every other type is passed over.
constexpr uint16_t kLobSmallRoot = 0;
constexpr uint16_t kLobInternal = 2;
constexpr uint16_t kLobData = 3;
constexpr uint16_t kLobLargeRoot = 4;
constexpr uint16_t kLobLargeRoot2 = 5;
constexpr uint16_t kLobNull = 8;

enum class Mode { Text, Copy };

// File id in the top 16 bits, page number (offset over kPageSize, low 32 bits) in bits 16 to 47,
// and slot in the low 16: file 1, page 10, slot 3 gives (1 << 48) | (10 << 16) | 3.
uint64_t Key(uint16_t fileId, int64_t pageOffset, uint16_t slot) {
    return (uint64_t(fileId) << 48) | ((uint64_t(pageOffset) / kPageSize & 0xFFFFFFFFu) << 16) | slot;
}

class Walk {
public:
    // Each queue list is the context's own when given, else a private one.
    Walk(LobWalkContext& ctx, Mode mode, LobWalkReport& rep) : ctx_(ctx), mode_(mode), rep_(rep) {
        offsets_ = ctx.LinkOffsets ? ctx.LinkOffsets : &ownOffsets_;
        slots_ = ctx.LinkSlots ? ctx.LinkSlots : &ownSlots_;
        files_ = ctx.LinkFileIds ? ctx.LinkFileIds : &ownFiles_;
    }

    // Bytes of every small-root and data record, in visiting order.
    std::function<void(ByteSpan, bool smallRoot)> deliver;
    std::function<void()> onNull;

    void run(int64_t pageOffset, uint16_t slot, uint16_t fileId) {
        clearQueue();
        // The whole walk remembers every record it has queued: a damaged tree
        // whose links loop, or that names a record twice, is visited once.
        visited_.insert(Key(fileId, pageOffset, slot));
        const int limit = mode_ == Mode::Text ? kLobTextRecordLimit : kLobCopyRecordLimit;
        // i is the next queue index, c is the queued count last set by queueLinks less the records
        // taken since, and t is the number of records taken in all.
        int i = 0, c = 0, t = 0;
        int64_t off = pageOffset;
        uint16_t sl = slot, fid = fileId;
        for (;;) {
            if (stopNow()) break;
            visit(off, sl, fid, c);
            // Take the next record in breadth-first order of the links.
            if (c == 0) break;
            ++t;
            if (i >= offsets_->size()) break;
            off = offsets_->at(i);
            sl = slots_->at(i);
            fid = files_->at(i);
            --c;
            // When c runs out, the lists are emptied and reading restarts at index 0.
            if (c == 0) {
                clearQueue();
                i = 0;
            } else {
                ++i;
            }
            if (stopNow()) break;
            // This is checked after a record is taken but before it is visited, so besides the
            // first record at most `limit` queued records are visited.
            if (t > limit) {
                rep_.LimitReached = true;
                break;
            }
        }
        clearQueue();
    }

private:
    // Stopped is sticky, so OnStopped runs at most once per walk and later calls do not poll
    // again.
    bool stopNow() {
        if (rep_.Stopped) return true;
        if (ctx_.StopRequested && ctx_.StopRequested()) {
            rep_.Stopped = true;
            if (ctx_.OnStopped) ctx_.OnStopped();
            return true;
        }
        return false;
    }

    void clearQueue() {
        offsets_->clear();
        slots_->clear();
        files_->clear();
    }

    // The link count is the u16 at offset 16, and link k sits at first + stride * k. A link whose
    // 8 bytes leave the span counts one damaged record and ends the list, and a key already in the
    // visited set is dropped. c becomes the full queue length.
    void queueLinks(ByteSpan rec, size_t first, size_t stride, int& c) {
        uint16_t count = rec.u16(16);
        for (size_t k = 0; k < count; ++k) {
            size_t at = first + stride * k;
            if (!rec.has(at, 8)) {  // the link list runs past the page
                ++rep_.DamagedRecords;
                break;
            }
            LobRecordLocator loc = ReadLobRecordLocator(rec, at);
            int64_t off = loc.PageOffset();
            if (!visited_.insert(Key(loc.FileId, off, loc.Slot)).second) continue;
            offsets_->append(off);
            slots_->append(loc.Slot);
            files_->append(loc.FileId);
        }
        c = offsets_->size();
    }

    void visit(int64_t pageOffset, uint16_t slot, uint16_t fileId, int& c) {
        if (ctx_.EnsureFileOpen) ctx_.EnsureFileOpen(fileId);
        CPageSource* pages = ctx_.Pages;
        int64_t size = pages ? pages->fileSize(fileId) : 0;
        // A record that cannot be reached is counted, and the walk goes on
        // with the rest of the queue: later parts of the value stay readable.
        if (!pages || pageOffset < 0 || pageOffset + kOffSlotCount >= size) {
            ++rep_.MissingRecords;
            return;
        }
        PageView page = pages->pageAt(fileId, pageOffset);
        // Only a slot that is on the page and below kMaxSlots counts the record as visited.
        if (slot >= page.slotCount() || slot >= kMaxSlots) {
            ++rep_.MissingRecords;
            return;
        }
        ++rep_.RecordsVisited;
        uint16_t recOff = page.slot(slot);
        // A record offset inside the page header, or a 14-byte fixed part that crosses the page
        // end, counts as damaged.
        if (recOff < kPageHeaderSize || recOff + 14 > kPageSize) {
            ++rep_.DamagedRecords;
            return;
        }
        ByteSpan rec = page.bytes().from(recOff);
        uint16_t length = rec.u16(2);
        uint16_t type = rec.u16(12);
        switch (type) {
        case kLobSmallRoot: {
            uint16_t n = rec.u16(14);
            ByteSpan data = rec.sub(20, n);
            // A short span is still delivered, and the record is counted as damaged.
            if (data.size() < n) ++rep_.DamagedRecords;
            deliver(data, true);
            break;
        }
        case kLobData: {
            // A length of 10 gives n = 65532: the span is clipped to the page and the record is
            // counted as damaged.
            uint16_t n = uint16_t(length - 14);  // 16-bit, as stored
            ByteSpan data = rec.sub(14, n);
            if (data.size() < n) ++rep_.DamagedRecords;
            deliver(data, false);
            break;
        }
        case kLobInternal:
            // Here c is the pending count; over kLobTextPendingLimit, a text walk skips this node
            // and every link under it.
            if (mode_ == Mode::Text && c > kLobTextPendingLimit) {
                ++rep_.NodesSkipped;
                break;
            }
            queueLinks(rec, 28, 16, c);
            break;
        // Root link entries are 12 bytes and internal ones 16; both lists start their locators at
        // offset 28.
        case kLobLargeRoot:
        case kLobLargeRoot2: queueLinks(rec, 28, 12, c); break;
        case kLobNull:
            rep_.IsNull = true;
            onNull();
            break;
        default: break;
        }
    }

    LobWalkContext& ctx_;
    Mode mode_;
    LobWalkReport& rep_;
    QList<int64_t>* offsets_;
    QList<uint16_t>* slots_;
    QList<uint16_t>* files_;
    QList<int64_t> ownOffsets_;
    QList<uint16_t> ownSlots_, ownFiles_;
    std::unordered_set<uint64_t> visited_;
};

// Retries on EINTR; any other error, or a write of zero bytes, returns false.
bool WriteAll(int fd, ByteSpan b) {
    size_t done = 0;
    while (done < b.size()) {
        ssize_t w = ::write(fd, b.data() + done, b.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += size_t(w);
    }
    return true;
}

// A sink that returns false sets WriteFailed, but the walk goes on with later records.
QString CopyWalk(LobWalkContext& ctx, int64_t pageOffset, uint16_t slot, uint16_t fileId, LobWalkReport* report,
                 const std::function<bool(ByteSpan)>& sink) {
    LobWalkReport local;
    LobWalkReport& rep = report ? *report : local;
    rep = LobWalkReport();
    Walk w(ctx, Mode::Copy, rep);
    w.deliver = [&](ByteSpan b, bool) {
        if (!b.empty() && !sink(b)) rep.WriteFailed = true;
    };
    w.onNull = [] {};
    w.run(pageOffset, slot, fileId);
    // A NULL record anywhere in the walk gives "NULL", even if bytes were already written.
    return rep.IsNull ? QStringLiteral("NULL") : QString();
}

}  // namespace

LobRecordLocator ReadLobRecordLocator(ByteSpan bytes, size_t offset) {
    LobRecordLocator l;
    l.PageNumber = bytes.u32(offset);
    l.FileId = bytes.u16(offset + 4);
    l.Slot = bytes.u16(offset + 6);
    return l;
}

// RecordsVisited and IsNull are never listed, so a complete walk gives empty text.
QString LobWalkReport::Describe() const {
    QStringList parts;
    if (LimitReached) parts << QStringLiteral("record limit reached");
    if (NodesSkipped) parts << QStringLiteral("%1 internal node(s) passed over").arg(NodesSkipped);
    if (MissingRecords) parts << QStringLiteral("%1 record(s) not found").arg(MissingRecords);
    if (DamagedRecords) parts << QStringLiteral("%1 damaged record(s)").arg(DamagedRecords);
    if (WriteFailed) parts << QStringLiteral("write to the large-value file failed");
    if (Stopped) parts << QStringLiteral("stopped");
    if (parts.isEmpty()) return QString();
    return QStringLiteral("large value incomplete: ") + parts.join(QStringLiteral(", "));
}

QString ReadLobText(LobWalkContext& ctx, int64_t pageOffset, uint16_t slot, uint16_t fileId, bool collect,
                    bool unicode, LobWalkReport* report) {
    LobWalkReport local;
    LobWalkReport& rep = report ? *report : local;
    rep = LobWalkReport();
    QString text;
    // One decoder for the whole value, so that a multi-byte character split
    // between two records comes out whole.
    std::unique_ptr<QTextDecoder> decoder;
    if (!unicode && ctx.Codec) decoder.reset(ctx.Codec->makeDecoder());
    // Bytes are gathered only when the call asks for them and the context both enables collection
    // and gives a target array.
    const bool gather = collect && ctx.CollectLobBytes != 0 && ctx.LobBytes;
    Walk w(ctx, Mode::Text, rep);
    w.deliver = [&](ByteSpan b, bool) {
        if (unicode)
            text += Utf16BytesToText(b);
        else if (decoder)
            text += decoder->toUnicode(reinterpret_cast<const char*>(b.data()), int(b.size()));
        else
            text += Latin1BytesToText(b);
        // The xml path needs the value's bytes, small root or data record alike.
        if (gather && !b.empty()) ctx.LobBytes->append(reinterpret_cast<const char*>(b.data()), int(b.size()));
    };
    // Replaces any text gathered so far.
    w.onNull = [&] { text = QStringLiteral("NULL"); };
    w.run(pageOffset, slot, fileId);
    // Text read before a stop is dropped; the report still says Stopped.
    if (rep.Stopped) return QString();
    return text;
}

QString CopyLobToFile(LobWalkContext& ctx, int64_t pageOffset, uint16_t slot, uint16_t fileId, int descriptor,
                      LobWalkReport* report) {
    return CopyWalk(ctx, pageOffset, slot, fileId, report,
                    [descriptor](ByteSpan b) { return descriptor >= 0 && WriteAll(descriptor, b); });
}

QString CopyLobToBytes(LobWalkContext& ctx, int64_t pageOffset, uint16_t slot, uint16_t fileId, QByteArray& out,
                       LobWalkReport* report) {
    return CopyWalk(ctx, pageOffset, slot, fileId, report, [&out](ByteSpan b) {
        out.append(reinterpret_cast<const char*>(b.data()), int(b.size()));
        return true;
    });
}

CLobTempFile::~CLobTempFile() { Remove(); }

bool CLobTempFile::Create(const QString& lobTempPath) {
    Remove();
    if (lobTempPath.isEmpty()) return false;
    QFileInfo fi(lobTempPath);
    QString dir = fi.path();
    QString base = fi.completeBaseName();
    // "/var/tmp/a.b.txt" gives base "a.b" and suffix ".txt"; a name without a dot gets no suffix.
    QString suffix = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Up to 100 random six-character tags are tried. O_EXCL and O_NOFOLLOW make open fail rather
    // than reuse an existing file or follow a link, and mode 0600 leaves access to this user
    // alone.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString tag;
        for (int i = 0; i < 6; ++i) tag += QLatin1Char(kChars[QRandomGenerator::system()->bounded(62)]);
        QString path = dir + QLatin1Char('/') + base + QLatin1Char('-') + tag + suffix;
        QByteArray native = QFile::encodeName(path);
        int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fd_ = fd;
            path_ = path;
            return true;
        }
        // Only a name clash or an interrupted call moves on to another name.
        if (errno != EEXIST && errno != EINTR) return false;
    }
    return false;
}

bool CLobTempFile::Write(ByteSpan bytes) { return fd_ >= 0 && WriteAll(fd_, bytes); }

QByteArray CLobTempFile::ReadBackAndRemove(const QString& copyResult, bool* isNull) {
    QByteArray out;
    // Only the exact text "NULL" counts as NULL; the file is removed either way.
    bool null = copyResult == QLatin1String("NULL");
    if (isNull) *isNull = null;
    if (!null && fd_ >= 0) {
        // Read through the descriptor that wrote the bytes: the path is never
        // opened a second time.
        off_t size = ::lseek(fd_, 0, SEEK_END);
        // An empty file, a file of INT32_MAX bytes or more, or a failed seek back to the start
        // leaves the result empty.
        if (size > 0 && size < off_t(INT32_MAX) && ::lseek(fd_, 0, SEEK_SET) == 0) {
            out.resize(int(size));
            size_t done = 0;
            while (done < size_t(size)) {
                ssize_t r = ::read(fd_, out.data() + done, size_t(size) - done);
                if (r < 0 && errno == EINTR) continue;
                // A read error or an early end of file stops the loop; the array is then cut to
                // the bytes actually read.
                if (r <= 0) break;
                done += size_t(r);
            }
            out.truncate(int(done));
        }
    }
    Remove();
    return out;
}

// Both fields are reset, so a second call closes and unlinks nothing.
void CLobTempFile::Remove() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path_.isEmpty()) {
        QByteArray native = QFile::encodeName(path_);
        ::unlink(native.constData());
        path_.clear();
    }
}

}  // namespace mdf
