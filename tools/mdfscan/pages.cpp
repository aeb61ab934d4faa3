// --pages: the data files of the database, the first page pass and the
// schema and role readers, run on their own before any catalogue reader.
#include "mdfscan.h"

#include "catalog/data_files.h"
#include "catalog/page_pass.h"
#include "catalog/schemas_roles.h"
#include "catalog/sql_recovery_tool.h"
#include "io/page_layout.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace mdfscan {

namespace {

// Until the engine's own format decision is used here, the layout follows
// from the boot page's versions alone: files up to version 539 use the
// 7.0/2000 layout, 655 and later the 2008 rowset-column catalogue, and files
// created in the 2000 layout keep its torn-page protection.
void ApplyLayoutFromVersions(CSqlRecoveryTool& engine) {
    CRecoveryState* st = CRecoveryState::Instance();
    // Both versions are 16-bit values read from page 1 at the boot-page offsets, and they are
    // stored in the shared state so later steps see the same decision.
    const uint16_t databaseVersion = engine.PageSource.u16(1, mdf::kBootOffDatabaseVersion);
    const uint16_t createVersion = engine.PageSource.u16(1, mdf::kBootOffCreateVersion);
    st->DatabaseVersion = databaseVersion;
    st->CreateVersion = createVersion;
    // Worked example: a database version of 600 gives FormatFamily 2 with Layout2008Plus 0,
    // because 600 is above 539 but below 655, while 700 sets both to the 2005+ and 2008 values.
    st->FormatFamily = databaseVersion <= 539 ? 1 : 2;
    st->Layout2008Plus = databaseVersion >= 655 ? 1 : 0;
    // The repair flag follows the creation version, not the current one: a file with database
    // version 700 and create version 539 gets the 2005+ layout and still has torn-page repair on.
    st->TornPageRepair = createVersion <= 539 ? 1 : 0;
}

void PrintList(QTextStream& out, const char* name, int count) {
    // leftJustified pads the name to 24 characters so the counts line up; it does not cut longer
    // names.
    out << "  " << QString::fromLatin1(name).leftJustified(24) << count << "\n";
}

}  // namespace

int PagesReport(const QString& file, QTextStream& out, QTextStream& err) {
    CRecoveryState* st = CRecoveryState::Instance();
    // The result is not kept; only what the call leaves in the shared state, such as the collation
    // printed below, is used.
    CSqlRecoveryTool::DetectVersionAndCollation(file);  // collation name, when known
    QFileInfo info(file);
    // OpenDataFile is called without a path, so the file's path, name and folder go into the
    // shared state first; the folder keeps a trailing slash.
    st->MdfPath = info.absoluteFilePath();
    st->MdfFileName = info.fileName();
    st->MdfFolder = info.absolutePath() + "/";

    CSqlRecoveryTool engine;
    // Each progress-bar signal only sets the GUI handshake in the shared state; the direct
    // connection runs the lambda at once in the emitting thread.
    QObject::connect(&engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, &engine,
                     [](int, int) { CRecoveryState::Instance()->SetGuiHandshake(1); }, Qt::DirectConnection);
    if (!engine.OpenDataFile()) {
        err << "cannot open " << file << "\n";
        return 1;
    }
    // A format family of 0 means nothing has chosen a layout yet; any value already set is kept
    // and the versions are not consulted.
    if (st->FormatFamily == 0) ApplyLayoutFromVersions(engine);
    // The torn-page setting is given to the page source before the page pass so every page read
    // below uses it.
    engine.PageSource.setTornPageRepair(st->TornPageRepair != 0);
    const bool layout2000 = st->FormatFamily == 1;
    out << "Layout: " << (layout2000 ? "7.0/2000" : "2005+") << " 2008+=" << st->Layout2008Plus
        << " torn repair=" << st->TornPageRepair << "\n";
    if (!st->CollationName.isEmpty()) out << "Collation: " << st->CollationName << "\n";

    QElapsedTimer timer;
    timer.start();
    CollectDatabaseFiles(engine);
    out << "Data files:\n";
    for (const CDbFileInfo& f : engine.DataFiles)
        out << "  id " << f.FileId << " kind " << f.FileKind << " " << f.FilePath << " " << f.FileSize << " bytes\n";
    out << "data files: " << timer.elapsed() << " ms\n";

    timer.restart();
    uint64_t bytes = 0;
    // Only files of kind 1 count towards the byte total, which feeds just the MB/s figure.
    for (const CDbFileInfo& f : engine.DataFiles)
        if (f.FileKind == 1) bytes += f.FileSize;
    // A result of 0 only adds a note to the heading; the lists are still printed and the report
    // still returns 0.
    const int found = layout2000 ? ScanPages2000(engine) : ScanPages2005(engine);
    const qint64 ms = timer.elapsed();
    out << "Pages per system list" << (found ? "" : " (no data page found)") << ":\n";
    PrintList(out, "ObjectRowPages", engine.ObjectRowPages.size());
    PrintList(out, "IndexRowPages", engine.IndexRowPages.size());
    PrintList(out, "ColumnRowPages", engine.ColumnRowPages.size());
    PrintList(out, "TypeRowPages", engine.TypeRowPages.size());
    PrintList(out, "ModuleTextPages", engine.ModuleTextPages.size());
    PrintList(out, "FileRowPages", engine.FileRowPages.size());
    if (layout2000) {
        PrintList(out, "Object10Pages", engine.Object10Pages.size());
        PrintList(out, "ReferenceRowPages", engine.ReferenceRowPages.size());
    } else {
        PrintList(out, "RowsetColumnPages", engine.RowsetColumnPages.size());
        PrintList(out, "RowsetPages", engine.RowsetPages.size());
        PrintList(out, "AllocationUnitPages", engine.AllocationUnitPages.size());
        PrintList(out, "ColumnPositionPages", engine.ColumnPositionPages.size());
        PrintList(out, "RoleRowPages", engine.RoleRowPages.size());
        PrintList(out, "PropertyPages27", engine.PropertyPages27.size());
        PrintList(out, "PropertyPages49", engine.PropertyPages49.size());
        PrintList(out, "IndexStatisticsPages", engine.IndexStatisticsPages.size());
        PrintList(out, "SchemaRowPages", engine.SchemaRowPages.size());
        PrintList(out, "ForeignKeyColumnPages", engine.ForeignKeyColumnPages.size());
    }
    // The scanned-page list is shown only when deleted records are included.
    if (st->IncludeDeletedRecords) PrintList(out, "ScannedPageList", engine.ScannedPageList.size());
    out << "page pass: " << ms << " ms";
    // Worked example: 104857600 bytes in 500 ms give 100 MB over 0.5 s, printed as 200 MB/s; the
    // ms > 0 guard keeps a zero time from dividing by zero.
    if (ms > 0) out << " (" << QString::number(double(bytes) / 1048576.0 / (double(ms) / 1000.0), 'f', 0) << " MB/s)";
    out << "\n";

    // Schemas and roles are read only for the 2005+ layout, roles before schemas.
    if (!layout2000) {
        timer.restart();
        LoadRoles(engine);
        LoadSchemas(engine);
        out << "Schemas:\n";
        for (const CSchemaNode& s : engine.SchemaList) out << "  " << s.SchemaId << " " << s.Name << "\n";
        out << "Roles:\n";
        for (const CRoleNode& r : engine.RoleList) out << "  " << r.PrincipalId << " " << r.Name << "\n";
        out << "schemas and roles: " << timer.elapsed() << " ms\n";
    }
    return 0;
}

}  // namespace mdfscan
