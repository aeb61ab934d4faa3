// Small text routines through which stored bytes become text.
#pragma once

#include "byte_reader.h"

#include <QString>

namespace mdf {

// n / 2 characters read as UTF-16LE units; an odd last byte is dropped.
QString Utf16BytesToText(const uint8_t* bytes, size_t n);
inline QString Utf16BytesToText(ByteSpan s) { return Utf16BytesToText(s.data(), s.size()); }

// One character per byte, of the same code (0 to 255). Every byte is kept.
QString Latin1BytesToText(const uint8_t* bytes, size_t n);
inline QString Latin1BytesToText(ByteSpan s) { return Latin1BytesToText(s.data(), s.size()); }

// A copy of the text without its leading run of `unit`.
QString TrimLeadingChar(const QString& text, QChar unit);

// Removes, in place, every trailing character equal (ignoring case) to the
// one-character text; returns the shortened text.
QString TrimTrailingChars(QString& text, const QString& oneCharText);

QString ReverseText(const QString& text);

// Identifier between square brackets, every "]" doubled.
QString BracketQuote(const QString& name);
// N'...' literal, every "'" doubled.
QString NLiteral(const QString& text);

}  // namespace mdf
