// The repair engine of one selected database.
//
// It holds everything a scan reads from the database files: the open data
// files (served through a whole-page source), the page lists of the system
// objects, the table list and the catalogue lists, the work lists of the
// decoders, the server connection and the export files. Its routines run on
// the worker of the current job; it reports to the main window by signals.
#pragma once

#include "catalog_model.h"
#include "io/page_source.h"
#include "recovery_state.h"

#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <cstdio>

class IStatementRunner;

class CSqlRecoveryTool : public QObject {
    Q_OBJECT
public:
    explicit CSqlRecoveryTool(QObject* parent = nullptr);
    ~CSqlRecoveryTool() override;

    // --- File access -----------------------------------------------------
    // Opens MdfPath read-only (up to 6 attempts) as file id 1; 1 or 0.
    int OpenDataFile();
    void CloseDataFile();
    // Opens the data file of a DataFiles entry in the page source when it is
    // not open yet; false when it cannot be opened.
    bool EnsureFileOpen(uint16_t fileId);
    // Path of the data file with this id (empty when unknown).
    QString PathOfFileId(uint16_t fileId) const;

    // --- Format detection --------------------------------------------------
    // Boot-page read of the selection dialog; needs no engine.
    static int DetectVersionAndCollation(const QString& path);
    int DetectFormatAndReadCatalog();
    int ReadCatalog2005();
    int ReadCatalog2000();

    // --- Catalogue model ---------------------------------------------------
    CTableInfo& AppendTable() { return TableList.Append(); }
    static CColumnInfo& InsertColumnOrdered(CTableInfo& table, uint16_t columnId);
    void RemoveDuplicateColumns();
    void RemoveDuplicateTables();
    QString SchemaNameById(const CTableInfo& table) const;
    // Empties every catalogue list and the table list.
    void ReleaseEngineLists();

    // --- Reporting -----------------------------------------------------------
    // One log line; newLine 1 starts a new line, 0 appends to the current one.
    void Log(const QString& text, int newLine = 1);
    // Emits SHOW_PROGRESSBAR and waits for the GUI's answer. The handshake is
    // cleared before the signal, so a stale answer cannot release this wait.
    void ProgressAndWait(int type, int value);
    // Emits UpdateRecord with the current ProgressCounter.
    void ReportProgressCounter();
    bool StopRequested() const { return CRecoveryState::Instance()->StopRequested.load() != 0; }

    // --- Members -------------------------------------------------------------
    int32_t MdfDescriptor = -1;  // -1: no file (0 is a valid descriptor)
    int32_t LobTempDescriptor = -1;
    int32_t MdfOpen = 0;
    int32_t CollectLobBytes = 0;
    int32_t LastValueNegative = 0;
    int64_t ScratchValue = 0;
    QString ScriptFolder;
    QString LobTempPath;
    int64_t TotalPageCount = 0;
    QString NewDatabaseName;
    QString CreatedDatabaseName;
    QByteArray SavedLocale;
    int32_t ExportPartNumber = 0;
    QString TargetTableName;
    QList<CDbFileInfo> DataFiles;
    int64_t DeletedRecordCount = 0;
    int32_t PreviewMode = 0;
    int32_t RecordHeaderPattern = 0;
    QStringList ExportRowValues;
    QString LogText;
    QSqlDatabase ServerConnection;
    FILE* CsvFile = nullptr;
    FILE* HtmlFile = nullptr;
    QByteArray LobBytes;

    QList<CPageRef> PropertyPages49;
    QList<CPageRef> PropertyPages27;
    QList<CPageRef> ObjectRowPages;
    QList<CPageRef> TypeRowPages;
    QList<CPageRef> ColumnRowPages;
    QList<CPageRef> IndexRowPages;
    QList<CPageRef> ReferenceRowPages;
    QList<CPageRef> ModuleTextPages;
    QList<CPageRef> RowsetColumnPages;
    QList<CPageRef> RowsetPages;
    QList<CPageRef> AllocationUnitPages;
    QList<CPageRef> ColumnPositionPages;
    QList<CPageRef> IndexStatisticsPages;
    QList<CPageRef> Object10Pages;
    QList<CPageRef> FileRowPages;
    QList<CPageRef> SchemaRowPages;
    QList<CPageRef> RoleRowPages;
    QList<CPageRef> ForeignKeyColumnPages;

    QList<CCheckConstraintInfo> CheckConstraintList;
    QList<CForeignKeyInfo2000> ForeignKeyList2000;
    QList<CForeignKeyInfo> ForeignKeyList;

    QList<int32_t> VarColumnStarts, VarColumnEnds, VarColumnFlags;
    QList<int64_t> LobLinkOffsets;
    QList<uint16_t> LobLinkSlots, LobLinkFileIds;
    QStringList ForeignKeyScripts;
    QStringList AnchorValues, DictionaryEntries;
    QList<int16_t> DeletedRecordOffsets;
    QList<uint16_t> SlotOffsets;
    QList<CScannedPageRef> ScannedPageList;

    CChain<CTableInfo> TableList;
    CTableInfo* CurrentTable = nullptr;
    CChain<CProcedureNode> ProcedureList;
    CChain<CFunctionNode> FunctionList;
    CChain<CDefaultNode> DefaultList;
    CChain<CViewNode> ViewList;
    CChain<CRuleNode> RuleList;
    CChain<CTriggerNode> TriggerList;
    CChain<CSequenceNode> SequenceList;
    CChain<CUserTypeNode> UserTypeList;
    CChain<CSchemaNode> SchemaList;
    CChain<CRoleNode> RoleList;
    CChain<CSynonymNode> SynonymList;
    CChain<CModuleTextNode> ModuleTextList;
    CChain<CAllocationUnitNode> AllocationUnitList;
    CChain<CAllocationUnitNode> DeletedAllocationUnitList;
    CChain<CExtendedPropertyNode> ExtendedPropertyList;
    CChain<CViewColumnNode> ViewColumnList;
    CChain<CFunctionParameterNode> FunctionParameterList;
    CChain<CProcedureParameterNode> ProcedureParameterList;
    CChain<CIndexNameNode> IndexNameList;
    CChain<CKeyNode> PrimaryKeyList;
    CChain<CKeyNode> UniqueKeyList;
    CChain<CSequenceValuesNode> SequenceValueList;
    CChain<CSynonymTargetNode> SynonymTargetList;
    CChain<CStatisticsNode> StatisticsList;
    CChain<CStatisticsColumnNode> StatisticsColumnList;
    CChain<CFilterTextNode> FilterTextList;

    // --- Table walker and export files --------------------------------------
    // Set when a part file could not be created or written; the save job ends with an error.
    int32_t ExportFailed = 0;
    // Records of the last walk that were skipped or cut because their
    // offsets or lengths pointed outside their page.
    int64_t DamagedRecordCount = 0;

    // Whole-page access to every data file of the database, by file id.
    mdf::CPageSource PageSource;

    // --- Schemas and roles ---------------------------------------------------
    // Where the schema and role statements of a save go; set by the server
    // connection while a save into a server runs, null otherwise (not owned).
    IStatementRunner* StatementRunner = nullptr;

Q_SIGNALS:
    void MessageBarSqlToolSignal(QString text, int newLine);
    void UpdateRecord(long count);
    void PeekAndPump();
    void showrecords(QList<QString>* values);
    void THREAD_TERMINATED();
    void SHOW_PROGRESSBAR(int type, int value);
    void serverion();
};
