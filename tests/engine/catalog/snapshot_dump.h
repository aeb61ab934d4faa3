// Every field of an engine's catalogue as text lines, so that two catalogues
// can be compared field by field and a difference names the field.
#pragma once

#include "catalog/sql_recovery_tool.h"

#include <QStringList>
#include <QVariant>

#include <type_traits>

namespace snapshot_test {

// Turns one value into text for the |-joined node lines. Strings pass through, signed types print
// through qlonglong and other types through qulonglong, so a bool gives 0 or 1.
template <class T> QString ToText(const T& v) {
    if constexpr (std::is_same_v<T, QString>) return v;
    else if constexpr (std::is_signed_v<T>) return QString::number(qlonglong(v));
    else return QString::number(qulonglong(v));
}

// Emits one line per table field as table[i].Field=value, with columns as
// table[i].column[j].Field. It then emits one line per entry of every other list as name[i] a|b|c.
// The order is fixed, so a differing line carries its list index and field name.
inline QStringList DumpCatalogue(const CSqlRecoveryTool& e) {
    QStringList out;
    // Every table line goes through here, with the value rendered by QVariant::toString.
    auto add = [&](const QString& where, const QString& field, const QVariant& v) {
        out << where + "." + field + "=" + v.toString();
    };
// F turns the field name into text with # and stores the value as it is. FN casts it to qlonglong
// first, so flags, enums and narrow integers print as plain numbers.
#define F(where, obj, field) add(where, #field, QVariant::fromValue(obj.field))
#define FN(where, obj, field) add(where, #field, QVariant::fromValue(qlonglong(obj.field)))
    // ti counts tables so each gets its own table[i] prefix.
    int ti = 0;
    for (const CTableInfo& t : e.TableList) {
        const QString w = QString("table[%1]").arg(ti++);
        F(w, t, BracketedName); FN(w, t, Kind); FN(w, t, HasSparseColumns); FN(w, t, RowsetIdKnown);
        FN(w, t, HasIdentity); FN(w, t, IdentityNotForReplication); FN(w, t, PrimaryKeyClustered);
        FN(w, t, Compression); FN(w, t, RowsetIdHigh); FN(w, t, SchemaId); FN(w, t, ObjectId); FN(w, t, ColumnCount);
        FN(w, t, RowsetIdMid); F(w, t, DisplayName); F(w, t, PrimaryKeyName2000); F(w, t, SchemaName);
        F(w, t, PrimaryKeyName); F(w, t, RowsetGuidText); FN(w, t, PageCount);
        // All scripts of a table are joined into one |-separated line, so adding or dropping a
        // script changes that single line.
        add(w, "CheckConstraintScripts", t.CheckConstraintScripts.join("|"));
        // Each key column gets its own ColumnId/Descending line under the same field name, so
        // their order matters in a comparison.
        for (const CKeyColumnRef& k : t.PrimaryKeyColumns2000) add(w, "pk2000", QString("%1/%2").arg(k.ColumnId).arg(k.Descending));
        for (const CKeyColumnRef& k : t.PrimaryKeyColumns) add(w, "pk", QString("%1/%2").arg(k.ColumnId).arg(k.Descending));
        for (const CXmlIndexColumn& x : t.XmlIndexColumns) add(w, "xml", QString("%1/%2/%3").arg(x.ColumnId).arg(x.Flag).arg(x.IndexName));
        for (const CPageRef& p : t.Pages) add(w, "page", QString("%1/%2").arg(p.Offset).arg(p.FileId));
        for (const CIndexDescriptor& d : t.IndexDescriptors) {
            // The seven flags between the name and the fill factor run together with no separator;
            // for example, flags 1,1,0,0,0,0,0 give 1100000. Each chained arg fills the lowest
            // remaining placeholder, so %1 through %11 fill in order.
            add(w, "index", QString("%1 %2%3%4%5%6%7%8 %9 %10 %11").arg(d.Name).arg(d.IgnoreDupKey).arg(d.IsClustered)
                .arg(d.IsUnique).arg(d.NoRecompute).arg(d.PadIndex).arg(d.RowLocksOff).arg(d.PageLocksOff)
                .arg(d.FillFactor).arg(d.IncludedColumnCount).arg(d.IndexId));
            for (const CIndexKeyColumn& k : d.KeyColumns) add(w, "indexkey", QString("%1/%2/%3").arg(k.ColumnId).arg(k.IsDescending).arg(k.Reserved));
        }
        for (const CConstraintDescriptor& d : t.ConstraintDescriptors) {
            add(w, "constraint", QString("%1 %2%3%4%5%6%7 %8").arg(d.Name).arg(d.IsClustered).arg(d.IgnoreDupKey)
                .arg(d.NoRecompute).arg(d.PadIndex).arg(d.RowLocksOff).arg(d.PageLocksOff).arg(d.FillFactor));
            for (const CIndexKeyColumn& k : d.KeyColumns) add(w, "constraintkey", QString("%1/%2/%3").arg(k.ColumnId).arg(k.IsDescending).arg(k.Reserved));
        }
        // ci restarts at 0 for each table.
        int ci = 0;
        for (const CColumnInfo& c : t.Columns) {
            const QString cw = w + QString(".column[%1]").arg(ci++);
            F(cw, c, Name); FN(cw, c, PositionResolved); FN(cw, c, IsSparse); FN(cw, c, IsFilestream);
            FN(cw, c, IsColumnSet); FN(cw, c, IsComputed); FN(cw, c, StatusBit40); FN(cw, c, IsRowGuidCol);
            FN(cw, c, SystemTypeId); FN(cw, c, StatusLow); FN(cw, c, UserTypeIdLow); FN(cw, c, Precision);
            FN(cw, c, Scale); FN(cw, c, MaxInRowLength); FN(cw, c, MaxLength); FN(cw, c, ColumnId); FN(cw, c, Number);
            FN(cw, c, UserTypeId); FN(cw, c, CollationId); F(cw, c, IdentityIncrement); F(cw, c, IdentitySeed);
            F(cw, c, TypeText); FN(cw, c, BitIndex); FN(cw, c, ColumnStatusLow); FN(cw, c, PhysicalPosition);
            FN(cw, c, LayoutOrdinal); FN(cw, c, RowsetOrdinal); FN(cw, c, NullBit); FN(cw, c, TypeWord2000);
            F(cw, c, ColumnGuidText);
        }
        for (const CAllocationUnitIdRef& a : t.AllocationUnitIds) add(w, "au", qlonglong(a.AllocationUnitId));
    }
    // nodes numbers a list's entries from 0 and asks fields for the text that follows the name[i]
    // prefix.
    auto nodes = [&](const char* name, const auto& list, auto fields) {
        int i = 0;
        for (const auto& n : list) out << QString("%1[%2] ").arg(name).arg(i++) + fields(n);
    };
    // s applies ToText to each argument and joins the results with |. For example, s(name, 5) with
    // name "p" gives p|5. The left fold keeps the arguments in order.
    auto s = [](auto... v) { QStringList l; (l << ... << ToText(v)); return l.join("|"); };
    nodes("procedure", e.ProcedureList, [&](const CProcedureNode& n) { return s(n.Name, n.SchemaName, n.ObjectId); });
    nodes("function", e.FunctionList, [&](const CFunctionNode& n) { return s(n.Name, n.SchemaName, n.ObjectId); });
    nodes("default", e.DefaultList, [&](const CDefaultNode& n) {
        QString b;
        // Each binding adds four |-joined fields and a ; straight after the default's own fields,
        // with no separator between the two.
        for (const CDefaultBinding& x : n.Bindings) b += s(x.TableName, x.ColumnName, x.DefaultObjectId, x.SchemaName) + ";";
        return s(n.Name, n.ObjectId, n.SchemaId, n.ParentObjectId, n.StatusWord) + b;
    });
    nodes("view", e.ViewList, [&](const CViewNode& n) { return s(n.Name, n.ObjectId, n.SchemaId); });
    nodes("rule", e.RuleList, [&](const CRuleNode& n) {
        QString b;
        for (const CRuleBinding& x : n.Bindings) b += s(x.TableName, x.ColumnName) + ";";
        return s(n.Name, n.ObjectId) + b;
    });
    nodes("trigger", e.TriggerList, [&](const CTriggerNode& n) { return s(n.Name, n.ObjectId, n.ParentObjectId, n.StatusByte); });
    nodes("sequence", e.SequenceList, [&](const CSequenceNode& n) { return s(n.Name, n.ObjectId, n.SchemaId, n.PropertyValue, n.Status); });
    nodes("synonym", e.SynonymList, [&](const CSynonymNode& n) { return s(n.Name, n.ObjectId, n.SchemaId); });
    nodes("pkey", e.PrimaryKeyList, [&](const CKeyNode& n) { return s(n.ObjectId, n.ParentObjectId, n.Name); });
    nodes("ukey", e.UniqueKeyList, [&](const CKeyNode& n) { return s(n.ObjectId, n.ParentObjectId, n.Name); });
    nodes("xprop", e.ExtendedPropertyList, [&](const CExtendedPropertyNode& n) { return s(n.Class, n.MajorId, n.MinorId, n.Name, n.Value); });
    nodes("viewcol", e.ViewColumnList, [&](const CViewColumnNode& n) { return s(n.ObjectId, n.ColumnId, n.Name); });
    // Parameters use CViewColumnNode like view columns and print the same three fields.
    nodes("procparam", e.ProcedureParameterList, [&](const CViewColumnNode& n) { return s(n.ObjectId, n.ColumnId, n.Name); });
    nodes("seqvalues", e.SequenceValueList, [&](const CSequenceValuesNode& n) {
        // The four values are cast to qlonglong, so they print as signed numbers.
        return s(n.TypeId, n.Precision, n.Scale, n.ObjectId, qlonglong(n.Values[0]), qlonglong(n.Values[1]),
                 qlonglong(n.Values[2]), qlonglong(n.Values[3]), n.MinimumText, n.MaximumText, n.IncrementText, n.StartText);
    });
    nodes("syntarget", e.SynonymTargetList, [&](const CSynonymTargetNode& n) { return s(n.ObjectId, n.Text); });
    nodes("indexname", e.IndexNameList, [&](const CIndexNameNode& n) { return s(n.ObjectId, n.IndexId, n.Name); });
    nodes("usertype", e.UserTypeList, [&](const CUserTypeNode& n) { return s(n.Name, n.Values[0], n.Values[1], n.Values[2], n.Values[3]); });
    nodes("schema", e.SchemaList, [&](const CSchemaNode& n) { return s(n.SchemaId, n.Name); });
    nodes("role", e.RoleList, [&](const CRoleNode& n) { return s(n.PrincipalId, n.Name); });
    nodes("module", e.ModuleTextList, [&](const CModuleTextNode& n) { return s(n.ObjectId, n.Piece, n.Text); });
    nodes("stats", e.StatisticsList, [&](const CStatisticsNode& n) { return s(n.ObjectId, n.Name, n.IndexId); });
    nodes("statscol", e.StatisticsColumnList, [&](const CStatisticsColumnNode& n) { return s(n.ObjectId, n.IndexId, n.Ordinal, n.ColumnId, n.Status); });
    // Shared by au and deletedau. Map pages follow the fields as ;offset/fileId pairs.
    auto unit = [&](const CAllocationUnitNode& n) {
        QString p;
        for (const CPageRef& r : n.MapPages) p += QString(";%1/%2").arg(r.Offset).arg(r.FileId);
        return s(n.RowsetIdMid, n.RowsetIdHigh, qlonglong(n.PageCount), n.AllocationUnitId) + p;
    };
    nodes("au", e.AllocationUnitList, unit);
    nodes("deletedau", e.DeletedAllocationUnitList, unit);
    // FileSize goes through qulonglong before ToText.
    nodes("file", e.DataFiles, [&](const CDbFileInfo& f) { return s(f.FileKind, f.FileName, f.FilePath, f.FileId, qulonglong(f.FileSize)); });
    nodes("scanned", e.ScannedPageList, [&](const CScannedPageRef& p) { return s(qlonglong(p.Offset), p.ObjectId, p.FileId); });
    // Each page list prints its entries as offset|fileId under its own name.
    auto pages = [&](const char* name, const QList<CPageRef>& l) {
        nodes(name, l, [&](const CPageRef& p) { return s(qlonglong(p.Offset), p.FileId); });
    };
    pages("FileRowPages", e.FileRowPages); pages("RowsetPages", e.RowsetPages);
    pages("AllocationUnitPages", e.AllocationUnitPages); pages("ColumnPositionPages", e.ColumnPositionPages);
    pages("IndexStatisticsPages", e.IndexStatisticsPages); pages("SchemaRowPages", e.SchemaRowPages);
    pages("RoleRowPages", e.RoleRowPages); pages("ObjectRowPages", e.ObjectRowPages);
    pages("ColumnRowPages", e.ColumnRowPages); pages("IndexRowPages", e.IndexRowPages);
    pages("ReferenceRowPages", e.ReferenceRowPages); pages("ModuleTextPages", e.ModuleTextPages);
    pages("Object10Pages", e.Object10Pages); pages("TypeRowPages", e.TypeRowPages);
    pages("RowsetColumnPages", e.RowsetColumnPages); pages("PropertyPages49", e.PropertyPages49);
    pages("PropertyPages27", e.PropertyPages27); pages("ForeignKeyColumnPages", e.ForeignKeyColumnPages);
    // Foreign key scripts print unchanged, one line each.
    nodes("fkscript", e.ForeignKeyScripts, [&](const QString& t) { return t; });
    nodes("fk", e.ForeignKeyList, [&](const CForeignKeyInfo& k) { return s(k.Name, k.ObjectId, k.StatusByte, k.Status, k.ParentObjectId, k.ParentObjectId2); });
    nodes("check", e.CheckConstraintList, [&](const CCheckConstraintInfo& k) { return s(k.Name, k.ObjectId, k.ParentObjectId, k.StatusByte); });
    nodes("fk2000", e.ForeignKeyList2000, [&](const CForeignKeyInfo2000& k) { return s(k.Name, k.ObjectId, k.StatusByte, k.ParentObjectId, k.Status); });
#undef F
#undef FN
    return out;
}

}  // namespace snapshot_test
