#include "decimal_from_file.h"

#include "sql_recovery_tool.h"

#if __has_include("values/decimal_digits.h")
#include "values/decimal_digits.h"
#define MENDRILO_DECIMAL_TEXT DecimalMantissaToText
#else
// Local fallback until the shared decimal digit strings are merged: the same
// rule (parts padded to precision + scale digits, point before the last
// scale digits, "-" for any sign byte but 1), done on plain digit strings.
namespace {

QString AddDigits(QString a, QString b) {
    if (a.size() > b.size()) std::swap(a, b);
    const int d = b.size() - a.size();
    QString out;
    int carry = 0;
    auto val = [](QChar c) { return c.isDigit() ? c.digitValue() : 0; };
    for (int i = a.size() - 1; i >= 0; --i) {
        int s = val(a[i]) + val(b[i + d]) + carry;
        out.prepend(QChar('0' + s % 10));
        carry = s >= 10 ? 1 : 0;
    }
    for (int i = d - 1; i >= 0; --i) {
        if (carry) {
            int v = val(b[i]);
            out.prepend(QChar('0' + (v + 1) % 10));
            carry = v == 9 ? 1 : 0;
        } else {
            out.prepend(b[i]);
        }
    }
    if (carry) out.prepend('1');
    return out;
}

QString MultiplyDigits(const QString& a, const QString& b) {
    QString result, shift;
    auto val = [](QChar c) { return c.isDigit() ? c.digitValue() : 0; };
    for (int i = a.size() - 1; i >= 0; --i) {
        int x = val(a[i]);
        QString row;
        int carry = 0;
        for (int j = b.size() - 1; j >= 0; --j) {
            int p = x * val(b[j]) + carry;
            row.prepend(QChar('0' + p % 10));
            carry = p / 10;
        }
        if (carry) row.prepend(QChar('0' + carry));
        result = AddDigits(result, row + shift);
        shift += '0';
    }
    return result;
}

QString LocalDecimalMantissaToText(const uint8_t* bytes, size_t n, uint8_t precision, uint8_t scale) {
    mdf::ByteSpan v(bytes, n);
    uint64_t low = n < 8 ? v.uN(1, n > 1 ? n - 1 : 0) : (uint64_t(v.uN(1, 7)) | (uint64_t(v.u8(8)) << 56));
    QString lowText = QString::number(low);
    QString p1, p2;
    if (n == 13 || n == 17) p1 = MultiplyDigits(QString::number(v.u32(9)), "18446744073709551616");
    if (n == 17) p2 = MultiplyDigits(QString::number(v.u32(13)), "79228162514264337593543950336");
    const int w = int(precision) + int(scale);
    if (w) {
        for (QString* s : {&lowText, &p2, &p1})
            if (s->size() < w) s->prepend(QString(w - s->size(), '0'));
    }
    QString t = AddDigits(lowText, AddDigits(p1, p2));
    if (scale) t.insert(std::max(0, t.size() - int(scale)), '.');
    return (n > 0 && bytes[0] == 1) ? t : "-" + t;
}

}  // namespace
#define MENDRILO_DECIMAL_TEXT LocalDecimalMantissaToText
#endif

#include <vector>

QString ReadDecimalFromFile(CSqlRecoveryTool& engine, uint8_t n, const CTableInfo& table, int64_t offset,
                            uint16_t fileId) {
    if (n == 0 || offset < 0) return QString();
    if (engine.PathOfFileId(fileId).isEmpty() || !engine.EnsureFileOpen(fileId)) return QString();
    std::vector<uint8_t> buf(size_t(n) + 2, 0);
    // The page source repairs torn sectors as the page enters its cache.
    engine.PageSource.read(fileId, offset, buf.data(), n);
    const CColumnInfo* c = table.CurrentColumn;
    return MENDRILO_DECIMAL_TEXT(buf.data(), n, c ? c->Precision : 0, c ? c->Scale : 0);
}
