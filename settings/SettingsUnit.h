#pragma once
// TSettings: the settings document. It names the ten header fields with captions, gives
// value tables that turn field values into readable names, and keeps two path values.
//
// Document shape: the root's first child element is the field list (position i = header
// field index i; element name = field name, text = caption). Every later child of the root
// that carries a "fieldname" attribute is a value table for that field; its children are
// entries (text = caption, optional "value" attribute). PathHexFile and PathOutputFile are
// children of the root found by name. Only elements count as positions: comments and
// processing instructions between them are kept but never taken for the field list.
//
// Errors: every failure raises ESettingsDocumentError (UTF-8 message). A document that
// cannot be read or parsed names its origin and the line and column of the fault; a field
// element or entry holding child elements fails with "Element does not contain a single
// text node". When Load fails before the document is accepted (unreadable, malformed, root
// without children), both Fields and the XML document object keep their previous contents.
// Threads: none of its own; use one object from one thread at a time.

#include "CommonTypesUnit.h"

#include <pugixml.hpp>

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

KIV_DECLARE_EXCEPTION(ESettingsDocumentError, Exception);

// The value of one value-table entry: the text of its "value" attribute, nullopt when the
// entry has none (an empty attribute is an empty text, not null).
struct TFieldValue {
    std::optional<std::string> Value;
    bool operator==(const TFieldValue&) const = default;
};

struct TValueEntry {
    std::string Text;   // display text: "Mega164P (2)", or the caption alone without value text
    TFieldValue Value;
};

using TValueTable = std::vector<TValueEntry>;

struct TField {
    std::string Name;     // element name in the field list, e.g. "deviceID"
    std::string Caption;  // e.g. "Тип прибора (DevID)"
    TValueTable Values;   // empty when no value table names this field
    // "name=caption", the form in which the list is read as a name/value list.
    std::string Text() const { return Name + "=" + Caption; }
};

// Caption, " (", value text, ")"; the caption alone when the value text is empty or null.
std::string ValueDisplayText(std::string_view Caption, const std::optional<std::string>& Value);

class TSettings {
public:
    // Reads nothing. Document and SourceStream are not owned and must outlive the object.
    // With a stream, Load reads the document from it (from the position it has now, again
    // on every Load when the stream can seek) and Save writes no file; without one, Load
    // and Save use FileName.
    TSettings(std::string FileName, pugi::xml_document& Document, std::istream* SourceStream);
    virtual ~TSettings();
    TSettings(const TSettings&) = delete;
    TSettings& operator=(const TSettings&) = delete;

    // Reads the document (encoding taken from its content: byte order mark, declaration)
    // and rebuilds Fields and the two paths; a path whose element is missing keeps its value.
    virtual void Load();
    // Writes both paths into the document (appending a missing element at the end of the
    // root) and, in file mode, replaces FileName by the document through a temporary file in
    // the same folder, in the encoding the document was read in.
    virtual void Save();

    const std::vector<TField>& Fields() const { return Fields_; }

    // Value of the first entry of field FieldIndex's table whose display text equals Text,
    // letter case ignored (Unicode case folding, Cyrillic included). nullopt when that entry
    // has no value; the empty text when the table is empty, has no such entry, or there is
    // no field FieldIndex.
    std::optional<std::string> FindValue(std::string_view Text, int FieldIndex) const;

    // The entries of the first child of Root, from position 1 on, whose "fieldname" equals
    // FieldName exactly; empty when there is none.
    static TValueTable ReadValueTable(std::string_view FieldName, const pugi::xml_node& Root);
    // First child element of Parent named Name exactly (case-sensitive); an empty node if none.
    static pugi::xml_node FindChildNode(std::string_view Name, const pugi::xml_node& Parent);

    const std::string& PathHexFile() const { return PathHexFile_; }
    void SetPathHexFile(std::string Value) { PathHexFile_ = std::move(Value); }
    const std::string& PathOutputFile() const { return PathOutputFile_; }
    void SetPathOutputFile(std::string Value) { PathOutputFile_ = std::move(Value); }

    const std::string& FileName() const { return FileName_; }
    bool UseSourceStream() const { return SourceStream_ != nullptr; }
    pugi::xml_document& Document() const { return Document_; }

private:
    std::string ReadSource() const;
    std::string Origin() const;

    std::string FileName_;
    pugi::xml_document& Document_;
    std::istream* SourceStream_;
    long long StreamStart_ = -1;  // where the document begins in SourceStream; -1 unseekable
    pugi::xml_encoding Encoding_ = pugi::encoding_utf8;  // the one the document was read in
    std::vector<TField> Fields_;
    std::string PathHexFile_;
    std::string PathOutputFile_;
};

// The embedded default document: UTF-16 LE with byte order mark, as settings/settings.xml.
std::string_view DefaultSettingsDocument();

}  // namespace kiv
