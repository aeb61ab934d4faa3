// Reads the creating scripts of the sample databases, so that tests can
// compare what the engine rebuilt with what the script created: the columns
// of every CREATE TABLE, the user types of sp_addtype / CREATE TYPE, and the
// rows of every INSERT ... VALUES as the literal texts written in the script.
//
// This is a test helper, not a T-SQL parser: it understands the statement
// shapes that occur in the sample scripts (bracketed or plain names, comments,
// string literals with doubled quotes, GO separators) and skips the rest.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace testing_support {

struct SqlColumnDef {
    QString name;
    // Lower-case base type as written ("varchar", "dec", "id" for a user type).
    QString baseType;
    // Arguments of the type as written ("40", "4,2", "max"); empty when none.
    QString typeArgs;
    // True unless NOT NULL, PRIMARY KEY or IDENTITY make the column non-nullable.
    bool nullable = true;
    // Whether NULL or NOT NULL was written (a user type may decide otherwise).
    bool nullabilityWritten = false;
    bool identity = false;
    QString identitySeed;       // "1" when IDENTITY is written without arguments
    QString identityIncrement;  // "1" likewise
    bool computed = false;      // name AS expression
    // baseType + "(" + typeArgs + ")" (or baseType alone).
    QString typeText() const { return typeArgs.isEmpty() ? baseType : baseType + "(" + typeArgs + ")"; }
};

struct SqlTableDef {
    QString schema;  // empty when the script does not name one
    QString name;
    QList<SqlColumnDef> columns;
    const SqlColumnDef* column(const QString& columnName) const;
};

// sp_addtype name, 'base(args)', 'NOT NULL'  /  CREATE TYPE name FROM base(args) [NOT NULL]
struct SqlUserType {
    QString name;
    QString baseType;
    QString typeArgs;
    bool nullable = true;
};

struct SqlInsertRow {
    QString table;           // last part of the target name
    QStringList columns;     // the column list when one is written
    QStringList values;      // each value's text as written: 'O''Brien', N'x', 0x4749, $19.99, NULL, 1
};

struct SqlScript {
    QList<SqlTableDef> tables;
    QList<SqlUserType> userTypes;
    QList<SqlInsertRow> rows;

    const SqlTableDef* table(const QString& name) const;
    const SqlUserType* userType(const QString& name) const;
    // Replaces user types in every column by their base type and takes their
    // nullability where the column wrote none.
    void resolveUserTypes();
    QList<SqlInsertRow> rowsOf(const QString& tableName) const;
};

SqlScript ParseSqlScript(const QString& text);
// Reads a script file (the sample scripts are single-byte text); empty when absent.
SqlScript LoadSqlScript(const QString& path);

// The value of a literal text: a string without its quotes and with doubled
// quotes made single ('it''s' -> it's, N'x' -> x); other literals unchanged.
QString SqlLiteralValue(const QString& literal);

}  // namespace testing_support
