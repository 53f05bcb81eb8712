#pragma once
// Parsing the XML of firmware and settings files: the one decoder of declared encodings, and
// the well-formedness rules pugixml leaves to its user (it accepts an attribute given twice, a
// second root element, text outside the root, a bare '&', an unknown entity and '<' inside an
// attribute value; all are refused here).
//
// Errors: EXmlParseError with a Russian reason and, where the fault lies in the text, its
// line and column (in characters, from 1). Threads: no shared state.

#include "CommonTypesUnit.h"

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace kiv {

// The file is not well-formed XML, or its declared encoding is unknown or does not fit it.
KIV_DECLARE_EXCEPTION(EXmlParseError, Exception);

// Decodes Bytes (UTF-8, UTF-16 or UTF-32 by byte order mark or by the shape of "<?xml", or the
// 8-bit encoding the declaration names: windows-1251, KOI8-R, ISO-8859-1 and whatever else ICU
// knows), checks it and parses it into Target with declarations, comments, processing
// instructions and the DOCTYPE kept. Returns the encoding the bytes were in, as pugixml names
// it (an 8-bit encoding other than UTF-8 reports encoding_utf8: the form it is saved in).
// Messages read Subject + ": " + reason + " (строка L, столбец C)". Target is untouched on
// failure.
pugi::xml_encoding ParseXmlDocument(pugi::xml_document& Target, std::string_view Bytes,
                                    const std::string& Subject);

// The reason for a pugixml status, in Russian ("" for status_ok).
std::string XmlParseStatusText(pugi::xml_parse_status Status);

}  // namespace kiv
