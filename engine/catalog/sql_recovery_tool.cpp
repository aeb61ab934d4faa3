/*
 * Opens, closes and looks up the database's data files, reports progress to the main window, and
 * keeps the table and column lists free of duplicates. File id 1 is the MDF, opened through the
 * page source. Other ids are opened on demand from their DataFiles paths. Duplicate tests follow
 * the collation stored in CRecoveryState, so removal depends on that collation being read first.
 * ReleaseEngineLists drops every node, and with it the CurrentTable pointer into TableList.
 */
#include "sql_recovery_tool.h"

#include <QThread>

#include <fcntl.h>
#include <unistd.h>

CSqlRecoveryTool::CSqlRecoveryTool(QObject* parent) : QObject(parent) {
    CRecoveryState::Instance()->PreviewText.clear();
}

CSqlRecoveryTool::~CSqlRecoveryTool() {
    // The page source closes the descriptors it holds; the main window has
    // normally closed the MDF already.
    if (CsvFile) std::fclose(CsvFile);
    if (HtmlFile) std::fclose(HtmlFile);
}

int CSqlRecoveryTool::OpenDataFile() {
    CRecoveryState* st = CRecoveryState::Instance();
    // Six attempts with a 200 ms pause after each of the first five, so a file that stays locked
    // gives 0 after about one second of waiting.
    for (int attempt = 1; attempt <= 6; ++attempt) {
        MdfDescriptor = PageSource.openFile(1, st->MdfPath);
        if (MdfDescriptor >= 0) {
            MdfOpen = 1;
            // The torn-page repair choice is copied from the shared state on each successful open,
            // so a change takes effect at the next open.
            PageSource.setTornPageRepair(st->TornPageRepair != 0);
            return 1;
        }
        if (attempt < 6) QThread::msleep(200);
    }
    return 0;
}

void CSqlRecoveryTool::CloseDataFile() {
    if (MdfOpen == 1) {
        // This closes every file the page source holds, not only the MDF. Because of the MdfOpen
        // test, a second call does nothing.
        PageSource.closeAll();
        MdfDescriptor = -1;
        MdfOpen = 0;
    }
}

QString CSqlRecoveryTool::PathOfFileId(uint16_t fileId) const {
    for (const CDbFileInfo& f : DataFiles)
        if (f.FileId == fileId) return f.FilePath;
    // A DataFiles entry wins; the fallback lets file id 1 be opened before DataFiles has been
    // filled from the MDF.
    if (fileId == 1) return CRecoveryState::Instance()->MdfPath;
    return QString();
}

bool CSqlRecoveryTool::EnsureFileOpen(uint16_t fileId) {
    // An id already open returns true without a path lookup; an id with no known path returns
    // false.
    if (PageSource.isOpen(fileId)) return true;
    QString path = PathOfFileId(fileId);
    if (path.isEmpty()) return false;
    return PageSource.openFile(fileId, path) >= 0;
}

void CSqlRecoveryTool::Log(const QString& text, int newLine) {
    LogText = text;
    Q_EMIT MessageBarSqlToolSignal(text, newLine);
}

void CSqlRecoveryTool::ProgressAndWait(int type, int value) {
    CRecoveryState* st = CRecoveryState::Instance();
    st->ClearGuiHandshake();
    Q_EMIT SHOW_PROGRESSBAR(type, value);
    st->WaitGuiHandshake();
}

void CSqlRecoveryTool::ReportProgressCounter() {
    Q_EMIT UpdateRecord(long(CRecoveryState::Instance()->ProgressCounter.load()));
}

CColumnInfo& CSqlRecoveryTool::InsertColumnOrdered(CTableInfo& table, uint16_t columnId) {
    auto& cols = table.Columns;
    auto it = cols.begin();
    // Equal ids keep their arrival order: the new one goes after all of them.
    while (it != cols.end() && it->ColumnId <= columnId) ++it;
    // Worked example: with ids 1, 3, 3, 5, inserting id 3 stops at 5 and lands fourth, after both
    // existing 3s. CurrentColumn then points at the new column.
    auto created = cols.emplace(it);
    table.CurrentColumn = &*created;
    return *created;
}

namespace {

// Catalogue names follow the database's collation: in a case-sensitive
// (or binary) database "Id" and "ID" are two different columns, and removing
// one of them as a duplicate would lose its values.
Qt::CaseSensitivity CatalogueNameCase() {
    const QString& collation = CRecoveryState::Instance()->CollationName;
    // Examples: "Latin1_General_CS_AS" and any "_BIN2" collation compare case-sensitively;
    // "Latin1_General_CI_AS" or an empty name compares case-insensitively.
    if (collation.contains(QLatin1String("_CS"), Qt::CaseInsensitive) ||
        collation.contains(QLatin1String("_BIN"), Qt::CaseInsensitive))
        return Qt::CaseSensitive;
    return Qt::CaseInsensitive;
}

}  // namespace

void CSqlRecoveryTool::RemoveDuplicateColumns() {
    const Qt::CaseSensitivity cs = CatalogueNameCase();
    for (CTableInfo& t : TableList) {
        // The first column of each name is kept and later ones are erased. CurrentColumn is
        // cleared when it pointed at an erased column, so it never dangles.
        for (auto c = t.Columns.begin(); c != t.Columns.end(); ++c) {
            auto later = std::next(c);
            while (later != t.Columns.end()) {
                if (QString::compare(later->Name, c->Name, cs) == 0) {
                    if (t.CurrentColumn == &*later) t.CurrentColumn = nullptr;
                    later = t.Columns.erase(later);
                } else {
                    ++later;
                }
            }
        }
    }
}

void CSqlRecoveryTool::RemoveDuplicateTables() {
    CRecoveryState* st = CRecoveryState::Instance();
    const Qt::CaseSensitivity cs = CatalogueNameCase();
    auto& items = TableList.Items();
    for (auto t = items.begin(); t != items.end(); ++t) {
        auto later = std::next(t);
        while (later != items.end()) {
            // Equal names in two schemas are two tables; the 2005+ display
            // name carries the schema, and the schema id settles the rest.
            bool same = later->SchemaId == t->SchemaId &&
                        QString::compare(later->SchemaName, t->SchemaName, cs) == 0 &&
                        QString::compare(later->DisplayName, t->DisplayName, cs) == 0;
            if (same) {
                // CurrentTable is cleared for the same reason. The tables counter drops by one for
                // each erased duplicate, so it stays equal to the list's size.
                if (CurrentTable == &*later) CurrentTable = nullptr;
                later = items.erase(later);
                st->ObjectCounters[CounterTables] -= 1;
            } else {
                ++later;
            }
        }
    }
}

QString CSqlRecoveryTool::SchemaNameById(const CTableInfo& table) const {
    for (const CSchemaNode& s : SchemaList)
        if (s.SchemaId == table.SchemaId) return s.Name;
    return QString();
}

void CSqlRecoveryTool::ReleaseEngineLists() {
    // CurrentTable points into TableList, so it is reset before the list is emptied.
    CurrentTable = nullptr;
    TableList.Clear();
    ProcedureList.Clear();
    FunctionList.Clear();
    DefaultList.Clear();
    ViewList.Clear();
    RuleList.Clear();
    TriggerList.Clear();
    SequenceList.Clear();
    UserTypeList.Clear();
    SchemaList.Clear();
    RoleList.Clear();
    SynonymList.Clear();
    ModuleTextList.Clear();
    AllocationUnitList.Clear();
    DeletedAllocationUnitList.Clear();
    ExtendedPropertyList.Clear();
    ViewColumnList.Clear();
    FunctionParameterList.Clear();
    ProcedureParameterList.Clear();
    IndexNameList.Clear();
    PrimaryKeyList.Clear();
    UniqueKeyList.Clear();
    SequenceValueList.Clear();
    SynonymTargetList.Clear();
    StatisticsList.Clear();
    StatisticsColumnList.Clear();
    FilterTextList.Clear();
    // These three are plain QLists. The page-reference lists and DataFiles are left untouched, so
    // a later catalogue read can reuse them.
    CheckConstraintList.clear();
    ForeignKeyList2000.clear();
    ForeignKeyList.clear();
}
