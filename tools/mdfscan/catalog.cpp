// The catalogue the scan rebuilt: every table as schema.name with its page
// count and columns (name, type text, record position), and the object counters.
#include "mdfscan.h"

#include "catalog/column_layout.h"
#include "catalog/sql_recovery_tool.h"

#include <QElapsedTimer>

namespace mdfscan {

namespace {

QString PositionText(const CColumnInfo& c) {
    if (c.PhysicalPosition == 0) return QStringLiteral("-");
    // Variable-length columns carry the one's complement of their index.
    if (c.PhysicalPosition & 0x8000) return QStringLiteral("var %1").arg(uint16_t(~c.PhysicalPosition));
    if (c.SystemTypeId == 104) return QStringLiteral("%1.%2").arg(c.PhysicalPosition).arg(c.BitIndex);
    return QString::number(c.PhysicalPosition);
}

}  // namespace

int Catalog(Context& ctx) {
    CSqlRecoveryTool& engine = *ctx.engine;
    QTextStream& out = *ctx.out;
    QElapsedTimer timer;
    timer.start();
    ComputeColumnLayout(engine);
    const qint64 layoutMs = timer.elapsed();
    for (const CTableInfo& t : engine.TableList) {
        out << "table " << t.DisplayName << " (" << t.PageCount << " pages)\n";
        for (const CColumnInfo& c : t.Columns)
            out << "  " << c.ColumnId << " " << c.Name << " " << c.TypeText << " @" << PositionText(c) << "\n";
    }
    const int32_t* n = CRecoveryState::Instance()->ObjectCounters;
    out << "counters: tables " << n[CounterTables] << ", defaults " << n[CounterDefaults] << ", rules "
        << n[CounterRules] << ", procedures " << n[CounterProcedures] << ", functions " << n[CounterFunctions]
        << ", views " << n[CounterViews] << ", triggers " << n[CounterTriggers] << ", sequences "
        << n[CounterSequences] << ", synonyms " << n[CounterSynonyms] << ", extended properties "
        << n[CounterExtendedProperties] << ", foreign keys " << n[CounterForeignKeys] << ", statistics "
        << n[CounterStatistics] << "\n";
    out << "layout: " << layoutMs << " ms\n";
    return 0;
}

}  // namespace mdfscan
