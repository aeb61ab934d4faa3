// Boot page and format detection, as the selection dialog and the scan job
// run them; the version question is answered from --version-choice.
#include "mdfscan.h"

#include "catalog/sql_recovery_tool.h"
#include "catalog/version_choice.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace mdfscan {

namespace {

// Formats a value as "0x" and eight upper-case hex digits with leading zeros; the replace turns
// the upper-cased "0X" prefix back into "0x".
QString Hex32(uint32_t v) { return QStringLiteral("0x%1").arg(v, 8, 16, QLatin1Char('0')).toUpper().replace("0X", "0x"); }

// Maps the engine's format family code to a display name. Any code other than 1 or 2 is reported
// as unknown.
const char* FamilyName(int32_t family) {
    switch (family) {
    case 1: return "SQL Server 7.0/2000";
    case 2: return "SQL Server 2005 and later";
    default: return "unknown";
    }
}

}  // namespace

// Runs the engine's boot page read and its format detection, then prints what they found. Returns
// 1 when the file cannot be opened, 3 when the catalogue reader fails and 0 on success.
int BootAndFormat(Context& ctx) {
    QTextStream& out = *ctx.out;
    QTextStream& err = *ctx.err;
    CRecoveryState* st = CRecoveryState::Instance();
    CSqlRecoveryTool& engine = *ctx.engine;

    QElapsedTimer timer;
    timer.start();
    // This fills VersionName and CollationName in the shared state, which are printed next.
    if (!CSqlRecoveryTool::DetectVersionAndCollation(ctx.options.file)) {
        err << "cannot open " << ctx.options.file << "\n";
        return 1;
    }
    out << "Version: " << st->VersionName << "\n";
    out << "Collation: " << st->CollationName << "\n";
    out << "boot: " << timer.elapsed() << " ms\n";

    // What the selection dialog stores once the file is confirmed.
    QFileInfo info(ctx.options.file);
    // OpenDataFile runs after these path fields are set, so they must be in place before it.
    st->MdfPath = info.absoluteFilePath();
    st->MdfFileName = info.fileName();
    st->MdfFolder = info.absolutePath() + "/";
    st->ScanFileName = info.fileName();

    timer.restart();
    if (!engine.OpenDataFile()) {
        err << "The file is being used by another application.\n";
        return 1;
    }
    // The boot page's own values: a version choice replaces the state's pair
    // by a representative one.
    const uint16_t databaseVersion = engine.PageSource.u16(1, mdf::kBootOffDatabaseVersion);
    const uint16_t createVersion = engine.PageSource.u16(1, mdf::kBootOffCreateVersion);
    const uint32_t collationId = engine.PageSource.u32(1, mdf::kBootOffCollationId);
    out << "Database version: " << databaseVersion << "\n";
    out << "Create version: " << createVersion << "\n";
    out << "Collation id: " << Hex32(collationId) << " " << st->CollationName << "\n";
    out.flush();

    bool asked = false;
    // The engine raises serverion when it needs the version answered. The handler answers at once
    // from the command-line entry, with handshake 1 when a choice was applied and 2 otherwise;
    // DirectConnection makes it run before the engine goes on.
    QObject::connect(&engine, &CSqlRecoveryTool::serverion, &engine, [&] {
        asked = true;
        const bool chosen = ApplyVersionChoice(ctx.options.versionChoice);
        CRecoveryState::Instance()->SetGuiHandshake(chosen ? 1 : 2);
    }, Qt::DirectConnection);
    // Progress-bar requests are acknowledged at once, so detection never waits for a GUI.
    QObject::connect(&engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, &engine,
                     [](int, int) { CRecoveryState::Instance()->SetGuiHandshake(1); }, Qt::DirectConnection);
    QObject::connect(&engine, &CSqlRecoveryTool::MessageBarSqlToolSignal, &engine,
                     [&](const QString& text, int) { out << "log: " << text << "\n"; }, Qt::DirectConnection);

    // The scan job clears the layout flags before detection.
    st->CatalogLayout2005 = st->CatalogLayout2000 = st->Layout2008Plus = st->Layout2012Plus = 0;
    st->UpgradedFrom2000 = st->UserChose2005Plus = 0;
    // The signal handlers above run during this call, and asked records whether the version
    // question came up.
    const int result = engine.DetectFormatAndReadCatalog();

    if (asked) {
        // Run accepts only entries 1 to 9, so 0 here means no choice was given on the command
        // line.
        if (ctx.options.versionChoice == 0) {
            err << "Invalid database version.\n";
            return 1;
        }
        out << "Version choice: entry " << ctx.options.versionChoice << " (taken as " << st->DatabaseVersion
            << "/" << st->CreateVersion << ")\n";
    }
    out << "Format family: " << st->FormatFamily << " (" << FamilyName(st->FormatFamily) << ")\n";
    out << "Flags: L2005=" << st->CatalogLayout2005 << " L2000=" << st->CatalogLayout2000
        << " 2008+=" << st->Layout2008Plus << " 2012+=" << st->Layout2012Plus
        << " upgraded=" << st->UpgradedFrom2000 << " torn repair=" << st->TornPageRepair << "\n";
    out << "Catalogue reader: " << (result ? "ok" : "failed") << "\n";
    out << "format: " << timer.elapsed() << " ms\n";
    // A failed catalogue read gives exit code 3, so callers can tell it apart from an open failure
    // (1).
    return result ? 0 : 3;
}

}  // namespace mdfscan
