// Seeded damage for copies of data files: the kinds of harm that real disks,
// controllers and interrupted copies do to a database file. The same seed and
// input always give the same damaged bytes on every platform (the generator
// is std::mt19937_64 and no standard distribution is used, since those differ
// between standard libraries), so a failing case is replayed by its seed.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <random>
#include <vector>

namespace testing_support {

enum class DamageKind {
    ZeroedSectors,         // one to four 512-byte sectors overwritten with zeros
    ByteFlips,             // one to sixteen bytes changed at random
    TornSector,            // one sector (never the first) left from an older write
    TruncatedTail,         // the file cut short somewhere in its last quarter
    ZeroedAllocationPage,  // one GAM, SGAM, IAM or PFS page overwritten with zeros
};

const char* DamageKindName(DamageKind kind);
std::vector<DamageKind> AllDamageKinds();

struct Damage {
    DamageKind kind = DamageKind::ZeroedSectors;
    QByteArray bytes;            // the damaged copy
    // Page numbers whose bytes differ from the clean file, including pages
    // with content that the truncation cut off; sorted, no duplicates.
    std::vector<int64_t> pages;
    QString text;                // what was done, for failure messages
};

// Page types of the allocation pages (page header m_type).
constexpr uint8_t kPageTypeGam = 8;
constexpr uint8_t kPageTypeSgam = 9;
constexpr uint8_t kPageTypePfs = 11;

class Corruptor {
public:
    explicit Corruptor(uint64_t seed);

    // A damaged copy of `clean`. Sector and byte damage falls on the pages of
    // `candidates` (page numbers; empty: every page with a non-zero byte).
    // When there is nothing to damage (no such page, no allocation page), the
    // copy equals the clean file and `pages` is empty.
    Damage apply(const QByteArray& clean, DamageKind kind, const std::vector<int64_t>& candidates = {});

private:
    uint64_t below(uint64_t n);  // in [0, n); n > 0
    int64_t pickPage(const std::vector<int64_t>& pool);

    std::mt19937_64 rng_;
};

// Page numbers of `file` whose page has at least one non-zero byte.
std::vector<int64_t> PagesWithContent(const QByteArray& file);
// Page numbers of the allocation pages of `file` (GAM, SGAM, IAM, PFS by m_type).
std::vector<int64_t> AllocationPages(const QByteArray& file);
// Page numbers whose bytes differ between two versions of a file; a page that
// exists in one only counts when it holds a non-zero byte there.
std::vector<int64_t> ChangedPages(const QByteArray& clean, const QByteArray& damaged);

}  // namespace testing_support
