#include "schemas_roles.h"

#include "io/byte_reader.h"
#include "io/page_layout.h"
#include "io/record_view.h"
#include "io/text_util.h"
#include "sql_recovery_tool.h"
#include "statement_runner.h"

namespace {

bool IsGhost(uint8_t statusA) { return (statusA & 0xDF) == 0x1C; }

bool InList(const QString& name, const char* const* list) {
    for (; *list; ++list)
        if (QString::compare(name, QLatin1String(*list), Qt::CaseInsensitive) == 0) return true;
    return false;
}

const char* const kReservedSchemas[] = {
    "PRIMARY", "db_accessadmin", "db_backupoperator", "db_datareader", "db_datawriter", "db_ddladmin",
    "db_denydatareader", "db_denydatawriter", "db_owner", "db_securityadmin", "dbo", "guest",
    "INFORMATION_SCHEMA", "sys", nullptr};

const char* const kFixedRoles[] = {
    "db_accessadmin", "db_backupoperator", "db_datareader", "db_datawriter", "db_ddladmin",
    "db_denydatareader", "db_denydatawriter", "db_owner", "db_securityadmin", "public", nullptr};

// A name of `length` bytes at record offset `start`; false when it does not
// lie inside the page (a damaged length), so the row is skipped.
bool ReadName(mdf::ByteSpan record, int start, int length, QString& out) {
    if (length <= 0) {
        out.clear();
        return true;
    }
    if (!record.has(size_t(start), size_t(length))) return false;
    out = mdf::Utf16BytesToText(record.sub(size_t(start), size_t(length)));
    return true;
}

void RunStatement(CSqlRecoveryTool& engine, const QString& sql) {
    // Only a save into a server sets a runner; a refusal changes nothing here.
    if (sql.isEmpty() || engine.PreviewMode != 0 || !engine.StatementRunner) return;
    engine.StatementRunner->Run(sql);
}

void TakeTornBits(uint32_t torn) {
    uint8_t* dst = CRecoveryState::Instance()->TornBits;
    for (int i = 0; i < 4; ++i) dst[i] = uint8_t(torn >> (8 * i));
}

// The page of a reference, or an invalid view when its data file is not
// listed or cannot be opened.
mdf::PageView OpenPage(CSqlRecoveryTool& engine, const CPageRef& ref) {
    bool listed = false;
    for (const CDbFileInfo& f : engine.DataFiles)
        if (f.FileId == ref.FileId) listed = true;
    if (!listed || !engine.EnsureFileOpen(ref.FileId)) return mdf::PageView();
    for (auto& b : CRecoveryState::Instance()->TornBits) b = 0;
    return engine.PageSource.pageAt(ref.FileId, ref.Offset);
}

void CountRow(CSqlRecoveryTool& engine) {
    CRecoveryState::Instance()->ProgressCounter.fetch_add(1);
    engine.ReportProgressCounter();
}

}  // namespace

QString SchemaStatement(const QString& name) {
    if (name.isEmpty() || InList(name, kReservedSchemas))
        return QStringLiteral("Create schema ") + mdf::BracketQuote(name) + QStringLiteral(" Authorization dbo ");
    return QStringLiteral("Create Schema ") + mdf::BracketQuote(name) + QStringLiteral(" Authorization [dbo]");
}

QString RoleStatement(const QString& name) {
    if (name.isEmpty() || InList(name, kFixedRoles)) return QString();
    return QStringLiteral("CREATE ROLE ") + mdf::BracketQuote(name) + QStringLiteral(" AUTHORIZATION [dbo]");
}

void LoadRoles(CSqlRecoveryTool& engine) {
    CRecoveryState* st = CRecoveryState::Instance();
    st->ProgressCounter.store(0);
    Q_EMIT engine.UpdateRecord(0);
    engine.ProgressAndWait(1, engine.RoleRowPages.size());
    const QList<CPageRef> pages = engine.RoleRowPages;
    for (const CPageRef& ref : pages) {
        mdf::PageView page = OpenPage(engine, ref);
        if (page.valid()) {
            TakeTornBits(page.tornBits());
            for (uint16_t slot : page.slots()) {
                if (slot == 0) continue;
                mdf::ByteSpan row = page.bytes().from(slot);
                // 29 is the fixed-part end of a principal row; anything else is
                // another record shape (or damage).
                if (IsGhost(row.u8(0)) || row.u8(2) != 29 || row.u16(8) == 0x0053) continue;
                // The name is the row's first variable-length column. Its place
                // follows from the column count and the variable-column count
                // of the row itself, not from fixed offsets.
                mdf::RecordView rec(page.bytes(), slot);
                if (rec.variableCount() == 0) continue;
                size_t start = rec.variableDataStart();
                size_t end = rec.variableEndRaw(0) & 0x7FFF;
                QString name;
                if (!ReadName(row, int(start), end > start ? int(end - start) : 0, name)) continue;
                CRoleNode& role = engine.RoleList.Append();
                role.PrincipalId = row.u16(4);
                role.Name = name;
                // Users (Windows users and groups) share these rows; only a
                // database role ('R') is created as a role on the server.
                if (row.u8(8) == 'R') RunStatement(engine, RoleStatement(name));
                CountRow(engine);
            }
            if (engine.StopRequested()) {
                Q_EMIT engine.THREAD_TERMINATED();
                return;
            }
        }
        engine.ProgressAndWait(2, 0);
    }
    engine.ProgressAndWait(3, 0);
}

void LoadSchemas(CSqlRecoveryTool& engine) {
    CRecoveryState* st = CRecoveryState::Instance();
    st->ProgressCounter.store(0);
    Q_EMIT engine.UpdateRecord(0);
    const QList<CPageRef> pages = engine.SchemaRowPages;
    for (const CPageRef& ref : pages) {
        mdf::PageView page = OpenPage(engine, ref);
        if (!page.valid()) continue;
        // Only the clustered index (index id 1) holds the schema rows.
        if (page.bytes().u8(mdf::kOffIndexId) == 1) {
            TakeTornBits(page.tornBits());
            for (uint16_t slot : page.slots()) {
                if (slot == 0) continue;
                mdf::ByteSpan row = page.bytes().from(slot);
                if (!row.has(0, 42)) continue;
                uint8_t cls = row.u8(4);
                if (IsGhost(row.u8(0)) || cls == 31 || cls == 32 || row.u16(9) != 0) continue;
                QString name;
                if (!ReadName(row, 42, int(row.u16(40)) - 42, name)) continue;
                CSchemaNode& schema = engine.SchemaList.Append();
                schema.SchemaId = row.u16(5);
                schema.Name = name;
                RunStatement(engine, SchemaStatement(name));
                CountRow(engine);
            }
        }
        if (engine.StopRequested()) {
            Q_EMIT engine.THREAD_TERMINATED();
            return;
        }
    }
    if (engine.SchemaList.IsEmpty()) {
        CSchemaNode& dbo = engine.SchemaList.Append();
        dbo.SchemaId = 1;
        dbo.Name = QStringLiteral("dbo");
    }
}
