// xml values as the server stores them: the binary XML token stream
// (header DF FF, version 01/02, encoding B0 04 = UTF-16LE), turned back into
// XML text for the record grid, the export files and insert statements.
#pragma once

#include "io/byte_reader.h"

#include <QString>

#include <cstdint>

namespace mdf {

enum class XmlQuoting {
    // Text as shown and exported: apostrophes stay single.
    Plain,
    // Text that the caller puts between apostrophes in a statement: every
    // apostrophe of a name, comment or processing instruction is doubled.
    // (Character data is written as references, so it holds none.)
    DoubledApostrophes,
};

struct BinaryXmlResult {
    QString Text;
    bool HeaderValid = false;
    // The whole value was decoded; otherwise StopToken/StopOffset say where
    // the decoding ended early (the text then holds what came before).
    bool Complete = false;
    int StopToken = -1;       // token byte not understood, -1 when none
    int64_t StopOffset = -1;  // its position in the value
    bool Truncated = false;   // a token's operands ran past the end of the value
};

// Decodes one stored xml value. `value` is exactly the value's bytes; nothing
// beyond it is read.
BinaryXmlResult DecodeBinaryXmlValue(ByteSpan value, XmlQuoting quoting = XmlQuoting::Plain);

// The text alone, for callers that only want the XML.
QString DecodeBinaryXml(ByteSpan value, XmlQuoting quoting = XmlQuoting::Plain);

}  // namespace mdf
