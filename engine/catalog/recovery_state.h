// The one process-wide state object of the repair application.
//
// Every subsystem reaches it through CRecoveryState::Instance(). Plain data is
// handed over at the start and end of a job; the fields that one thread
// writes while another polls them are atomic, and GuiHandshake has a wait
// that blocks without spinning.
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>

class CSqlRecoveryTool;
class CRecoverThread;
class RetrieveDatabases;
class CXlsWorkbook;

// One database file found by the file search.
struct CFoundFile {
    QString FileName;
    QString Folder;
    QString SizeKb;
    QString Created;
    QString Modified;
    QString Accessed;
};

enum MessageKindValue : int32_t {
    MessageExitQuestion = 1,
    MessageStopQuestion = 2,
    MessageSearchComplete = 12,
    MessageSaveComplete = 13,
    MessageProcessAborted = 14,
    MessageInvalidFile = 15,
    MessageOverwriteFile = 19,
    MessageUpdate = 21,
    MessageServerInaccessible = 22,
};

enum SaveFormatValue : uint8_t { SaveToServer = 1, SaveCsv = 2, SaveHtml = 3, SaveXls = 4 };

struct CRect32 {
    int32_t Left = 0, Top = 0, Right = -1, Bottom = -1;
    int32_t Width() const { return Right - Left + 1; }
    int32_t Height() const { return Bottom - Top + 1; }
};

class CRecoveryState {
public:
    static CRecoveryState* Instance();

    // Answers of a GUI slot to a waiting worker: 0 pending, 1 yes or done, 2 no or cancel.
    void SetGuiHandshake(uint8_t value);
    // Blocks until the handshake is non-zero, clears it and returns the answer.
    uint8_t WaitGuiHandshake();
    // Like WaitGuiHandshake, but gives up (returning 0) after `ms` milliseconds.
    uint8_t WaitGuiHandshakeFor(unsigned long ms);
    void ClearGuiHandshake() { GuiHandshake.store(0); }

    // Resets every field that describes the selected database, so that a
    // second database never inherits the flags of the first.
    void ResetDatabaseFields();

    CSqlRecoveryTool* Engine = nullptr;
    CRecoverThread* Worker = nullptr;
    RetrieveDatabases* ServerProbeThread = nullptr;
    int32_t NoUpdateNotice = 1;
    int32_t SingleInstanceHeld = 0;
    int32_t CurrentTableHasClrColumn = 0;
    int32_t IsVersion2005Plus = 0;
    int32_t CatalogLayout2005 = 0;
    int32_t CatalogLayout2000 = 0;
    int32_t IsVersion2000 = 0;
    int32_t Layout2008Plus = 0;
    int32_t Layout2012Plus = 0;
    int32_t UpgradedFrom2000 = 0;
    int32_t UserChose2005Plus = 0;
    uint16_t DatabaseVersion = 0;
    uint16_t CreateVersion = 0;
    int32_t Version515Layout = 0;
    int32_t TornPageRepair = 0;
    int32_t DeletedTablesShown = 0;
    std::atomic<int32_t> SearchActive{0};
    uint8_t TornBits[4] = {0, 0, 0, 0};
    int32_t HasFilestream = 0;
    int32_t FormatFamily = 0;
    int32_t ResultShown = 0;
    // tables, defaults, rules, procedures, user-defined functions, views,
    // triggers, sequences, synonyms, extended properties, foreign keys, statistics
    int32_t ObjectCounters[12] = {0};
    int32_t FoundFileCount = 0;
    std::atomic<int32_t> SearchStopRequested{0};
    QString NewDatabaseFolder;
    QString MarkerFilePath = QStringLiteral("/var/tmp/KelvanoMS.plist");
    uint8_t DefaultDataLocation = 0;
    int32_t SaveInProgress = 0;
    QStringList CheckedTableNames;
    int32_t SaveRequested = 0;
    int32_t PreviewRequested = 0;
    std::atomic<int32_t> IdleFlag{1};
    QStringList DisplayRowValues;
    QString FilestreamFolder;
    std::atomic<int32_t> StopRequested{0};
    int32_t CountingInProgress = 0;
    int32_t LeftTreeWidth = 0;
    QString ServerName;
    QString ExistingDatabaseName;
    QString LoginName;
    QString LoginPassword;  // in memory only; never logged or stored
    int32_t MessageKind = 0;
    QString ScanFileName;
    int32_t ScanCompleted = 0;
    int32_t InvalidVersion = 0;
    QString MessageText;
    int32_t ObjectKind = 0;
    uint8_t TargetDatabaseMode = 0;
    uint8_t IncludeDeletedRecords = 0;
    QString DeletedTableName;
    uint8_t SaveFormat = 0;
    int32_t SaveCompleted = 0;
    QString CollationName;
    QString VersionName;
    QString MdfPath;
    QString MdfFileName;
    QString MdfFolder;
    QString ExportFolder;
    QString NewestVersionText;
    std::atomic<uint8_t> GuiHandshake{0};
    // The GUI builds its QFont and QBrush from these: the engine links no GUI module.
    QString DialogFont;
    uint32_t DialogBrush = 0xFFFFFFu;
    std::atomic<int64_t> ProgressCounter{0};
    int32_t FileSelected = 0;
    int32_t RibbonUpdateBusy = 0;
    int32_t OpenFolderAfterSave = 0;
    QString PreviewText;
    QList<CFoundFile> FoundFiles;
    int32_t DatabaseLoadedBefore = 0;
    float ScaleFactor = 1.0f;
    CXlsWorkbook* ExcelWorkbook = nullptr;
    QString SettingsFilePath = QStringLiteral("/usr/include/KelvanoMSSQL/UserInformationMS.plist");
    int32_t FindActive = 0;
    CRect32 ParentRect;
    QString EulaFilePath = QStringLiteral("/usr/include/KelvanoMSSQL/eula");
    uint8_t CentreOnParent = 0;
    uint8_t ServerInaccessible = 0;

private:
    CRecoveryState() = default;
    QMutex handshakeMutex_;
    QWaitCondition handshakeChanged_;
};

// The display scale factor for a horizontal logical resolution in dots per inch.
float ScaleFactorForDpi(int dpi);

// Index names of ObjectCounters.
enum ObjectCounterIndex {
    CounterTables = 0, CounterDefaults, CounterRules, CounterProcedures, CounterFunctions, CounterViews,
    CounterTriggers, CounterSequences, CounterSynonyms, CounterExtendedProperties, CounterForeignKeys,
    CounterStatistics
};
