#include "format_detection.h"

#include "sql_recovery_tool.h"
#include "values/collation_names.h"

#include <QThread>

#include <initializer_list>

namespace {

// The boot page is read from a data file that another program may still hold
// open for a moment (a server being stopped, a copy finishing).
constexpr int kOpenAttempts = 6;
constexpr unsigned long kOpenPauseMs = 200;

struct FormatRule {
    std::initializer_list<uint16_t> databaseVersions;  // empty: any
    std::initializer_list<uint16_t> createVersions;    // empty: any
    CFormatDecision decision;
};

constexpr int8_t kKeep = -1;

// Database versions of SQL Server 2012 to 2017 that share one rule set.
#define D2012_2017 {705, 706, 782, 826, 852, 869}

// First match wins. Files created by SQL Server 2000 keep torn-page
// protection after an upgrade, so those rows switch the repair on.
//   reader, family, L2005, L2000, 2008+, 2012+, upgraded, 515 layout, torn
const FormatRule kRules[] = {
    {{515}, {}, {Reader2000, 1, 0, 1, 0, kKeep, kKeep, 1, 1}},
    {{539}, {515, 539}, {Reader2000, 1, 0, 1, 0, kKeep, kKeep, 0, 1}},
    {{611}, {515, 539}, {Reader2005, 2, 1, 0, 0, kKeep, 1, 0, 1}},
    {{611}, {587, 611}, {Reader2005, 2, 1, 0, 0, kKeep, kKeep, 0, 0}},
    {{643}, {643, 655}, {Reader2005, 2, 1, 0, 1, kKeep, kKeep, 0, 0}},
    {{655, 661}, {515, 539}, {Reader2005, 2, 1, 0, 1, kKeep, 1, 0, 1}},
    {{655}, {611, 643, 655}, {Reader2005, 2, 1, 0, 1, kKeep, kKeep, 0, 0}},
    {{661}, {611, 643, 655, 661}, {Reader2005, 2, 1, 0, 1, kKeep, kKeep, 0, 0}},
    {{700}, {515, 539}, {Reader2005, 2, 1, 0, 1, 1, 1, 0, 1}},
    {{700}, {611, 655, 661, 700}, {Reader2005, 2, 1, 0, 1, 1, kKeep, 0, 0}},
    {D2012_2017, {515, 539}, {Reader2005, 2, 1, 0, 1, 1, 1, 0, 1}},
    {D2012_2017, {611, 655, 661, 679, 705, 706, 782, 817, 826, 852, 862, 869},
     {Reader2005, 2, 1, 0, 1, 1, kKeep, 0, 0}},
    {{895, 904}, {}, {Reader2005, 2, 1, 0, 1, 1, kKeep, 0, 0}},
    {{}, {515}, {Reader2000, 1, 0, 1, 0, kKeep, kKeep, 1, 1}},
};

#undef D2012_2017

bool Matches(std::initializer_list<uint16_t> values, uint16_t v) {
    if (values.size() == 0) return true;
    for (uint16_t x : values)
        if (x == v) return true;
    return false;
}

void Write(int32_t& field, int8_t value) {
    if (value != kKeep) field = value;
}

struct VersionName {
    uint16_t databaseVersion;
    const char* name;
};

const VersionName kVersionNames[] = {
    {515, "MSSQL Server 2000"},       {539, "MSSQL Server 2000"},
    {611, "MSSQL Server 2005"},       {655, "MSSQL Server 2008"},
    {661, "MSSQL Server 2008R2"},     {662, "MSSQL Server 2008SP2"},
    {679, "MSSQL Server 2008R2 x64"}, {684, "MSSQL Server 2011CTP1"},
    {700, "MSSQL Server Denali"},     {705, "MSSQL Server 2012RC0"},
    {706, "MSSQL Server 2012"},       {782, "MSSQL Server 2014"},
    {826, "MSSQL Server 2016"},       {852, "MSSQL Server 2016"},
    {869, "MSSQL Server 2017"},       {895, "MSSQL Server 2019"},
    {904, "MSSQL Server 2019"},
};

}  // namespace

CFormatDecision DecideFormat(uint16_t databaseVersion, uint16_t createVersion) {
    for (const FormatRule& r : kRules)
        if (Matches(r.databaseVersions, databaseVersion) && Matches(r.createVersions, createVersion))
            return r.decision;
    return CFormatDecision();
}

void ApplyFormatDecision(const CFormatDecision& d) {
    CRecoveryState* st = CRecoveryState::Instance();
    Write(st->CatalogLayout2005, d.CatalogLayout2005);
    Write(st->CatalogLayout2000, d.CatalogLayout2000);
    Write(st->Layout2008Plus, d.Layout2008Plus);
    Write(st->Layout2012Plus, d.Layout2012Plus);
    Write(st->UpgradedFrom2000, d.UpgradedFrom2000);
    Write(st->Version515Layout, d.Version515Layout);
    Write(st->TornPageRepair, d.TornPageRepair);
    st->FormatFamily = d.FormatFamily;
}

QString VersionNameByDatabaseVersion(uint16_t databaseVersion) {
    for (const VersionName& v : kVersionNames)
        if (v.databaseVersion == databaseVersion) return QLatin1String(v.name);
    return QStringLiteral("None");
}

int CSqlRecoveryTool::DetectVersionAndCollation(const QString& path) {
    CRecoveryState* st = CRecoveryState::Instance();
    // A new selection never inherits what was known about the previous file,
    // not even when this one cannot be read.
    st->ResetDatabaseFields();

    // A source of its own: the selection dialog calls this on the GUI thread,
    // with or without an engine, and must not disturb the engine's files.
    mdf::CPageSource boot;
    bool opened = false;
    for (int attempt = 1; attempt <= kOpenAttempts && !opened; ++attempt) {
        opened = boot.openFile(1, path) >= 0;
        if (!opened && attempt < kOpenAttempts) QThread::msleep(kOpenPauseMs);
    }
    if (!opened) return 0;

    // All three fields lie in the boot page's first sector, which torn-page
    // protection never changes; a file too short for them reads zeros.
    const uint16_t databaseVersion = boot.u16(1, mdf::kBootOffDatabaseVersion);
    const uint32_t collationId = boot.u32(1, mdf::kBootOffCollationId);
    boot.closeAll();

    st->CollationName = CollationNameById(collationId);
    st->VersionName = VersionNameByDatabaseVersion(databaseVersion);
    switch (databaseVersion) {
    case 515:
        st->Version515Layout = 1;
        st->IsVersion2000 = 1;
        break;
    case 539:
        st->IsVersion2000 = 1;
        break;
    case 611: case 655: case 661: case 662: case 679: case 684: case 700: case 705: case 706:
    case 782: case 826: case 852: case 869:
    // 2019 files are 2005+ files like every other later version.
    case 895: case 904:
        st->IsVersion2005Plus = 1;
        break;
    default:
        break;
    }
    return 1;
}

int CSqlRecoveryTool::DetectFormatAndReadCatalog() {
    CRecoveryState* st = CRecoveryState::Instance();
    CheckConstraintList.clear();
    st->HasFilestream = 0;
    st->DatabaseVersion = 0;
    st->CreateVersion = 0;
    st->FormatFamily = 0;

    st->DatabaseVersion = PageSource.u16(1, mdf::kBootOffDatabaseVersion);
    st->CreateVersion = PageSource.u16(1, mdf::kBootOffCreateVersion);

    const CFormatDecision decision = DecideFormat(st->DatabaseVersion, st->CreateVersion);
    int reader = decision.Reader;
    if (reader != ReaderAskUser) {
        ApplyFormatDecision(decision);
    } else {
        // The handshake is cleared before the question, so only this answer
        // can release the wait.
        st->ClearGuiHandshake();
        Q_EMIT serverion();
        if (st->WaitGuiHandshake() != 1) return 0;
        if (st->UserChose2005Plus) {
            st->FormatFamily = 2;
            reader = Reader2005;
        } else {
            st->FormatFamily = 1;
            reader = Reader2000;
        }
    }

    // Pages read from here on are repaired when the layout calls for it.
    PageSource.setTornPageRepair(st->TornPageRepair != 0);
    const int result = reader == Reader2005 ? ReadCatalog2005() : ReadCatalog2000();
    return result != 0 ? 1 : 0;
}
