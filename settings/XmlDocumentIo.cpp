/*
 * Moves the settings document between bytes and the pugixml tree, and reads or replaces the text
 * of single elements. Errors of the general file and XML helpers are rethrown as
 * ESettingsDocumentError with their message kept, so callers handle one class. The encoding
 * returned by ParseDocument is meant to be handed back to SaveDocumentToFile, which brings the
 * declaration into line with it before serialising.
 */
#include "XmlDocumentIo.h"

#include "FileIOUnit.h"
#include "PlatformText.h"
#include "Trace.h"
#include "XmlFileUnit.h"


namespace kiv::xmlio {
namespace {

// Both byte orders share one name, because the byte order mark written with the text tells them
// apart.
const char* DeclaredNameOf(pugi::xml_encoding Encoding)
{
    switch (Encoding) {
    case pugi::encoding_utf16_le:
    case pugi::encoding_utf16_be: return "UTF-16";
    case pugi::encoding_utf32_le:
    case pugi::encoding_utf32_be: return "UTF-32";
    case pugi::encoding_latin1: return "ISO-8859-1";
    default: return "UTF-8";
    }
}

class TStringWriter : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override
    {
        // pugixml may deliver the output in several pieces, so each is appended.
        Text.append(static_cast<const char*>(data), size);
    }
    std::string Text;
};

}  // namespace

std::string ReadFileBytes(const std::string& FileName)
{
    try {
        return ReadWholeFile(FileName);
    } catch (const EFileIOError& e) {
        throw ESettingsDocumentError(e.Message());
    }
}

pugi::xml_encoding ParseDocument(pugi::xml_document& Target, const std::string& Bytes,
                                 const std::string& Origin)
{
    try {
        return ParseXmlDocument(Target, Bytes, Origin);
    } catch (const EXmlParseError& e) {
        // The window names the settings by the error's class.
        throw ESettingsDocumentError(e.Message());
    }
}

void SaveDocumentToFile(pugi::xml_document& Document, pugi::xml_encoding Encoding,
                        const std::string& FileName)
{
    // Changes the declaration in the caller's tree, not in a copy. A document without a
    // declaration passes through the loop unchanged.
    for (pugi::xml_node node : Document.children()) {
        if (node.type() != pugi::node_declaration) continue;
        // A declaration that names another encoding than the bytes would make the file unreadable.
        pugi::xml_attribute attribute = node.attribute("encoding");
        // UTF-8 is what XML assumes when nothing is declared, so a missing attribute may stay
        // missing there. A document converted from windows-1251 arrives here as UTF-8, and its
        // attribute is rewritten from "windows-1251" to "UTF-8".
        if (attribute || Encoding != pugi::encoding_utf8) {
            if (!attribute) attribute = node.append_attribute("encoding");
            attribute.set_value(DeclaredNameOf(Encoding));
        }
        break;
    }
    unsigned flags = pugi::format_default;
    if (Encoding != pugi::encoding_utf8) flags |= pugi::format_write_bom;
    // The whole text is built in memory first, so the file is not touched until serialising is
    // done.
    TStringWriter writer;
    Document.save(writer, "\t", flags, Encoding);
    try {
        SaveFile(FileName, writer.Text);
    } catch (const EFileIOError& e) {
        throw ESettingsDocumentError(e.Message());
    }
}

std::string ElementText(const pugi::xml_node& Element)
{
    // Pieces split by a comment or a CDATA section are joined: "ab", a comment, then "c" gives
    // "abc". An element without children gives the empty text.
    std::string text;
    for (pugi::xml_node child : Element.children()) {
        switch (child.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata: text += child.value(); break;
        case pugi::node_element:
            // The exception text does not say which element is at fault, so its path goes to the
            // trace.
            Trace(std::string("Документ настроек: элемент ") + Element.path().c_str() +
                  " содержит элемент " + child.name() + " вместо текста");
            throw ESettingsDocumentError("Element does not contain a single text node");
        default: break;
        }
    }
    return text;
}

void SetElementText(pugi::xml_node& Element, std::string_view Text)
{
    while (pugi::xml_node child = Element.first_child()) Element.remove_child(child);
    // An empty text leaves the element without children, which ElementText reads back as empty.
    // The copy into a string supplies the terminating null that set_value needs and a string_view
    // may lack.
    if (!Text.empty()) Element.append_child(pugi::node_pcdata).set_value(std::string(Text).c_str());
}

bool SameTextIgnoringCase(std::string_view A, std::string_view B)
{
    return text::SameIgnoringCase(A, B);
}

}  // namespace kiv::xmlio
