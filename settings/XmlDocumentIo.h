#pragma once
// The few XML document services the settings need beyond pugixml itself: decoding by the
// encoding the content declares, parse errors with line and column, the text of a text-only
// element, Unicode caseless comparison and a file replaced in one step. Internal to
// kiv_settings. Errors: ESettingsDocumentError. Threads: no shared state.

#include "SettingsUnit.h"

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace kiv::xmlio {

// The two file operations are the platform's (settings/posix/, settings/win32/); FileName
// is UTF-8 on every platform.
// Reads the whole file; the message carries the system's reason.
std::string ReadFileBytes(const std::string& FileName);
// Replaces FileName (a link's target, not the link) by Bytes in one step: the old content
// or the new, never a mix. A replaced file keeps its permissions.
void ReplaceFileContent(const std::string& FileName, const std::string& Bytes);

// Parses Bytes into Target and returns the encoding the text was in. Encodings pugixml
// does not decode itself (e.g. windows-1251 named in the declaration) are converted with
// ICU first; such a document reports encoding_utf8, the form it will be saved in.
// Origin names the source in messages. Target is left as it was when parsing fails.
pugi::xml_encoding ParseDocument(pugi::xml_document& Target, const std::string& Bytes,
                                 const std::string& Origin);

// Serialises Document in Encoding (tab indentation; a byte order mark for UTF-16/32; the
// declaration's encoding made to match) and replaces FileName with it atomically.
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
