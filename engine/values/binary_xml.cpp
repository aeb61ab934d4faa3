/*
 * Turns a binary XML value into XML text in one forward pass. run checks a five-byte header, then
 * step reads one token at a time from pos_, appending markup to out_. Name tables (names_,
 * qnames_, piTargets_) are filled as definitions arrive and are referred to later by one-based
 * index, while open_ is a stack of element names for end tags. Decoding ends at the end of the
 * input (Complete), at an unknown token (StopToken, StopOffset), or when operands run past the end
 * (Truncated), and the text written so far is returned in every case. Text pieces wait in pending_
 * until the next token shows where they belong.
 */
#include "binary_xml.h"

#include "io/text_util.h"

#include <QDate>
#include <QStringList>

#include <cmath>
#include <cstring>

namespace mdf {

namespace {

// Token bytes of the binary XML stream that the decoder understands.
constexpr uint8_t kTokNameDef = 0xF0;
constexpr uint8_t kTokQNameDef = 0xEF;
constexpr uint8_t kTokElement = 0xF8;
constexpr uint8_t kTokAttribute = 0xF6;
constexpr uint8_t kTokEndAttributes = 0xF5;
constexpr uint8_t kTokEndElement = 0xF7;
constexpr uint8_t kTokText = 0x11;  // nvarchar text
constexpr uint8_t kTokComment = 0xF3;
constexpr uint8_t kTokPi = 0xF4;
constexpr uint8_t kTokExtension = 0xEA;
constexpr uint8_t kTokReal = 0x03;
constexpr uint8_t kTokDecimal = 0x87;
constexpr uint8_t kTokDate = 0x7F;
constexpr uint8_t kTokTime = 0x7D;
constexpr uint8_t kTokTimeOffset = 0x7A;
constexpr uint8_t kTokDateOffset = 0x7C;
constexpr uint8_t kNoToken = 0xFF;

// 840 minutes is 14 hours; offsets outside that range give an empty value.
constexpr int kMaxOffsetMinutes = 840;

class Decoder {
public:
    // With doubled apostrophes, names, comments and PI data have each ' written as ''.
    Decoder(ByteSpan v, XmlQuoting q) : v_(v), doubled_(q == XmlQuoting::DoubledApostrophes) {}

    BinaryXmlResult run() {
        BinaryXmlResult r;
        // A header mismatch returns HeaderValid false and empty text.
        if (!(v_.u8(0) == 0xDF && v_.u8(1) == 0xFF && (v_.u8(2) == 1 || v_.u8(2) == 2) && v_.u8(3) == 0xB0 &&
              v_.u8(4) == 0x04 && v_.size() >= 5))
            return r;
        r.HeaderValid = true;
        pos_ = 5;
        // Each step either moves pos_ forward or sets done_.
        while (!done_) {
            if (pos_ >= v_.size()) {
                complete_ = true;
                break;
            }
            step();
        }
        r.Text = out_;
        r.Complete = complete_;
        r.StopToken = stopToken_;
        r.StopOffset = stopOffset_;
        r.Truncated = truncated_;
        return r;
    }

private:
    void stopAt(size_t at) {
        done_ = true;
        stopToken_ = v_.u8(at);
        stopOffset_ = int64_t(at);
    }
    void cut() {
        done_ = true;
        truncated_ = true;
    }
    // Cuts the decoding when fewer than n bytes remain at p.
    bool need(size_t p, size_t n) {
        if (v_.has(p, n)) return true;
        cut();
        return false;
    }

    // Variable length: 7 bits a byte, low group first, a set top bit means
    // another byte follows. One and two bytes give exactly b1 and
    // b1 + (b2 - 1) * 128; longer forms carry texts of 16384 characters or more.
    bool mbLength(size_t& p, uint64_t& n) {
        // Example: 0x85 0x01 gives 5 + 1 * 128 = 133. A fifth byte that still has its top bit set
        // cuts the decoding.
        n = 0;
        for (int i = 0; i < 5; ++i) {
            if (!need(p, 1)) return false;
            uint8_t b = v_.u8(p++);
            n |= uint64_t(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) return true;
        }
        cut();
        return false;
    }

    QString esc(const QString& s) const {
        if (!doubled_ || !s.contains(QLatin1Char('\''))) return s;
        QString t = s;
        t.replace(QLatin1String("'"), QLatin1String("''"));
        return t;
    }

    // Markup that opens something closes a pending start tag first.
    void writeOpen(const QString& x) {
        if (inStartTag_) {
            out_ += QLatin1Char('>');
            inStartTag_ = false;
        }
        out_ += x;
    }
    // The value's place depends on the previous token: after an attribute name it becomes ="v",
    // right after an element start it closes the tag and becomes content, and otherwise it is
    // appended.
    void writeValue(const QString& v) {
        if (prev_ == kTokAttribute) {
            out_ += QLatin1String("=\"") + v + QLatin1Char('"');
        } else if (prev_ == kTokElement) {
            out_ += QLatin1Char('>') + v;
            inStartTag_ = false;
        } else {
            out_ += v;
        }
    }

    // Indexes are one-based; 0 or one past the table's size gives an empty name.
    static QString name(const QStringList& table, uint64_t index1) {
        if (index1 == 0 || index1 > uint64_t(table.size())) return QString();
        return table.at(int(index1 - 1));
    }

    // Every UTF-16 unit becomes a hexadecimal character reference, so text needs no escaping: "A"
    // gives "&#x0041;", and the pair D83D DE00 gives "&#x1f600;". The reserve is capped at 2^28.
    static QString charRefs(ByteSpan b) {
        QString s;
        size_t units = (b.size() + 1) / 2;
        s.reserve(int(std::min<size_t>(units * 8, 1u << 28)));
        for (size_t i = 0; i < units; ++i) {
            uint16_t u = b.u16(2 * i);
            if (2 * i + 1 >= b.size()) u = b.u8(2 * i);  // odd last byte, completed with 0
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && 2 * i + 3 < b.size()) {
                uint16_t lo = b.u16(2 * i + 2);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    uint32_t cp = 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (lo - 0xDC00);
                    s += QString::asprintf("&#x%05x;", cp);
                    ++i;
                    continue;
                }
            }
            s += QString::asprintf("&#x%04x;", u);
        }
        return s;
    }

    // Day numbers count from 0001-01-01: day 0 gives "0001-01-01" and day 1 gives "0001-01-02".
    static QString dateText(int64_t day) {
        static const qint64 kDay0 = QDate(1, 1, 1).toJulianDay();
        QDate d = QDate::fromJulianDay(kDay0 + day);
        return QString::asprintf("%04d-%02d-%02d", d.year(), d.month(), d.day());
    }

    // -330 gives "-05:30" and 60 gives "+01:00".
    static QString offsetSuffix(int off) {
        if (off == 0) return QStringLiteral("Z");
        int a = off < 0 ? -off : off;
        return QString::asprintf("%c%02d:%02d", off < 0 ? '-' : '+', a / 60, a % 60);
    }

    // A time value: the number formed by 3 or 5 bytes from p (the scale byte
    // being its lowest), counted in units of 10^-scale s. Moved by `offset`
    // minutes, taken modulo a day.
    bool timeText(size_t p, int offsetMinutes, QString& text, size_t& width) {
        uint8_t s = v_.u8(p);
        // Three bytes for scale 0, five otherwise; the width is passed back so callers can step
        // over the value.
        width = s == 0 ? 3 : 5;
        if (!need(p, width)) return false;
        uint64_t t = v_.uN(p, width);
        if (s > 9) {  // no server scale is this large; nothing sensible to show
            text.clear();
            return true;
        }
        uint64_t scale = 1;
        for (int i = 0; i < s; ++i) scale *= 10;
        // Example: scale 3 and t 3723500 give 3723 s and fraction 500, so "01:02:03.500".
        int64_t secs = int64_t(t / scale);
        uint64_t frac = t % scale;
        if (offsetMinutes != 0) {
            // Wraps within one day: 23:30 moved by +60 gives 00:30.
            secs = (secs + int64_t(offsetMinutes) * 60) % 86400;
            if (secs < 0) secs += 86400;
        }
        text = QString::asprintf("%02lld:%02lld:%02lld", (long long)(secs / 3600), (long long)((secs % 3600) / 60),
                                 (long long)(secs % 60));
        if (frac != 0) text += QString::asprintf(".%0*llu", int(s), (unsigned long long)frac);
        return true;
    }

    // Examples: mag 12345 with scale 3 gives "12.345", 5 with scale 3 gives "0.005", and 12300
    // with scale 2 gives "123"; zero is never shown as "-0".
    static QString decimalText(unsigned __int128 mag, int scale, bool negative) {
        QString digits;
        if (mag == 0) {
            digits = QStringLiteral("0");
        } else {
            while (mag != 0) {
                digits.prepend(QChar('0' + int(mag % 10)));
                mag /= 10;
            }
        }
        if (digits.size() < scale) digits = QString(scale - digits.size(), QLatin1Char('0')) + digits;
        QString whole = digits.left(digits.size() - scale);
        QString frac = digits.right(scale);
        whole = TrimLeadingChar(whole, QLatin1Char('0'));
        if (whole.isEmpty()) whole = QStringLiteral("0");
        int end = frac.size();
        while (end > 0 && frac[end - 1] == QLatin1Char('0')) --end;
        frac.truncate(end);
        QString text = frac.isEmpty() ? whole : whole + QLatin1Char('.') + frac;
        if (negative && text != QLatin1String("0")) text.prepend(QLatin1Char('-'));
        return text;
    }

    void step() {
        size_t at = pos_;
        uint8_t tok = v_.u8(at);
        size_t p = at + 1;
        switch (tok) {
        case kTokNameDef: nameDef(p); break;
        case kTokQNameDef: qnameDef(p); break;
        // One index byte into qnames_; the name is pushed so the matching end token can close it.
        case kTokElement: {
            if (!need(p, 1)) return;
            QString n = name(qnames_, v_.u8(p));
            writeOpen(QLatin1Char('<') + esc(n));
            open_.append(n);
            inStartTag_ = true;
            prev_ = kTokElement;
            pos_ = p + 1;
            break;
        }
        case kTokAttribute: {
            if (!need(p, 1)) return;
            out_ += QLatin1Char(' ') + esc(name(qnames_, v_.u8(p)));
            prev_ = kTokAttribute;
            pos_ = p + 1;
            break;
        }
        case kTokEndAttributes:
            out_ += QLatin1Char('>');
            inStartTag_ = false;
            prev_ = kTokEndAttributes;
            pos_ = p;
            break;
        case kTokEndElement: {
            // An end without a start (damaged value) closes nothing.
            QString n = open_.isEmpty() ? QString() : open_.takeLast();
            if (!n.isEmpty()) {
                writeOpen(QLatin1String("</") + esc(n) + QLatin1Char('>'));
            } else if (inStartTag_) {
                out_ += QLatin1Char('>');
            }
            inStartTag_ = false;
            prev_ = kTokEndElement;
            pos_ = p;
            break;
        }
        case kTokText: text(p); break;
        case kTokComment: {
            uint64_t n = 0;
            if (!mbLength(p, n)) return;
            // The length counts UTF-16 units; the slice is capped at the bytes available, and what
            // is there is written before the cut.
            ByteSpan b = v_.sub(p, size_t(std::min<uint64_t>(n * 2, v_.size())));
            writeOpen(QLatin1String("<!--") + esc(Utf16BytesToText(b)) + QLatin1String("-->"));
            inStartTag_ = false;
            prev_ = kTokComment;
            if (b.size() < n * 2) return cut();
            pos_ = p + b.size();
            break;
        }
        case kTokPi: {
            if (!need(p, 1)) return;
            // One index byte into piTargets_.
            QString target = name(piTargets_, v_.u8(p));
            ++p;
            writeOpen(QLatin1String("<?") + esc(target));
            piData(p);
            prev_ = kTokPi;
            break;
        }
        case kTokExtension: {
            if (!need(p, 1)) return;
            // An extension is skipped: a length byte, then that many bytes.
            size_t n = v_.u8(p);
            if (!need(p + 1, n)) return;
            pos_ = p + 1 + n;
            break;
        }
        case kTokReal: {
            if (!need(p, 4)) return;
            uint32_t bits = v_.u32(p);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            double d = f;
            QString t;
            // Whole numbers in int32 range print as integers, others with %f: 2.0 gives "2", 0.5
            // gives "0.500000".
            if (std::isfinite(d) && d >= -2147483648.0 && d <= 2147483647.0 && d == double(int32_t(d)))
                t = QString::number(int32_t(d));
            else
                t = QString::asprintf("%f", d);
            writeValue(t);
            pos_ = p + 4;
            break;
        }
        case kTokDecimal: {
            if (!need(p, 4)) return;
            // k is the operand length; the scale byte is at p+2 and the sign byte at p+3, where 0
            // means negative.
            unsigned k = v_.u8(p);
            int scale = v_.u8(p + 2);
            bool negative = v_.u8(p + 3) == 0;
            // Up to 16 magnitude bytes (38 digits) are read in full.
            size_t m = (k < 3) ? 8 : std::min<size_t>(k - 3, 16);
            if (!need(p + 4, m)) return;
            unsigned __int128 mag = 0;
            for (size_t i = 0; i < m; ++i) mag |= (unsigned __int128)v_.u8(p + 4 + i) << (8 * i);
            writeValue(decimalText(mag, scale, negative));
            // The step uses k, so bytes beyond the 16 that were read are skipped unread.
            size_t next = p + 1 + k;
            if (next <= at) next = p + 4 + m;  // a length too small to step over its own operands
            pos_ = next;
            break;
        }
        case kTokDate: {
            if (!need(p, 3)) return;
            writeValue(dateText(int64_t(v_.uN(p, 3))));
            pos_ = p + 3;
            break;
        }
        case kTokTime: {
            QString t;
            size_t w = 0;
            if (!timeText(p, 0, t, w)) return;
            // Three bytes after the time are required and stepped over without being shown.
            if (!need(p + w, 3)) return;
            writeValue(t);
            pos_ = p + w + 3;
            break;
        }
        case kTokTimeOffset: {
            // The width follows the scale byte as in timeText, then 3 bytes are skipped, then a
            // signed 16-bit minute offset.
            size_t w = v_.u8(p) == 0 ? 3 : 5;
            if (!need(p, w + 5)) return;
            int off = int16_t(v_.u16(p + w + 3));
            QString t;
            // An offset out of range gives an empty value, but the operands are still stepped
            // over.
            if (off >= -kMaxOffsetMinutes && off <= kMaxOffsetMinutes) {
                timeText(p, off, t, w);
                t += offsetSuffix(off);
            }
            writeValue(t);
            pos_ = p + w + 5;
            break;
        }
        case kTokDateOffset: {
            if (!need(p, 11)) return;
            // The day is at p+6 and the offset at p+9; the first six operand bytes are not shown.
            int64_t day = int64_t(v_.uN(p + 6, 3));
            int off = int16_t(v_.u16(p + 9));
            QString t;
            if (off >= -kMaxOffsetMinutes && off <= kMaxOffsetMinutes)
                t = dateText(off > 0 ? day + 1 : day) + offsetSuffix(off);
            writeValue(t);
            pos_ = p + 11;
            break;
        }
        // Any other byte ends the decoding and is reported as the stop token.
        default: stopAt(at); break;
        }
    }

    // Data of a processing instruction: mb length, characters, then "?>".
    void piData(size_t p) {
        // Called both for a PI token and for a PI right after a name definition; the length counts
        // UTF-16 units.
        uint64_t n = 0;
        if (!mbLength(p, n)) return;
        ByteSpan b = v_.sub(p, size_t(std::min<uint64_t>(n * 2, v_.size())));
        out_ += QLatin1Char(' ') + esc(Utf16BytesToText(b)) + QLatin1String("?>");
        inStartTag_ = false;
        if (b.size() < n * 2) return cut();
        pos_ = p + b.size();
    }

    void nameDef(size_t p) {
        if (!need(p, 1)) return;
        // The length byte counts UTF-16 units, so the name takes 2n bytes.
        size_t n = v_.u8(p);
        if (!need(p + 1, 2 * n)) return;
        QString nm = Utf16BytesToText(v_.sub(p + 1, 2 * n));
        names_.append(nm);
        pos_ = p + 1 + 2 * n;
        // A PI right after a name definition uses that name as its target: the name also goes to
        // piTargets_, and the PI's own index byte is skipped.
        if (pos_ < v_.size() && v_.u8(pos_) == kTokPi) {
            piTargets_.append(nm);
            writeOpen(QLatin1String("<?") + esc(nm));
            size_t q = pos_ + 2;  // the token and its target index
            if (!need(pos_, 2)) return;
            piData(q);
            if (done_) return;
        }
        if (pos_ >= v_.size()) return;
        // Only these tokens may follow a name definition; any other byte stops the decoding at
        // that offset.
        switch (v_.u8(pos_)) {
        case kTokText: case kTokExtension: case kTokQNameDef: case kTokNameDef: case kTokComment:
        case kTokPi: case kTokAttribute: case kTokEndElement: case kTokElement:
            break;
        default: stopAt(pos_); break;
        }
    }

    void qnameDef(size_t p) {
        // Five operand bytes: p+1 is the prefix index, p+2 the local index, p+3 the token the name
        // serves; p and p+4 are not read.
        if (!need(p, 5)) return;
        uint8_t prefix = v_.u8(p + 1);
        uint8_t local = v_.u8(p + 2);
        uint8_t user = v_.u8(p + 3);
        QString qn;
        int size = names_.size();
        // With names_ [x, item], prefix 1 and local 2 give "x:item".
        if (prefix && local) {
            qn = prefix <= size ? names_.at(prefix - 1) : QString();
            if (local <= size) qn += QLatin1Char(':') + names_.at(local - 1);
        } else if (local) {
            qn = name(names_, local);
        } else if (prefix) {
            qn = name(names_, prefix);
        }
        pos_ = p + 5;
        // The name joins qnames_ only when used for an attribute or an element, so later indexes
        // count only those.
        if (user == kTokAttribute) {
            out_ += QLatin1Char(' ') + esc(qn);
            qnames_.append(qn);
            inStartTag_ = false;
            prev_ = kTokAttribute;
        } else if (user == kTokElement && local) {
            open_.append(qn);
            writeOpen(QLatin1Char('<') + esc(qn));
            qnames_.append(qn);
            inStartTag_ = true;
            prev_ = kTokElement;
        }
    }

    void text(size_t p) {
        uint64_t n = 0;
        if (!mbLength(p, n)) return;
        // Bytes left after the length, 0 when p is already past the end.
        size_t avail = p < v_.size() ? v_.size() - p : 0;
        if (avail < n * 2) {
            // Keep what came before and what there is of this text.
            pending_ += charRefs(v_.sub(p, avail));
            out_ += pending_;
            pending_.clear();
            return cut();
        }
        // Pieces accumulate in pending_ until a token other than text follows.
        pending_ += charRefs(v_.sub(p, size_t(n * 2)));
        pos_ = p + size_t(n * 2);
        if (pos_ >= v_.size()) {
            out_ += pending_;
            pending_.clear();
            return;
        }
        uint8_t t = v_.u8(pos_);
        // The next token decides whether the text is an attribute value, content, or joined with a
        // following piece.
        switch (t) {
        case kTokNameDef: case kTokEndAttributes: case kTokAttribute: case kTokElement:
            writeValue(pending_);
            prev_ = t;
            break;
        case kTokExtension: case kTokQNameDef: writeValue(pending_); break;
        case kTokText: return;  // consecutive pieces of one text are joined
        default:
            // Before an end tag or a comment, and before any token that ends
            // the decoding, the text is still written: nothing read is lost.
            if (inStartTag_) {
                out_ += QLatin1Char('>');
                inStartTag_ = false;
            }
            out_ += pending_;
            break;
        }
        // Cleared here in every case except a following text piece, which returns early to join
        // it.
        pending_.clear();
    }

    ByteSpan v_;
    bool doubled_;
    size_t pos_ = 0;
    bool done_ = false, complete_ = false, truncated_ = false;
    int stopToken_ = -1;
    int64_t stopOffset_ = -1;
    QString out_, pending_;
    QStringList names_, qnames_, open_, piTargets_;
    bool inStartTag_ = false;
    uint8_t prev_ = kNoToken;
};

}  // namespace

BinaryXmlResult DecodeBinaryXmlValue(ByteSpan value, XmlQuoting quoting) { return Decoder(value, quoting).run(); }

QString DecodeBinaryXml(ByteSpan value, XmlQuoting quoting) { return DecodeBinaryXmlValue(value, quoting).Text; }

}  // namespace mdf
