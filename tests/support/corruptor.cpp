/*
 * Makes repeatable damaged copies of a data file for recovery tests. apply copies the clean bytes
 * and keeps only candidate pages that lie wholly inside the file. One DamageKind branch then
 * changes bytes, using draws from the seeded generator through below and pickPage. Afterwards
 * ChangedPages compares the copy with the original to find the pages that differ. The text lists
 * each change, or says there was nothing to damage.
 */
#include "corruptor.h"

#include "io/page_layout.h"

#include <QStringList>

#include <algorithm>

namespace testing_support {

namespace {

constexpr int64_t kPage = mdf::kPageSize;
constexpr int64_t kSector = mdf::kSectorSize;

// Rounds up, so a partial last page counts as a page.
int64_t PageCountOf(const QByteArray& file) { return (int64_t(file.size()) + kPage - 1) / kPage; }

// The end is clipped to the file, so a range past a short file reads only the bytes that exist.
bool RangeHasContent(const QByteArray& file, int64_t begin, int64_t end) {
    end = std::min<int64_t>(end, file.size());
    for (int64_t i = begin; i < end; ++i)
        if (file[int(i)] != 0) return true;
    return false;
}

}  // namespace

const char* DamageKindName(DamageKind kind) {
    switch (kind) {
    case DamageKind::ZeroedSectors: return "zeroed sectors";
    case DamageKind::ByteFlips: return "byte flips";
    case DamageKind::TornSector: return "torn sector";
    case DamageKind::TruncatedTail: return "truncated tail";
    case DamageKind::ZeroedAllocationPage: return "zeroed allocation page";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

std::vector<DamageKind> AllDamageKinds() {
    return {DamageKind::ZeroedSectors, DamageKind::ByteFlips, DamageKind::TornSector, DamageKind::TruncatedTail,
            DamageKind::ZeroedAllocationPage};
}

std::vector<int64_t> PagesWithContent(const QByteArray& file) {
    std::vector<int64_t> pages;
    const int64_t n = PageCountOf(file);
    for (int64_t p = 0; p < n; ++p)
        if (RangeHasContent(file, p * kPage, (p + 1) * kPage)) pages.push_back(p);
    return pages;
}

std::vector<int64_t> AllocationPages(const QByteArray& file) {
    std::vector<int64_t> pages;
    // Rounds down here, because a trailing partial page has no full header to read a type from.
    const int64_t n = int64_t(file.size()) / kPage;
    for (int64_t p = 0; p < n; ++p) {
        const uint8_t type = uint8_t(file[int(p * kPage + mdf::kOffPageType)]);
        if (type == kPageTypeGam || type == kPageTypeSgam || type == mdf::kPageTypeIam || type == kPageTypePfs)
            pages.push_back(p);
    }
    return pages;
}

std::vector<int64_t> ChangedPages(const QByteArray& clean, const QByteArray& damaged) {
    std::vector<int64_t> pages;
    // Walks as many pages as the longer version holds. Past the shorter one's end, bytes are
    // tested against zero instead of compared directly.
    const int64_t n = std::max(PageCountOf(clean), PageCountOf(damaged));
    const int64_t common = std::min(clean.size(), damaged.size());
    for (int64_t p = 0; p < n; ++p) {
        const int64_t begin = p * kPage;
        const int64_t end = begin + kPage;
        bool changed = false;
        for (int64_t i = begin; i < std::min(end, common) && !changed; ++i) changed = clean[int(i)] != damaged[int(i)];
        // What only one version holds reads as zeros in the other.
        const int64_t tail = std::max(begin, common);
        if (!changed && tail < end)
            changed = RangeHasContent(clean, tail, end) || RangeHasContent(damaged, tail, end);
        if (changed) pages.push_back(p);
    }
    return pages;
}

Corruptor::Corruptor(uint64_t seed) : rng_(seed) {}

// A plain modulo of the 64-bit output, so each draw depends only on mt19937_64 and replays the
// same for a seed. n must be above 0.
uint64_t Corruptor::below(uint64_t n) { return rng_() % n; }

int64_t Corruptor::pickPage(const std::vector<int64_t>& pool) { return pool[size_t(below(pool.size()))]; }

Damage Corruptor::apply(const QByteArray& clean, DamageKind kind, const std::vector<int64_t>& candidates) {
    Damage d;
    d.kind = kind;
    d.bytes = clean;
    QByteArray& b = d.bytes;
    std::vector<int64_t> pool;
    // Negative page numbers and pages that only partly fit are dropped, so every write below stays
    // inside b.
    for (int64_t p : candidates.empty() ? PagesWithContent(clean) : candidates)
        if (p >= 0 && (p + 1) * kPage <= clean.size()) pool.push_back(p);
    QStringList what;

    switch (kind) {
    case DamageKind::ZeroedSectors: {
        if (pool.empty()) break;
        // Picks 1 to 4 sectors; the same sector may be picked twice.
        const int count = 1 + int(below(4));
        for (int i = 0; i < count; ++i) {
            const int64_t page = pickPage(pool);
            const int64_t sector = int64_t(below(mdf::kSectorsPerPage));
            std::fill_n(b.data() + page * kPage + sector * kSector, kSector, '\0');
            what << QStringLiteral("page %1 sector %2 zeroed").arg(page).arg(sector);
        }
        break;
    }
    case DamageKind::ByteFlips: {
        if (pool.empty()) break;
        const int count = 1 + int(below(16));
        for (int i = 0; i < count; ++i) {
            const int64_t page = pickPage(pool);
            const int64_t off = int64_t(below(kPage));
            // A non-zero mask, so every flip changes the byte.
            const char mask = char(1 + below(255));
            char* raw = b.data();
            raw[page * kPage + off] = char(raw[page * kPage + off] ^ mask);
            what << QStringLiteral("page %1 byte %2 ^ 0x%3").arg(page).arg(off).arg(uint8_t(mask), 2, 16, QLatin1Char('0'));
        }
        break;
    }
    case DamageKind::TornSector: {
        if (pool.empty()) break;
        // The sector holds what an older write left there: its bytes stand
        // a little shifted against the rest of the page, and the two low
        // bits of its last byte (the torn-page signature) are not the ones
        // the page header expects.
        const int64_t page = pickPage(pool);
        // Starting at 1 keeps sector 0 at the page start untouched; the shift is 1 to 31 bytes.
        const int64_t sector = 1 + int64_t(below(mdf::kSectorsPerPage - 1));
        const int shift = 1 + int(below(31));
        char* raw = b.data();
        const int64_t at = page * kPage + sector * kSector;
        // Rotates the sector's first kSector - 1 bytes left by shift and keeps the last byte in
        // place. The XOR below then flips one or both of that byte's two low bits (mask 1 to 3).
        std::rotate(raw + at, raw + at + shift, raw + at + kSector - 1);
        raw[at + kSector - 1] = char(raw[at + kSector - 1] ^ char(1 + below(3)));
        what << QStringLiteral("page %1 sector %2 torn (shift %3)").arg(page).arg(sector).arg(shift);
        break;
    }
    case DamageKind::TruncatedTail: {
        if (clean.size() < 2 * kPage) break;
        const int64_t quarter = std::max<int64_t>(1, clean.size() / 4);
        // Takes 1 byte up to a quarter of the file off the end. For a 40000-byte file, quarter is
        // 10000, so cut lies in 30000..39999 before rounding.
        int64_t cut = clean.size() - 1 - int64_t(below(uint64_t(quarter)));
        // Half of the cuts fall on a page boundary, as a copy that stopped
        // between writes leaves them; the others inside a page.
        if (below(2) == 0) cut -= cut % kPage;
        // A cut rounded down to 0 still keeps the first page.
        cut = std::max<int64_t>(cut, kPage);
        b.truncate(int(cut));
        what << QStringLiteral("cut at byte %1 of %2").arg(cut).arg(clean.size());
        break;
    }
    case DamageKind::ZeroedAllocationPage: {
        // Ignores candidates: only pages whose type byte marks an allocation page are picked.
        const std::vector<int64_t> alloc = AllocationPages(clean);
        if (alloc.empty()) break;
        const int64_t page = pickPage(alloc);
        const uint8_t type = uint8_t(clean[int(page * kPage + mdf::kOffPageType)]);
        std::fill_n(b.data() + page * kPage, kPage, '\0');
        what << QStringLiteral("page %1 (type %2) zeroed").arg(page).arg(type);
        break;
    }
    }
    // Pages come from comparing bytes, not from the branches, so zeroing a sector that was already
    // zero reports no page.
    d.pages = ChangedPages(clean, b);
    d.text = QStringLiteral("%1: %2").arg(QLatin1String(DamageKindName(kind)), what.isEmpty() ? QStringLiteral("nothing to damage") : what.join(QStringLiteral(", ")));
    return d;
}

}  // namespace testing_support
