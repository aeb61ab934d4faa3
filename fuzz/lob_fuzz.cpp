// The large-value walk over a small data file built from the input.
//
// Input: byte 0 flags (bit 0 UTF-16 text, bit 1 collect bytes, bit 2 copy the
// bytes instead), byte 1 root page (0-3), byte 2 root slot, then up to four
// chunks of 2048 bytes, one per page: a slot count k (at most 64), k 16-bit
// slot entries for the end of the page, and the record bytes from page byte 96.
#include "io/page_source.h"
#include "values/lob_reader.h"

#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    constexpr size_t kPages = 4, kChunk = 2048;
    std::vector<uint8_t> image(kPages * 8192, 0);
    const uint8_t* rest = data + 3;
    size_t restSize = size - 3;
    for (size_t p = 0; p < kPages && p * kChunk < restSize; ++p) {
        const uint8_t* c = rest + p * kChunk;
        size_t n = std::min(kChunk, restSize - p * kChunk);
        uint8_t* page = image.data() + p * 8192;
        size_t k = std::min<size_t>(c[0], 64);
        size_t at = 1;
        page[22] = uint8_t(k);
        for (size_t s = 0; s < k && at + 1 < n; ++s, at += 2) {
            page[8192 - 2 * (s + 1)] = c[at];
            page[8192 - 2 * (s + 1) + 1] = c[at + 1];
        }
        if (at < n) std::memcpy(page + 96, c + at, std::min(n - at, size_t(8192 - 96 - 2 * 64)));
    }
    int fd = memfd_create("lob", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, image.data(), image.size()) != ssize_t(image.size())) {
        close(fd);
        return 0;
    }
    mdf::CPageSource src;
    src.adoptDescriptor(1, fd);
    QList<int64_t> offsets;
    QList<uint16_t> slots, files;
    QByteArray collected;
    mdf::LobWalkContext ctx;
    ctx.Pages = &src;
    ctx.LinkOffsets = &offsets;
    ctx.LinkSlots = &slots;
    ctx.LinkFileIds = &files;
    ctx.CollectLobBytes = (data[0] & 2) ? 1 : 0;
    ctx.LobBytes = &collected;
    int64_t root = int64_t(data[1] % kPages) * 8192;
    mdf::LobWalkReport report;
    if (data[0] & 4) {
        QByteArray out;
        mdf::CopyLobToBytes(ctx, root, data[2], 1, out, &report);
    } else {
        QString t = mdf::ReadLobText(ctx, root, data[2], 1, (data[0] & 2) != 0, (data[0] & 1) != 0, &report);
        (void)t;
    }
    (void)report.Describe();
    return 0;
}
