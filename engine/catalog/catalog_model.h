// The in-memory catalogue that a scan rebuilds: tables with their columns,
// and one list per kind of other catalogue object. Numbers start at 0 and
// texts empty; every record is filled by the reader that appended it.
#pragma once

#include "chain.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <list>
#include <memory>

// One page of an object: byte offset of the page in its file and the file id.
struct CPageRef {
    int64_t Offset = 0;
    uint16_t FileId = 0;
    bool operator==(const CPageRef& o) const { return Offset == o.Offset && FileId == o.FileId; }
};

// One page of ScannedPageList: a data page of an object outside the system lists.
struct CScannedPageRef {
    int64_t Offset = 0;
    uint32_t ObjectId = 0;
    uint16_t FileId = 0;
};

// One data file of the database.
struct CDbFileInfo {
    uint16_t FileKind = 0;  // 1 for the MDF; the page pass reads only kind 1
    QString FileName;
    QString FilePath;
    uint16_t FileId = 0;  // the id page references carry; 1 for the MDF
    uint64_t FileSize = 0;
};

enum TableKind : uint8_t { CatalogueTable = 0, DroppedTable = 1, DeletedRecordsCopy = 2 };
enum FormatFamilyValue : int32_t { FormatUnknown = 0, Format2000 = 1, Format2005 = 2 };

struct CIndexKeyColumn {
    uint32_t ColumnId = 0;
    int32_t IsDescending = 0;
    int32_t Reserved = 0;
};

struct CIndexDescriptor {
    QString Name;
    QList<CIndexKeyColumn> KeyColumns;  // key columns, then included columns
    int32_t IgnoreDupKey = 0;
    int32_t IsClustered = 0;
    int32_t IsUnique = 0;
    int32_t NoRecompute = 0;
    int32_t PadIndex = 0;
    uint8_t FillFactor = 0;
    int32_t RowLocksOff = 0;
    int32_t PageLocksOff = 0;
    int32_t HasFilter = 0;
    uint16_t IncludedColumnCount = 0;
    uint32_t IndexId = 0;
};

struct CConstraintDescriptor {
    QString Name;
    QList<CIndexKeyColumn> KeyColumns;
    int32_t IsClustered = 0;
    uint8_t FillFactor = 0;
    int32_t IgnoreDupKey = 0;
    int32_t NoRecompute = 0;
    int32_t PadIndex = 0;
    int32_t RowLocksOff = 0;
    int32_t PageLocksOff = 0;
};

struct CKeyColumnRef {
    uint16_t ColumnId = 0;
    int32_t Descending = 0;
};

struct CXmlIndexColumn {
    uint16_t ColumnId = 0;
    QString IndexName;
    uint8_t Flag = 0;
};

struct CColumnInfo {
    QString Name;
    int32_t PositionResolved = 0;
    uint8_t IsSparse = 0;
    uint8_t IsFilestream = 0;
    uint8_t IsColumnSet = 0;
    uint8_t IsComputed = 0;
    uint8_t StatusBit40 = 0;
    uint8_t IsRowGuidCol = 0;
    uint8_t SystemTypeId = 0;
    uint8_t StatusLow = 0;  // bit 0 set: NOT NULL
    uint8_t UserTypeIdLow = 0;
    uint8_t Precision = 0;
    uint8_t Scale = 0;
    uint16_t MaxInRowLength = 0;
    uint16_t MaxLength = 0;  // 0xFFFF = (max)
    uint16_t ColumnId = 0;
    uint16_t Number = 0;
    uint32_t UserTypeId = 0;
    uint32_t CollationId = 0;
    QString IdentityIncrement;
    QString IdentitySeed;
    QString TypeText;
    uint8_t BitIndex = 0;
    uint8_t ColumnStatusLow = 0;
    // Offset in the fixed part, or the one's complement of the index in the
    // variable part (so negative as int16); 0 = not set.
    uint16_t PhysicalPosition = 0;
    uint16_t LayoutOrdinal = 0;
    uint16_t RowsetOrdinal = 0;
    uint32_t NullBit = 0;
    uint32_t TypeWord2000 = 0;
    QString ColumnGuidText;
};

struct CAllocationUnitIdRef {
    uint32_t AllocationUnitId = 0;
};

struct CTableInfo {
    QString BracketedName;
    uint8_t Kind = CatalogueTable;
    int32_t HasSparseColumns = 0;
    int32_t RowsetIdKnown = 0;
    int32_t HasFoundRecords = 0;
    int32_t HasIdentity = 0;
    int32_t IdentityNotForReplication = 0;
    int32_t PrimaryKeyClustered = 0;
    uint8_t Compression = 0;
    uint16_t RowsetIdHigh = 0;
    uint16_t SchemaId = 0;
    uint32_t ObjectId = 0;
    uint32_t ColumnCount = 0;
    uint32_t RowsetIdMid = 0;
    QString DisplayName;
    QString PrimaryKeyName2000;
    QString SchemaName;
    QString PrimaryKeyName;
    uint8_t PrimaryKeyNoRecompute = 0;
    QString RowsetGuidText;
    int64_t PageCount = 0;
    QStringList CheckConstraintScripts;
    QList<CIndexDescriptor> IndexDescriptors;
    QList<CConstraintDescriptor> ConstraintDescriptors;
    QList<CKeyColumnRef> PrimaryKeyColumns2000;
    QList<CKeyColumnRef> PrimaryKeyColumns;
    QList<CXmlIndexColumn> XmlIndexColumns;
    QList<CPageRef> Pages;
    // Kept in column-id order by InsertColumnOrdered.
    std::list<CColumnInfo> Columns;
    // The column most recently inserted; null when none (or after it was removed).
    CColumnInfo* CurrentColumn = nullptr;
    CChain<CAllocationUnitIdRef> AllocationUnitIds;
};

struct CProcedureNode {
    QString Name;
    QString SchemaName;
    uint32_t ObjectId = 0;
};
using CFunctionNode = CProcedureNode;

struct CDefaultBinding {
    QString TableName;
    QString ColumnName;
    uint32_t DefaultObjectId = 0;
    QString SchemaName;
};

struct CDefaultNode {
    QString Name;
    uint32_t ObjectId = 0;
    uint16_t SchemaId = 0;
    uint32_t ParentObjectId = 0;
    uint16_t StatusWord = 0;
    CChain<CDefaultBinding> Bindings;
};

struct CViewNode {
    QString Name;
    uint32_t ObjectId = 0;
    uint16_t SchemaId = 0;
};

struct CRuleBinding {
    QString TableName;
    QString ColumnName;
};

struct CRuleNode {
    QString Name;
    uint32_t ObjectId = 0;
    CChain<CRuleBinding> Bindings;
};

struct CTriggerNode {
    QString Name;
    uint32_t ObjectId = 0;
    uint32_t ParentObjectId = 0;
    uint8_t StatusByte = 0;
};

struct CSequenceNode {
    QString Name;
    uint32_t ObjectId = 0;
    uint16_t SchemaId = 0;
    uint32_t PropertyValue = 0;
    uint32_t Status = 0;
};

struct CSynonymNode {
    QString Name;
    uint32_t ObjectId = 0;
    uint16_t SchemaId = 0;
};

struct CKeyNode {
    uint32_t ObjectId = 0;
    uint32_t ParentObjectId = 0;
    QString Name;
};

struct CExtendedPropertyNode {
    uint8_t Class = 0;
    uint32_t MajorId = 0;
    uint32_t MinorId = 0;
    QString Name;
    QString Value;
};

struct CViewColumnNode {
    uint32_t ObjectId = 0;
    uint32_t ColumnId = 0;
    QString Name;
};
using CProcedureParameterNode = CViewColumnNode;

struct CFunctionParameterNode {
    uint32_t ObjectId = 0;
    uint32_t ColumnId = 0;
    QString Name;
    uint32_t Status = 0;
};

struct CSequenceValuesNode {
    uint8_t TypeId = 0;
    uint8_t Precision = 0;
    uint8_t Scale = 0;
    uint32_t ObjectId = 0;
    int64_t Values[4] = {0, 0, 0, 0};
    QString MinimumText;
    QString MaximumText;
    QString IncrementText;
    QString StartText;
};

struct CSynonymTargetNode {
    uint32_t ObjectId = 0;
    QString Text;
};

struct CIndexNameNode {
    uint32_t ObjectId = 0;
    uint32_t IndexId = 0;
    QString Name;
};

struct CUserTypeNode {
    QString Name;
    uint32_t Values[4] = {0, 0, 0, 0};
};

struct CSchemaNode {
    uint16_t SchemaId = 0;
    QString Name;
};

struct CRoleNode {
    uint16_t PrincipalId = 0;
    QString Name;
};

struct CModuleTextNode {
    uint32_t ObjectId = 0;
    uint16_t Piece = 0;
    QString Text;
};

struct CStatisticsNode {
    uint32_t ObjectId = 0;
    QString Name;
    uint32_t IndexId = 0;
    uint8_t NoRecompute = 0;
    uint8_t HasFilter = 0;
};

struct CStatisticsColumnNode {
    uint32_t ObjectId = 0;
    uint32_t IndexId = 0;
    uint32_t Ordinal = 0;
    uint32_t ColumnId = 0;
    uint32_t Status = 0;
};

struct CFilterTextNode {
    uint32_t ObjectId = 0;
    uint32_t IndexId = 0;
    QString Text;
};

struct CAllocationUnitNode {
    uint32_t RowsetIdMid = 0;
    uint16_t RowsetIdHigh = 0;
    int64_t PageCount = 0;
    uint32_t AllocationUnitId = 0;
    QList<CPageRef> MapPages;
};

// 2005+ foreign-key object row.
struct CForeignKeyInfo {
    QString Name;
    uint32_t ObjectId = 0;
    uint8_t StatusByte = 0;
    uint32_t Status = 0;
    uint32_t ParentObjectId = 0;
    uint32_t ParentObjectId2 = 0;
};

// 7.0/2000 foreign-key constraint.
struct CForeignKeyInfo2000 {
    QString Name;
    uint32_t ObjectId = 0;
    uint8_t StatusByte = 0;
    uint32_t ParentObjectId = 0;
    uint32_t Status = 0;
};

struct CCheckConstraintInfo {
    QString Name;
    uint32_t ObjectId = 0;
    uint32_t ParentObjectId = 0;
    uint8_t StatusByte = 0;
};

// One value bound to a prepared insert.
struct CBindValue {
    QString Placeholder;  // ":Place" + counter
    int32_t Kind = 1;     // 1 text, 2 binary
    QString Text;
    QByteArray Bytes;
};
