/*
 * Converts stored bytes to QString and quotes identifiers and string literals for generated T-SQL.
 */
#include "text_util.h"

#include <algorithm>

namespace mdf {

QString Utf16BytesToText(const uint8_t* bytes, size_t n) {
    if (!bytes) return QString();
    // The character count is capped so that it fits the int size that QString takes.
    int chars = int(std::min<size_t>(n / 2, size_t(INT32_MAX / 2)));
    QString out(chars, Qt::Uninitialized);
    QChar* d = out.data();
    // Each byte pair forms one UTF-16 unit, low byte first. Surrogate units are copied as they
    // are, whether paired or not.
    for (int i = 0; i < chars; ++i) d[i] = QChar(ushort(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return out;
}

QString Latin1BytesToText(const uint8_t* bytes, size_t n) {
    if (!bytes || n == 0) return QString();
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes), int(std::min<size_t>(n, INT32_MAX)));
}

QString TrimLeadingChar(const QString& text, QChar unit) {
    int i = 0;
    while (i < text.size() && text[i] == unit) ++i;
    return text.mid(i);
}

QString TrimTrailingChars(QString& text, const QString& oneCharText) {
    if (oneCharText.isEmpty()) return text;
    int end = text.size();
    while (end > 0 && QString::compare(text.mid(end - 1, 1), oneCharText, Qt::CaseInsensitive) == 0) --end;
    text.truncate(end);
    return text;
}

QString ReverseText(const QString& text) {
    QString r = text;
    std::reverse(r.begin(), r.end());
    return r;
}

QString BracketQuote(const QString& name) {
    QString n = name;
    // Doubling "]" keeps a name such as a]b one identifier: [a]]b].
    n.replace(QLatin1String("]"), QLatin1String("]]"));
    return QLatin1Char('[') + n + QLatin1Char(']');
}

QString NLiteral(const QString& text) {
    QString t = text;
    // Example: O'Brien becomes N'O''Brien'.
    t.replace(QLatin1String("'"), QLatin1String("''"));
    return QLatin1String("N'") + t + QLatin1Char('\'');
}

}  // namespace mdf
