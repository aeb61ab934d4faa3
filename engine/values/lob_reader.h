// Large values kept outside the record: the walk through the LOB records that
// a value's in-row pointer leads to, and the large-value file through which
// binary values travel to an insert statement.
//
// LobRecordLocator, 8 bytes as stored in pointers and LOB records:
//   0  u32 page number in the data file, 4 u16 file id, 6 u16 slot
//
// LOB record (at the slot's offset in the page):
//   0 status, 1 (unused), 2 u16 record length, 4 8-byte value id, 12 u16 type
//   type 0 small root: 14 u16 data length n, 16 4 bytes, n data bytes from 20
//   type 2 internal:   16 u16 link count c, entries of 16 bytes from 20 (locator at 28 + 16k)
//   type 3 data:       (record length - 14) data bytes from 14
//   type 4, 5 root:    16 u16 link count c, entries of 12 bytes from 24 (locator at 28 + 12k)
//   type 8 NULL value; every other type carries nothing we read
#pragma once

#include "io/byte_reader.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

class QTextCodec;

namespace mdf {

class CPageSource;

struct LobRecordLocator {
    uint32_t PageNumber = 0;
    uint16_t FileId = 0;
    uint16_t Slot = 0;
    int64_t PageOffset() const { return int64_t(PageNumber) * 8192; }
};
LobRecordLocator ReadLobRecordLocator(ByteSpan bytes, size_t offset);

// The state a walk works with; the row decoders point it at the engine's members.
struct LobWalkContext {
    CPageSource* Pages = nullptr;
    // Called before a file id is read, so that the engine can open that data file.
    std::function<void(uint16_t)> EnsureFileOpen;
    // The queue of records still to visit (LobLinkOffsets, LobLinkSlots,
    // LobLinkFileIds). Emptied on entry and on return; a walk uses private
    // lists when these are null.
    QList<int64_t>* LinkOffsets = nullptr;
    QList<uint16_t>* LinkSlots = nullptr;
    QList<uint16_t>* LinkFileIds = nullptr;
    // The xml path: with CollectLobBytes non-zero and the collect flag of the
    // call set, the raw data bytes are appended to *LobBytes.
    int32_t CollectLobBytes = 0;
    QByteArray* LobBytes = nullptr;
    // Code page of single-byte text; null gives one character per byte (Latin-1).
    QTextCodec* Codec = nullptr;
    // Polled between records; OnStopped (THREAD_TERMINATED) runs once when it fires.
    std::function<bool()> StopRequested;
    std::function<void()> OnStopped;
};

// How complete the value is; a caller logs it when Complete() is false.
struct LobWalkReport {
    bool IsNull = false;
    int RecordsVisited = 0;
    // The walk reached its record limit with records still queued.
    bool LimitReached = false;
    // Internal nodes passed over because the text walk had too many records pending.
    int NodesSkipped = 0;
    // Records that could not be reached: no such file, page beyond its end,
    // slot not on the page.
    int MissingRecords = 0;
    // Records whose lengths, offsets or link lists ran past their page.
    int DamagedRecords = 0;
    bool Stopped = false;
    bool WriteFailed = false;
    bool Complete() const {
        return !LimitReached && NodesSkipped == 0 && MissingRecords == 0 && DamagedRecords == 0 && !Stopped &&
               !WriteFailed;
    }
    QString Describe() const;  // a short text for the log, empty when complete
};

// Record limits of the two walks (records taken from the queue).
constexpr int kLobTextRecordLimit = 25856;
constexpr int kLobCopyRecordLimit = 25855;
// A text walk passes over an internal node met while more records than this are pending.
constexpr int kLobTextPendingLimit = 499;

// The value reached from one locator as text: UTF-16LE when `unicode`, else
// through the context's code page. "NULL" for a NULL value; empty when the
// walk was stopped.
QString ReadLobText(LobWalkContext& ctx, int64_t pageOffset, uint16_t slot, uint16_t fileId, bool collect,
                    bool unicode, LobWalkReport* report = nullptr);

// Writes the raw bytes of the value to `descriptor`; returns "NULL" for a
// NULL value, else empty text.
QString CopyLobToFile(LobWalkContext& ctx, int64_t pageOffset, uint16_t slot, uint16_t fileId, int descriptor,
                      LobWalkReport* report = nullptr);

// The same walk, the bytes appended to `out` instead of a file.
QString CopyLobToBytes(LobWalkContext& ctx, int64_t pageOffset, uint16_t slot, uint16_t fileId, QByteArray& out,
                       LobWalkReport* report = nullptr);

// The large-value file of one value. The name is made fresh for each value
// beside the configured path ("/var/tmp/im.txt" gives "/var/tmp/im-XXXXXX.txt"),
// created exclusively (never through a link, never an existing file), readable
// and writable by this user alone; the bytes are read back through the same
// descriptor, and the file is removed after the value, NULL or not.
class CLobTempFile {
public:
    CLobTempFile() = default;
    ~CLobTempFile();
    CLobTempFile(const CLobTempFile&) = delete;
    CLobTempFile& operator=(const CLobTempFile&) = delete;

    // Step 1. False when no file could be created: the value is then empty.
    bool Create(const QString& lobTempPath);
    int Descriptor() const { return fd_; }
    QString Path() const { return path_; }
    // For a value kept in the record: the caller writes its bytes itself.
    bool Write(ByteSpan bytes);
    // Steps 3 to 5: the bytes written (none when `copyResult` is exactly
    // "NULL", which sets *isNull), then the file is closed and removed.
    QByteArray ReadBackAndRemove(const QString& copyResult, bool* isNull = nullptr);
    void Remove();

private:
    int fd_ = -1;
    QString path_;
};

}  // namespace mdf
