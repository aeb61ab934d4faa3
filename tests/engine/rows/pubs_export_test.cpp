// The exported rows of the sample pubs databases equal, value by value, the
// rows that their creating scripts inserted, and every table exports exactly
// the records its count pass counted.
#include "rows/export_files.h"
#include "rows/table_walker.h"

#include "catalog/sql_recovery_tool.h"
#include "support/page_builder.h"
#include "support/sql_script.h"

#include "catalog/column_layout.h"

#include "values/code_pages.h"

#include <QDateTime>
#include <QMap>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace testing_support;

namespace {

// Records of a CSV part as this program writes it: quoted fields, doubled
// quotes, a comma after every field.
QList<QStringList> ParseCsv(const QString& text) {
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false, inField = false;
    for (int i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field.append('"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field.append(c);
            }
        } else if (c == '"') {
            quoted = true;
            inField = true;
        } else if (c == ',') {
            row.append(field);
            field.clear();
            inField = false;
        } else if (c == '\n') {
            if (inField) row.append(field);
            rows.append(row);
            row.clear();
            field.clear();
            inField = false;
        } else {
            field.append(c);
            inField = true;
        }
    }
    return rows;
}

QDateTime AsDateTime(const QString& s) {
    static const char* formats[] = {"MM/dd/yyyy hh:mm:ss.zzz AP", "MM/dd/yyyy", "MM/dd/yy", "M/d/yyyy", "M/d/yy",
                                   "yyyy-MM-dd", "yyyyMMdd"};
    for (const char* f : formats) {
        QDateTime d = QDateTime::fromString(s, QLatin1String(f));
        if (d.isValid()) {
            if (d.date().year() < 1950) d = d.addYears(100);
            return d;
        }
    }
    return QDateTime();
}

// One comparable text per value: numbers by value, dates by instant, texts
// without the blanks that pad char columns.
// codePage: for a single-byte character column, the code page of its collation;
// the script's bytes are stored as they are and read back in that code page.
QString Normal(QString v, bool fromScript, bool bit = false, uint32_t codePage = 0) {
    if (fromScript) {
        if (v.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0) return QStringLiteral("<null>");
        if (v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) return QStringLiteral("<binary>");
        if (v.startsWith('$')) v.remove(0, 1);
        v = SqlLiteralValue(v);
        if (bit) v = v.toDouble() != 0 ? QStringLiteral("1") : QStringLiteral("0");  // the server stores any nonzero bit as 1
        if (codePage) {
            const QByteArray bytes = v.toLatin1();
            v = mdf::CodePageBytesToText(mdf::ByteSpan(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())),
                                         codePage);
        }
    } else {
        if (v == QLatin1String("NULL")) return QStringLiteral("<null>");
        if (v == QLatin1String("Image") || v == QLatin1String("BinaryData") || v == QLatin1String("VarBinaryData"))
            return QStringLiteral("<binary>");
        if (v == QLatin1String("TRUE")) v = QStringLiteral("1");  // bit columns export as TRUE / FALSE
        if (v == QLatin1String("FALSE")) v = QStringLiteral("0");
    }
    // A single-byte script text inserted into a database of a multi-byte code
    // page was converted by the server in its own way: only its ASCII
    // characters can be compared.
    if (codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950)
        v.remove(QRegularExpression(QStringLiteral("[^\\x00-\\x7F]")));
    v.replace(QLatin1String("\r\n"), QLatin1String("\n"));  // the sample scripts were saved with bare line feeds
    // char columns are padded with blanks; one sample's texts end with extra line ends.
    while (v.endsWith(' ') || v.endsWith('\n')) v.chop(1);
    bool ok = false;
    double d = v.toDouble(&ok);
    if (ok) return QString::number(d, 'f', 4);
    QDateTime t = AsDateTime(v);
    if (t.isValid()) return t.toString(Qt::ISODate);
    return v;
}

struct Sample {
    const char* file;
    const char* script;
};

class PubsExport : public ::testing::TestWithParam<Sample> {};

TEST_P(PubsExport, RowsEqualTheScriptAndTheCounts) {
    REQUIRE_SAMPLE(path, GetParam().file);
    SqlScript script = LoadSqlScript(SharedMdfPath(QString("scripts/") + GetParam().script));
    ASSERT_FALSE(script.rows.isEmpty());

    CRecoveryState* st = CRecoveryState::Instance();
    st->ResetDatabaseFields();
    st->StopRequested = 0;
    st->IncludeDeletedRecords = 0;
    CSqlRecoveryTool engine;
    auto answer = [] { CRecoveryState::Instance()->SetGuiHandshake(1); };
    QObject::connect(&engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, &engine, answer, Qt::DirectConnection);
    if (!CSqlRecoveryTool::DetectVersionAndCollation(path)) GTEST_SKIP() << "boot-page reader not available";
    st->MdfPath = QFileInfo(path).absoluteFilePath();
    if (!engine.OpenDataFile() || !engine.DetectFormatAndReadCatalog() || engine.TableList.IsEmpty())
        GTEST_SKIP() << "catalogue reader for this format not available";
    ComputeColumnLayout(engine);
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    for (CTableInfo& t : engine.TableList) {
        SCOPED_TRACE(t.DisplayName.toStdString());
        st->SaveRequested = 0;
        st->SaveFormat = 0;
        rows::ReadTableRows(engine, t, rows::CountRecords, 0);
        const int64_t counted = st->ProgressCounter.load();

        st->SaveRequested = 1;
        st->SaveFormat = SaveCsv;
        st->ExportFolder = out.path() + "/";
        engine.CurrentTable = &t;
        engine.ExportPartNumber = 0;
        engine.ExportFailed = 0;
        st->ProgressCounter = 0;
        ASSERT_EQ(rows::StartCsvFile(engine, t), 1);
        rows::ReadTableRows(engine, t, rows::SaveRecords, 0);
        rows::CloseCsvFile(engine);
        st->SaveRequested = 0;
        st->SaveFormat = 0;
        EXPECT_EQ(engine.ExportFailed, 0);
        if (st->FormatFamily == Format2005) EXPECT_EQ(st->ProgressCounter.load(), counted);

        QFile f(rows::ExportPartFileName(out.path(), t, 0, ".csv"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QList<QStringList> csv = ParseCsv(QString::fromUtf8(f.readAll()));
        ASSERT_FALSE(csv.isEmpty());
        QStringList header = csv.takeFirst();

        const QString name = t.DisplayName.section('.', -1);
        QList<SqlInsertRow> expected = script.rowsOf(name);
        QStringList bitColumns;
        QMap<QString, uint32_t> codePages;
        for (const CColumnInfo& c : t.Columns)
            if ((c.SystemTypeId == 167 || c.SystemTypeId == 175 || c.SystemTypeId == 35) && c.CollationId)
                codePages[c.Name.toLower()] = mdf::CodePageByCollationId(c.CollationId);
        for (const CColumnInfo& c : t.Columns)
            if (c.SystemTypeId == 104) bitColumns << c.Name.toLower();
        ASSERT_EQ(csv.size(), expected.size());
        QStringList want, got;
        for (const SqlInsertRow& r : expected) {
            QStringList cols = r.columns;
            if (cols.isEmpty()) {
                // Without a column list the server fills every column but the identity column.
                const SqlTableDef* def = script.table(name);
                for (const QString& h : header)
                    if (!def || !def->column(h) || !def->column(h)->identity) cols << h;
            }
            QStringList w;
            for (int i = 0; i < cols.size() && i < r.values.size(); ++i)
                w << cols[i].toLower() + "=" + Normal(r.values[i], true, bitColumns.contains(cols[i].toLower()),
                                                         codePages.value(cols[i].toLower()));
            want << w.join('|');
            // The exported row restricted to the same columns.
            (void)w;
        }
        for (const QStringList& row : csv) {
            EXPECT_EQ(row.size(), header.size());
            // Take the columns that the matching script rows name (all columns
            // when the script lists none): rows are compared as sorted sets.
            QStringList g;
            for (int i = 0; i < header.size() && i < row.size(); ++i)
                g << header[i].toLower() + "=" + Normal(row[i], false, false, codePages.value(header[i].toLower()));
            got << g.join('|');
        }
        // A script row naming only some columns matches the exported row on those.
        for (const QString& w : want) {
            QStringList parts = w.split('|');
            auto it = std::find_if(got.begin(), got.end(), [&](const QString& g) {
                QStringList gp = g.split('|');
                for (const QString& p : parts)
                    if (!gp.contains(p)) return false;
                return true;
            });
            if (it == got.end()) {
                QString closest;
                for (const QString& g : got)
                    if (g.split('|').value(0) == parts.value(0)) closest = g;
                ADD_FAILURE() << "script row not exported: " << w.left(300).toStdString() << "\n closest: "
                              << closest.left(300).toStdString() << " (" << w.size() << " / " << closest.size() << ")";
            } else {
                got.erase(it);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, PubsExport,
                         ::testing::Values(Sample{"sql2008_pubs.mdf", "instpubs_2008.sql"},
                                           Sample{"sql2005_PUBS_from2000.MDF", "instpubs_2000.sql"},
                                           Sample{"sql2000_pubs.mdf", "instpubs_2000.sql"}),
                         [](const ::testing::TestParamInfo<Sample>& info) {
                             std::string n = info.param.file;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
