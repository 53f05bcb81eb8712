#pragma once
// The few XML document services the settings need beyond pugixml itself: reading, parsing and
// saving through the engine's own file and XML units (FileIOUnit.h, XmlFileUnit.h), whose
// errors become ESettingsDocumentError with the same message; the text of a text-only element;
// Unicode caseless comparison. Internal to kiv_settings. Threads: no shared state.

#include "SettingsUnit.h"

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace kiv::xmlio {

// Reads the whole file (a regular file within MaxDocumentFileSize).
std::string ReadFileBytes(const std::string& FileName);

// Parses Bytes into Target (ParseXmlDocument) and returns the encoding the text was in; a
// document in an 8-bit encoding such as windows-1251 reports encoding_utf8, the form it will
// be saved in. Origin begins the messages. Target is left as it was when parsing fails.
pugi::xml_encoding ParseDocument(pugi::xml_document& Target, const std::string& Bytes,
                                 const std::string& Origin);

// Serialises Document in Encoding (tab indentation; a byte order mark for UTF-16/32; the
// declaration's encoding made to match) and saves it as FileName (SaveFile: through a link to
// its target, atomically, keeping owner and mode).
void SaveDocumentToFile(pugi::xml_document& Document, pugi::xml_encoding Encoding,
                        const std::string& FileName);

// Text content of an element made of text only (comments ignored); throws
// "Element does not contain a single text node" when it holds a child element.
std::string ElementText(const pugi::xml_node& Element);
// Replaces everything inside Element by the text.
void SetElementText(pugi::xml_node& Element, std::string_view Text);

// Equal under Unicode default case folding.
bool SameTextIgnoringCase(std::string_view A, std::string_view B);

}  // namespace kiv::xmlio
