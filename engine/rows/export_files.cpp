/*
 * Writes recovered rows of the current table to CSV or HTML part files, and passes XLS rows on to
 * the Excel writer. A Start function closes any open part, creates the next file new under
 * ExportFolder and writes its head. WriteExportRow then appends one row from ExportRowValues, and
 * rolls over to a new part whenever ProgressCounter reaches a multiple of kExportRowsPerFile. The
 * Close functions finish and close the part. The shared state lives on the engine: the open
 * CsvFile or HtmlFile, ExportPartNumber, and ExportFailed, which write errors set so that later
 * write errors are not logged again.
 */
#include "export_files.h"

#include "catalog/sql_recovery_tool.h"
#include "xls_writer.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace rows {

namespace {

// A 1 MiB fully buffered stdio buffer per part, so rows of a few hundred bytes reach the file in
// large writes rather than one call per row.
constexpr size_t kStreamBuffer = 1 << 20;

// Creates the part file new; an existing file or a link in its place is refused.
FILE* CreateNew(CSqlRecoveryTool& engine, const QString& path) {
    QByteArray native = QFile::encodeName(path);
    // O_EXCL makes the call fail when the path already exists, and O_NOFOLLOW when it is a
    // symbolic link, so a part never overwrites or writes through an existing entry; errno then
    // gives the cause for the log.
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        engine.ExportFailed = 1;
        engine.Log(QStringLiteral("Cannot create ") + path + QStringLiteral(": ") +
                   QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    // If fdopen fails, this function still owns the descriptor and must close it; once fdopen
    // succeeds, fclose on the stream closes it.
    FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        engine.ExportFailed = 1;
        engine.Log(QStringLiteral("Cannot create ") + path);
        return nullptr;
    }
    std::setvbuf(f, nullptr, _IOFBF, kStreamBuffer);
    return f;
}

// An empty buffer succeeds without a call. A short write is logged only when ExportFailed was not
// yet set, so a full disk gives one log line rather than one per row, and the export is then
// marked failed.
bool WriteBytes(CSqlRecoveryTool& engine, FILE* f, const QByteArray& bytes) {
    if (bytes.isEmpty()) return true;
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f) == size_t(bytes.size())) return true;
    if (!engine.ExportFailed)
        engine.Log(QStringLiteral("Write error in the export of ") +
                   (engine.CurrentTable ? engine.CurrentTable->DisplayName : QString()) + QStringLiteral(": ") +
                   QString::fromLocal8Bit(std::strerror(errno)));
    engine.ExportFailed = 1;
    return false;
}

// Closes a part and reports a failure of the final flush.
void CloseStream(CSqlRecoveryTool& engine, FILE*& f) {
    if (!f) return;
    // Close is attempted even when the flush fails, so the stream is closed either way; the
    // pointer is cleared, which makes a second close a no-op.
    bool ok = std::fflush(f) == 0;
    ok = (std::fclose(f) == 0) && ok;
    f = nullptr;
    if (!ok) {
        if (!engine.ExportFailed) engine.Log(QStringLiteral("Write error while closing an export file"));
        engine.ExportFailed = 1;
    }
}

// UTF-8 of a text into a buffer that keeps its storage between rows.
// Unpaired surrogates become U+FFFD, as QString::toUtf8 does.
void AppendUtf8(std::string& out, const QString& text) {
    const QChar* d = text.constData();
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        uint32_t c = d[i].unicode();
        if (c < 0x80) {
            out.push_back(char(c));
            continue;
        }
        // A high surrogate followed by a low one forms one code point, and the low unit is
        // consumed: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98
        // 80.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && d[i + 1].unicode() >= 0xDC00 && d[i + 1].unicode() < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (d[i + 1].unicode() - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        // Code points below 0x800 take two bytes, the rest of the BMP three (the replacement
        // 0xFFFD included), and those above it four.
        if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
}

// Writes one CSV field ("text with doubled quotes",) at p; room for
// 3 bytes per UTF-16 unit plus 3 must be there. Returns the new end.
char* PutCsvField(char* p, const QString& value) {
    // Every data field is quoted whatever its content, so commas and line breaks inside values
    // need no extra handling; each field, the last one included, is followed by a comma.
    const ushort* d = reinterpret_cast<const ushort*>(value.constData());
    const int n = value.size();
    *p++ = '"';
    for (int i = 0; i < n; ++i) {
        uint32_t c = d[i];
        if (c < 0x80) {
            // A quote is doubled, so one UTF-16 unit becomes two bytes, within the three reserved
            // per unit.
            if (c == '"') *p++ = '"';
            *p++ = char(c);
        } else if (c < 0x800) {
            *p++ = char(0xC0 | (c >> 6));
            *p++ = char(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && d[i + 1] >= 0xDC00 && d[i + 1] < 0xE000) {
            // A surrogate pair takes four bytes for two units, again within the room of three
            // bytes per unit.
            c = 0x10000 + ((c - 0xD800) << 10) + (d[i + 1] - 0xDC00u);
            ++i;
            *p++ = char(0xF0 | (c >> 18));
            *p++ = char(0x80 | ((c >> 12) & 0x3F));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
            *p++ = char(0x80 | (c & 0x3F));
        } else {
            if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;  // unpaired surrogate
            *p++ = char(0xE0 | (c >> 12));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
            *p++ = char(0x80 | (c & 0x3F));
        }
    }
    *p++ = '"';
    *p++ = ',';
    return p;
}

// Shared error path of the row writers: it logs the errno text with the table name only for the
// first failure, sets ExportFailed, and returns false so callers can return its result directly.
bool ReportWriteError(CSqlRecoveryTool& engine) {
    if (!engine.ExportFailed)
        engine.Log(QStringLiteral("Write error in the export of ") +
                   (engine.CurrentTable ? engine.CurrentTable->DisplayName : QString()) + QStringLiteral(": ") +
                   QString::fromLocal8Bit(std::strerror(errno)));
    engine.ExportFailed = 1;
    return false;
}

bool WriteRaw(CSqlRecoveryTool& engine, FILE* f, const std::string& bytes) {
    if (bytes.empty()) return true;
    if (std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size()) return true;
    return ReportWriteError(engine);
}

// Header names are quoted only when they contain a comma, a quote or a line break; other names are
// written bare.
bool NeedsCsvQuotes(const QString& s) {
    for (QChar ch : s)
        if (ch == QLatin1Char(',') || ch == QLatin1Char('"') || ch == QLatin1Char('\n') || ch == QLatin1Char('\r'))
            return true;
    return false;
}

}  // namespace

QString SafeFileComponent(const QString& name) {
    QString s = name;
    for (QChar& ch : s)
        if (ch == QLatin1Char('/') || ch.unicode() == 0) ch = QLatin1Char('_');
    // The names "." and ".." become "_" and "__", since each dot is replaced.
    if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..")) s.replace(QLatin1Char('.'), QLatin1Char('_'));
    // An empty display name still gives a non-empty component, so part 1 of such a table is named
    // "__1" plus the extension.
    if (s.isEmpty()) s = QStringLiteral("_");
    // Leave room for "_<part>.html" within the usual 255-byte name limit.
    while (QFile::encodeName(s).size() > 230) s.chop(1);
    return s;
}

QString ExportPartFileName(const QString& folder, const CTableInfo& table, int part, const char* extension) {
    QString dir = folder;
    // A slash is added only when the folder lacks one, and an empty folder leaves a path relative
    // to the working directory: folder "out", table "Orders", part 2 and ".csv" give
    // "out/Orders_2.csv".
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/'))) dir.append(QLatin1Char('/'));
    return dir + SafeFileComponent(table.DisplayName) + QLatin1Char('_') + QString::number(part) +
           QLatin1String(extension);
}

void AppendCsvField(QString& line, const QString& value) {
    line.append(QLatin1Char('"'));
    int from = 0;
    for (;;) {
        // The value is copied in runs up to and including each quote, and a second quote is added
        // after each run: a"b becomes "a""b", followed by the comma that every field carries.
        int q = value.indexOf(QLatin1Char('"'), from);
        if (q < 0) {
            line.append(QStringRef(&value, from, value.size() - from));
            break;
        }
        line.append(QStringRef(&value, from, q - from + 1));
        line.append(QLatin1Char('"'));
        from = q + 1;
    }
    line.append(QLatin1String("\","));
}

QString HtmlEscaped(const QString& text) {
    // The first pass only detects whether any of the five special characters occurs, so text that
    // needs no escaping is returned as it is, without building a new string.
    int extra = 0;
    for (QChar ch : text) {
        ushort u = ch.unicode();
        if (u == '&' || u == '<' || u == '>' || u == '"' || u == '\'') extra = 1;
    }
    if (!extra) return text;
    QString s;
    s.reserve(text.size() + 16);
    for (QChar ch : text) {
        switch (ch.unicode()) {
        case '&': s.append(QLatin1String("&amp;")); break;
        case '<': s.append(QLatin1String("&lt;")); break;
        case '>': s.append(QLatin1String("&gt;")); break;
        case '"': s.append(QLatin1String("&quot;")); break;
        case '\'': s.append(QLatin1String("&#39;")); break;
        default: s.append(ch);
        }
    }
    return s;
}

int StartCsvFile(CSqlRecoveryTool& engine, const CTableInfo& table) {
    // Any part still open is closed before the next is created, so the Start functions also serve
    // for rollover; the file name uses the current ExportPartNumber, which WriteExportRow advances
    // beforehand.
    CloseCsvFile(engine);
    QString path = ExportPartFileName(CRecoveryState::Instance()->ExportFolder, table, engine.ExportPartNumber, ".csv");
    engine.CsvFile = CreateNew(engine, path);
    if (!engine.CsvFile) return 0;
    QString header;
    // Each header name is followed by a comma, as each data field is, so the header and the rows
    // both end with ",\n".
    for (const CColumnInfo& c : table.Columns) {
        if (NeedsCsvQuotes(c.Name)) {
            AppendCsvField(header, c.Name);
        } else {
            header.append(c.Name);
            header.append(QLatin1Char(','));
        }
    }
    header.append(QLatin1Char('\n'));
    WriteBytes(engine, engine.CsvFile, header.toUtf8());
    return 1;
}

void CloseCsvFile(CSqlRecoveryTool& engine) { CloseStream(engine, engine.CsvFile); }

int StartHtmlFile(CSqlRecoveryTool& engine, const CTableInfo& table) {
    CloseHtmlFile(engine);
    QString path = ExportPartFileName(CRecoveryState::Instance()->ExportFolder, table, engine.ExportPartNumber, ".html");
    engine.HtmlFile = CreateNew(engine, path);
    if (!engine.HtmlFile) return 0;
    // The display name is escaped once and used in both the title and the heading paragraph.
    const QString name = HtmlEscaped(table.DisplayName);
    QString head = QStringLiteral("<!DOCTYPE><html><head><title>") + name +
                   QStringLiteral("</title><style>table { width:100%; } table, th, td { border: 1px solid; "
                                  "border-collapse: collapse; }"
                                  "th, td { padding: 10px; text-align: left; column-width: 200px; } "
                                  "table#t01 tr:nth-child(even) { background-color: #eee; }"
                                  "table#t01 tr:nth-child(odd) { background-color:#fff; } table#t01 th { "
                                  "background-color: #a2a2a2; color: black; } </style></head><p align=center>") +
                   name + QStringLiteral("</p><body><table id=\"t01\"><tr>");
    for (const CColumnInfo& c : table.Columns) {
        head.append(QLatin1String("<th>"));
        head.append(HtmlEscaped(c.Name));
        head.append(QLatin1String("</th>"));
    }
    head.append(QLatin1String("</tr>"));
    WriteBytes(engine, engine.HtmlFile, head.toUtf8());
    return 1;
}

void CloseHtmlFile(CSqlRecoveryTool& engine) {
    if (!engine.HtmlFile) return;
    // The closing tags are written before the stream is closed, so a finished part is a complete
    // document; a failure here is logged through WriteBytes, and the close still happens.
    WriteBytes(engine, engine.HtmlFile, QByteArrayLiteral("</table></body></html>"));
    CloseStream(engine, engine.HtmlFile);
}

bool WriteExportRow(CSqlRecoveryTool& engine) {
    CRecoveryState* st = CRecoveryState::Instance();
    const int format = st->SaveFormat;
    // For XLS, at each multiple of kExportRowsPerFile the current workbook is saved under the
    // current part number. The number is then advanced and a new sheet started before the row is
    // written with the counter.
    if (format == SaveXls) {
        if (!engine.CurrentTable) return false;
        const int64_t counter = st->ProgressCounter.load();
        if (counter > 0 && counter % kExportRowsPerFile == 0) {
            SaveExcelFile(engine, *engine.CurrentTable);
            ++engine.ExportPartNumber;
            StartExcelSheet(engine, *engine.CurrentTable);
        }
        WriteExcelRow(engine, counter);
        return true;
    }
    if (format != SaveCsv && format != SaveHtml) return false;
    FILE*& f = format == SaveCsv ? engine.CsvFile : engine.HtmlFile;
    // With no open part (never started, or a failed rollover) or no current table, the row is
    // refused and is not counted.
    if (!f || !engine.CurrentTable) return false;
    const int64_t written = st->ProgressCounter.load();
    // ProgressCounter holds the rows already written, because the caller increments it only after
    // a true return. With 5000 rows per part, a counter of 5000 means the current part is full, so
    // the 5001st row opens the next part first.
    if (written > 0 && written % kExportRowsPerFile == 0) {
        ++engine.ExportPartNumber;
        if (format == SaveCsv) {
            CloseCsvFile(engine);
            if (!StartCsvFile(engine, *engine.CurrentTable)) return false;
        } else {
            CloseHtmlFile(engine);
            if (!StartHtmlFile(engine, *engine.CurrentTable)) return false;
        }
    }
    // One row is encoded into a buffer that keeps its storage, then written once.
    static thread_local std::string line;
    line.clear();
    if (format == SaveCsv) {
        // Worst-case size: one byte for the newline plus, per value, three bytes per UTF-16 unit
        // and three for the quotes and comma, which is the most PutCsvField can write; values of 4
        // and 10 units need 1 + 15 + 33 = 49 bytes.
        size_t room = 1;
        for (const QString& v : engine.ExportRowValues) room += 3 * size_t(v.size()) + 3;
        static thread_local std::unique_ptr<char[]> buffer;
        static thread_local size_t capacity = 0;
        // The thread-local buffer only grows, at least doubling each time, so long rows cause few
        // reallocations and later rows reuse the storage; its old contents need not be kept.
        if (room > capacity) {
            capacity = std::max(room, capacity * 2);
            buffer.reset(new char[capacity]);
        }
        char* p = buffer.get();
        for (const QString& v : engine.ExportRowValues) p = PutCsvField(p, v);
        *p++ = '\n';
        const size_t size = size_t(p - buffer.get());
        // The CSV row is written straight from the buffer in one fwrite, and a short write goes
        // through ReportWriteError.
        if (std::fwrite(buffer.get(), 1, size, f) == size) return true;
        return ReportWriteError(engine);
    } else {
        // HTML cells are escaped first, then converted to UTF-8 into the reused string, which is
        // written with one call.
        line.append("<tr>");
        for (const QString& v : engine.ExportRowValues) {
            line.append("<td>");
            AppendUtf8(line, HtmlEscaped(v));
            line.append("</td>");
        }
        line.append("</tr>");
    }
    return WriteRaw(engine, f, line);
}

}  // namespace rows
