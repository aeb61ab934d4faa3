/*
 * Reads the creation script of a sample database into an SqlScript of table definitions, user
 * types and inserted rows. Tokenize first turns the whole text into tokens that record their
 * character offsets, ending with one End token. Parser then walks those tokens once, handling only
 * CREATE TABLE, CREATE TYPE, EXEC sp_addtype and INSERT and stepping over every other token.
 * Values and type arguments are cut from the source text by those offsets, so their spelling is
 * kept. ParseSqlScript does not resolve user types; callers run resolveUserTypes themselves.
 */
#include "sql_script.h"

#include <QFile>

namespace testing_support {

namespace {

enum class Tok { Word, String, Number, Punct, End };

// begin and end form a half-open range of character offsets into the source text.
struct Token {
    Tok kind = Tok::End;
    QString text;  // a word without its brackets or quotes; the raw text otherwise
    int begin = 0;
    int end = 0;
    // A bracketed or quoted name is compared without its delimiters, so [CREATE] also matches
    // is("CREATE").
    bool is(const char* word) const { return kind == Tok::Word && text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0; }
    bool punct(QChar c) const { return kind == Tok::Punct && text.size() == 1 && text[0] == c; }
};

// '$' is a word character too, but a '$' followed by a digit is taken as a number first, as in
// $19.99.
bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == '_' || c == '@' || c == '#' || c == '$'; }

QList<Token> Tokenize(const QString& s) {
    QList<Token> out;
    const int n = s.size();
    int i = 0;
    while (i < n) {
        QChar c = s[i];
        if (c.isSpace()) { ++i; continue; }
        // A line comment stops before the newline, and the whitespace branch then skips that
        // newline.
        if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n') ++i;
            continue;
        }
        // Block comments do not nest, and an unclosed one runs to the end of the text.
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            int close = s.indexOf("*/", i + 2);
            i = close < 0 ? n : close + 2;
            continue;
        }
        Token t;
        t.begin = i;
        bool nString = (c == 'N' || c == 'n') && i + 1 < n && s[i + 1] == '\'';
        if (c == '\'' || nString) {
            int j = i + (nString ? 2 : 1);
            while (j < n) {
                if (s[j] == '\'') {
                    // A doubled quote stays inside the literal, so 'O''Brien' is one token. An
                    // unclosed string runs to the end of the text.
                    if (j + 1 < n && s[j + 1] == '\'') { j += 2; continue; }
                    ++j;
                    break;
                }
                ++j;
            }
            t.kind = Tok::String;
            t.end = j;
        } else if (c == '[') {
            int j = i + 1;
            QString name;
            while (j < n) {
                if (s[j] == ']') {
                    // A doubled bracket is one literal bracket: [a]]b] yields the word a]b.
                    if (j + 1 < n && s[j + 1] == ']') { name += ']'; j += 2; continue; }
                    ++j;
                    break;
                }
                name += s[j++];
            }
            t.kind = Tok::Word;
            t.end = j;
            t.text = name;
        } else if (c == '"') {
            int close = s.indexOf('"', i + 1);
            t.end = close < 0 ? n : close + 1;
            t.kind = Tok::Word;
            t.text = s.mid(i + 1, t.end - i - 2);
        } else if (c.isDigit() || (c == '$' && i + 1 < n && s[i + 1].isDigit()) ||
                   (c == '.' && i + 1 < n && s[i + 1].isDigit())) {
            int j = i + 1;
            while (j < n && (s[j].isLetterOrNumber() || s[j] == '.')) ++j;
            t.kind = Tok::Number;
            t.end = j;
        } else if (IsWordChar(c)) {
            int j = i + 1;
            while (j < n && IsWordChar(s[j])) ++j;
            t.kind = Tok::Word;
            t.end = j;
            t.text = s.mid(i, j - i);
        } else {
            // Each punctuation character is its own token, so "<=" becomes two tokens.
            t.kind = Tok::Punct;
            t.end = i + 1;
        }
        if (t.kind != Tok::Word) t.text = s.mid(t.begin, t.end - t.begin);
        i = t.end;
        out.append(t);
    }
    // The End token sits at offset n. peek returns it for any index past the list, so lookahead
    // never runs off the end.
    Token end;
    end.begin = end.end = n;
    out.append(end);
    return out;
}

class Parser {
public:
    Parser(const QString& text) : src_(text), toks_(Tokenize(text)) {}

    SqlScript run() {
        // Any token that starts no recognised statement is skipped on its own. GO, USE and the
        // rest are passed over this way.
        while (peek().kind != Tok::End) {
            if (peek().is("CREATE") && peek(1).is("TABLE")) {
                pos_ += 2;
                createTable();
            } else if (peek().is("CREATE") && peek(1).is("TYPE")) {
                pos_ += 2;
                createType();
            } else if ((peek().is("EXEC") || peek().is("EXECUTE")) && peek(1).is("sp_addtype")) {
                pos_ += 2;
                addType();
            } else if (peek().is("INSERT")) {
                ++pos_;
                insert();
            } else {
                ++pos_;
            }
        }
        return script_;
    }

private:
    const Token& peek(int ahead = 0) const {
        int i = pos_ + ahead;
        // Past the end the End sentinel is returned, which is never a word or punctuation, so
        // every check on it fails.
        return i < toks_.size() ? toks_[i] : toks_.last();
    }
    const Token& next() {
        const Token& t = peek();
        // next never moves past the End token. Once there, it keeps returning End.
        if (pos_ < toks_.size() - 1) ++pos_;
        return t;
    }

    // schema.name or name; returns the last part and the one before it.
    void dottedName(QString* schema, QString* name) {
        QStringList parts;
        // dbo.authors gives schema dbo and name authors. db.dbo.t gives schema dbo and name t.
        // Without a leading word both are empty.
        if (peek().kind == Tok::Word) parts << next().text;
        while (peek().punct('.') && peek(1).kind == Tok::Word) {
            ++pos_;
            parts << next().text;
        }
        *name = parts.isEmpty() ? QString() : parts.last();
        if (schema) *schema = parts.size() >= 2 ? parts[parts.size() - 2] : QString();
    }

    // The raw text between the current "(" and its matching ")", which are consumed.
    QString parenText() {
        // depth starts at 0 and the first token read is the "(" itself, so the matching ")" brings
        // it back to 0. For "( 4 , 2 )" the text is "4 , 2". Without a match, every token up to
        // End is used up and the result is empty.
        if (!peek().punct('(')) return QString();
        int depth = 0;
        int begin = peek().end;
        while (peek().kind != Tok::End) {
            const Token& t = next();
            if (t.punct('(')) ++depth;
            if (t.punct(')') && --depth == 0) return src_.mid(begin, t.begin - begin).simplified();
        }
        return QString();
    }

    // Token ranges of the top-level comma-separated items inside "( ... )".
    QList<QPair<int, int>> parenItems() {
        QList<QPair<int, int>> items;
        // Each range is [first token, one past last token). "(a int, b varchar(10))" gives two
        // ranges, and pos_ ends just after the closing ")". An empty "()" gives one empty range,
        // which callers skip.
        if (!peek().punct('(')) return items;
        ++pos_;
        int depth = 0;
        int start = pos_;
        while (peek().kind != Tok::End) {
            const Token& t = peek();
            if (t.punct('(')) ++depth;
            if (t.punct(')')) {
                if (depth == 0) {
                    items.append({start, pos_});
                    ++pos_;
                    return items;
                }
                --depth;
            }
            if (t.punct(',') && depth == 0) {
                items.append({start, pos_});
                start = pos_ + 1;
            }
            ++pos_;
        }
        return items;
    }

    static QString noSpaces(QString s) {
        s.remove(' ');
        return s;
    }

    void createTable() {
        SqlTableDef table;
        dottedName(&table.schema, &table.name);
        // parenItems has already moved pos_ past the ")"; column jumps back into each range and
        // restores pos_ afterwards.
        for (const auto& item : parenItems()) column(item.first, item.second, &table);
        script_.tables.append(table);
    }

    void column(int from, int to, SqlTableDef* table) {
        if (from >= to) return;
        const Token& first = toks_[from];
        if (first.kind != Tok::Word) return;
        // A table-level constraint or index item starts with one of these words and adds no
        // column.
        for (const char* w : {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN", "INDEX", "PERIOD"})
            if (first.is(w)) return;
        SqlColumnDef col;
        col.name = first.text;
        // column walks the tokens with pos_, but the caller's position must come back unchanged
        // after the range.
        int saved = pos_;
        pos_ = from + 1;
        if (peek().is("AS")) {
            col.computed = true;
        } else if (pos_ < to) {
            QString schema, type;
            dottedName(&schema, &type);
            col.baseType = type.toLower();
            // Spaces are removed and the text lower-cased: "DECIMAL ( 4, 2 )" gives baseType
            // decimal and typeArgs "4,2".
            if (pos_ < to && peek().punct('(')) col.typeArgs = noSpaces(parenText()).toLower();
            while (pos_ < to) {
                const Token& t = next();
                if (t.is("NOT") && peek().is("NULL")) {
                    ++pos_;
                    col.nullable = false;
                    col.nullabilityWritten = true;
                } else if (t.is("NULL")) {
                    col.nullable = true;
                    col.nullabilityWritten = true;
                } else if (t.is("IDENTITY")) {
                    col.identity = true;
                    col.nullable = false;
                    col.identitySeed = col.identityIncrement = "1";
                    if (peek().punct('(')) {
                        QStringList args = noSpaces(parenText()).split(',');
                        if (args.size() == 2) {
                            col.identitySeed = args[0];
                            col.identityIncrement = args[1];
                        }
                    }
                } else if (t.is("PRIMARY") && peek().is("KEY")) {
                    col.nullable = false;
                } else if (t.punct('(')) {
                    // Stepping back one token lets parenText see the "(", so the whole group, with
                    // any NULL or comma inside, is skipped as one unit.
                    --pos_;
                    parenText();  // DEFAULT (...), CHECK (...), REFERENCES t(c)
                }
            }
        }
        pos_ = saved;
        table->columns.append(col);
    }

    // 'varchar(40)' gives base varchar and arguments "40". Without "(" the arguments are left
    // empty.
    static void splitType(const QString& text, SqlUserType* type) {
        QString t = noSpaces(text);
        int open = t.indexOf('(');
        type->baseType = (open < 0 ? t : t.left(open)).toLower();
        if (open >= 0) type->typeArgs = t.mid(open + 1, t.lastIndexOf(')') - open - 1).toLower();
    }

    void addType() {
        SqlUserType type;
        // next has just moved past the name, so toks_[pos_ - 1] is that word token.
        type.name = next().kind == Tok::Word ? toks_[pos_ - 1].text : QString();
        if (peek().punct(',')) ++pos_;
        if (peek().kind == Tok::String) splitType(SqlLiteralValue(next().text), &type);
        if (peek().punct(',') && peek(1).kind == Tok::String) {
            ++pos_;
            // Only a string literal is read as the third argument, and only 'NOT NULL' (any case,
            // whitespace collapsed) clears nullable. Example: sp_addtype id, 'varchar(11)', 'NOT
            // NULL' gives id as varchar, arguments 11, not nullable.
            type.nullable = SqlLiteralValue(next().text).simplified().compare("NOT NULL", Qt::CaseInsensitive) != 0;
        }
        script_.userTypes.append(type);
    }

    void createType() {
        SqlUserType type;
        QString schema;
        dottedName(&schema, &type.name);
        // A CREATE TYPE without FROM is not recorded; run then skips its tokens one by one.
        if (!peek().is("FROM")) return;
        ++pos_;
        QString base;
        // The schema of the base type overwrites the one read for the type name, and neither is
        // stored.
        dottedName(&schema, &base);
        type.baseType = base.toLower();
        if (peek().punct('(')) type.typeArgs = noSpaces(parenText()).toLower();
        // NOT NULL is only looked at, not consumed; run skips those two tokens afterwards.
        if (peek().is("NOT") && peek(1).is("NULL")) type.nullable = false;
        script_.userTypes.append(type);
    }

    void insert() {
        if (peek().is("INTO")) ++pos_;
        SqlInsertRow row;
        dottedName(nullptr, &row.table);
        if (row.table.isEmpty()) return;
        if (peek().punct('(')) {
            for (const auto& item : parenItems())
                if (item.first < item.second) row.columns << toks_[item.first].text;
        }
        if (!peek().is("VALUES")) return;
        ++pos_;
        // Each parenthesised tuple becomes its own row carrying the same table and column list.
        // VALUES ('a', N'b''c'), (1, NULL) gives two rows: 'a' and N'b''c', then 1 and NULL. An
        // INSERT without VALUES adds no row.
        do {
            if (peek().punct(',')) ++pos_;
            SqlInsertRow one = row;
            for (const auto& item : parenItems()) {
                if (item.first >= item.second) continue;
                int b = toks_[item.first].begin;
                // A value is the source text from its first token to its last, so its spelling is
                // kept, along with any comment written between those tokens.
                int e = toks_[item.second - 1].end;
                one.values << src_.mid(b, e - b).trimmed();
            }
            script_.rows.append(one);
        } while (peek().punct(',') && peek(1).punct('('));
    }

    // The source is kept because values and parenthesised text are cut from it by token offsets.
    QString src_;
    QList<Token> toks_;
    // pos_ is an index into toks_ and may pass its end; peek clamps any such index to the End
    // token.
    int pos_ = 0;
    SqlScript script_;
};

}  // namespace

// Name lookups ignore case. The returned pointer points into the list and is valid only while that
// list is left unchanged.
const SqlColumnDef* SqlTableDef::column(const QString& columnName) const {
    for (const SqlColumnDef& c : columns)
        if (c.name.compare(columnName, Qt::CaseInsensitive) == 0) return &c;
    return nullptr;
}

const SqlTableDef* SqlScript::table(const QString& name) const {
    for (const SqlTableDef& t : tables)
        if (t.name.compare(name, Qt::CaseInsensitive) == 0) return &t;
    return nullptr;
}

const SqlUserType* SqlScript::userType(const QString& name) const {
    for (const SqlUserType& u : userTypes)
        if (u.name.compare(name, Qt::CaseInsensitive) == 0) return &u;
    return nullptr;
}

void SqlScript::resolveUserTypes() {
    for (SqlTableDef& t : tables) {
        for (SqlColumnDef& c : t.columns) {
            const SqlUserType* u = userType(c.baseType);
            if (!u) continue;
            c.baseType = u->baseType;
            c.typeArgs = u->typeArgs;
            // A user type's nullability is used only when the column wrote none and is not an
            // identity. For example, a column "au_id id" where id is 'varchar(11)', 'NOT NULL'
            // becomes varchar(11) and non-nullable, while a PRIMARY KEY column stays non-nullable
            // either way.
            if (!c.nullabilityWritten && !c.identity) c.nullable = c.nullable && u->nullable;
        }
    }
}

// Returns copies of the matching rows in script order.
QList<SqlInsertRow> SqlScript::rowsOf(const QString& tableName) const {
    QList<SqlInsertRow> out;
    for (const SqlInsertRow& r : rows)
        if (r.table.compare(tableName, Qt::CaseInsensitive) == 0) out.append(r);
    return out;
}

SqlScript ParseSqlScript(const QString& text) { return Parser(text).run(); }

SqlScript LoadSqlScript(const QString& path) {
    QFile f(path);
    // A file that cannot be opened gives an empty script, the same result as a script with no
    // statements.
    if (!f.open(QIODevice::ReadOnly)) return SqlScript();
    QByteArray bytes = f.readAll();
    // A UTF-8 byte-order mark or valid UTF-8 is read as such; the pubs
    // scripts are single-byte text and are read one byte to one character.
    QString text;
    // With a byte-order mark the rest of the file is decoded as UTF-8. Without one, each byte
    // becomes the character of the same code (Latin-1).
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.mid(3));
    } else {
        text = QString::fromLatin1(bytes);
    }
    return ParseSqlScript(text);
}

QString SqlLiteralValue(const QString& literal) {
    QString s = literal.trimmed();
    int start = -1;
    if (s.startsWith('\'')) start = 1;
    else if ((s.startsWith("N'") || s.startsWith("n'"))) start = 2;
    // A lone quote, a literal with no closing quote and non-string literals such as 0x4749 or NULL
    // come back trimmed but otherwise unchanged. N'O''Brien' gives O'Brien.
    if (start < 0 || s.size() < start + 1 || !s.endsWith('\'')) return s;
    return s.mid(start, s.size() - start - 1).replace("''", "'");
}

}  // namespace testing_support
