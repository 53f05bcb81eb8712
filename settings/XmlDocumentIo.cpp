#include "XmlDocumentIo.h"

#include "Trace.h"

#include "PlatformText.h"


#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <sstream>

namespace kiv::xmlio {
namespace {

constexpr unsigned ParseOptions = pugi::parse_default | pugi::parse_declaration |
                                  pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;

const char* IcuNameOf(pugi::xml_encoding Encoding)
{
    switch (Encoding) {
    case pugi::encoding_utf16_le: return "UTF-16LE";
    case pugi::encoding_utf16_be: return "UTF-16BE";
    case pugi::encoding_utf32_le: return "UTF-32LE";
    case pugi::encoding_utf32_be: return "UTF-32BE";
    case pugi::encoding_latin1: return "ISO-8859-1";
    default: return nullptr;
    }
}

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

// The encoding pseudo-attribute of an XML declaration at the very start of an 8-bit text.
std::string DeclaredEncoding(std::string_view Text)
{
    if (Text.substr(0, 3) == "\xEF\xBB\xBF") return {};
    if (Text.substr(0, 5) != "<?xml") return {};
    const auto end = Text.find("?>");
    const std::string_view declaration = Text.substr(0, end);
    auto at = declaration.find("encoding");
    if (at == std::string_view::npos) return {};
    at = declaration.find_first_of("\"'", at);
    if (at == std::string_view::npos) return {};
    const auto close = declaration.find(declaration[at], at + 1);
    if (close == std::string_view::npos) return {};
    return std::string(declaration.substr(at + 1, close - at - 1));
}

bool StartsWithIgnoringAsciiCase(std::string_view Text, std::string_view Prefix)
{
    if (Text.size() < Prefix.size()) return false;
    return std::equal(Prefix.begin(), Prefix.end(), Text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// Names pugixml decodes itself or that an 8-bit text cannot honestly carry.
bool NeedsIcu(const std::string& Name)
{
    if (Name.empty()) return false;
    for (std::string_view own : {"utf-8", "utf8", "utf-16", "utf16", "utf-32", "utf32", "ucs-"})
        if (StartsWithIgnoringAsciiCase(Name, own)) return false;
    return true;
}

// Line and column (in characters, both from 1) of a byte offset into UTF-8 text.
std::string LineAndColumn(std::string_view Utf8, std::ptrdiff_t Offset)
{
    const auto end = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(
        Offset, 0, static_cast<std::ptrdiff_t>(Utf8.size())));
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(Utf8[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80 && !(i < 3 && Utf8.substr(0, 3) == "\xEF\xBB\xBF")) {
            ++column;
        }
    }
    return "строка " + std::to_string(line) + ", позиция " + std::to_string(column);
}

class TStringWriter : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override
    {
        Text.append(static_cast<const char*>(data), size);
    }
    std::string Text;
};

}  // namespace

pugi::xml_encoding ParseDocument(pugi::xml_document& Target, const std::string& Bytes,
                                 const std::string& Origin)
{
    pugi::xml_document parsed;
    pugi::xml_parse_result result =
        parsed.load_buffer(Bytes.data(), Bytes.size(), ParseOptions, pugi::encoding_auto);
    pugi::xml_encoding encoding = result.encoding;
    std::string converted;  // the UTF-8 text that result.offset points into, when not Bytes

    if (encoding == pugi::encoding_utf8) {
        const std::string declared = DeclaredEncoding(Bytes);
        if (NeedsIcu(declared)) {
            if (!text::ConvertToUtf8(Bytes, declared.c_str(), converted))
                throw ESettingsDocumentError(Origin + ": кодировка \"" + declared +
                                             "\" не поддерживается");
            result = parsed.load_buffer(converted.data(), converted.size(), ParseOptions,
                                        pugi::encoding_utf8);
        }
    } else if (!result) {
        if (const char* name = IcuNameOf(encoding)) text::ConvertToUtf8(Bytes, name, converted);
    }

    if (!result) {
        const std::string_view text = converted.empty() ? std::string_view(Bytes) : converted;
        throw ESettingsDocumentError(Origin + ": " + LineAndColumn(text, result.offset) + ": " +
                                     result.description());
    }
    Target = std::move(parsed);
    return encoding;
}

void SaveDocumentToFile(pugi::xml_document& Document, pugi::xml_encoding Encoding,
                        const std::string& FileName)
{
    for (pugi::xml_node node : Document.children()) {
        if (node.type() != pugi::node_declaration) continue;
        // A declaration that names another encoding than the bytes would make the file unreadable.
        pugi::xml_attribute attribute = node.attribute("encoding");
        if (attribute || Encoding != pugi::encoding_utf8) {
            if (!attribute) attribute = node.append_attribute("encoding");
            attribute.set_value(DeclaredNameOf(Encoding));
        }
        break;
    }
    unsigned flags = pugi::format_default;
    if (Encoding != pugi::encoding_utf8) flags |= pugi::format_write_bom;
    TStringWriter writer;
    Document.save(writer, "\t", flags, Encoding);

    ReplaceFileContent(FileName, writer.Text);
}

std::string ElementText(const pugi::xml_node& Element)
{
    std::string text;
    for (pugi::xml_node child : Element.children()) {
        switch (child.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata: text += child.value(); break;
        case pugi::node_element:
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
    if (!Text.empty()) Element.append_child(pugi::node_pcdata).set_value(std::string(Text).c_str());
}

bool SameTextIgnoringCase(std::string_view A, std::string_view B)
{
    return text::SameIgnoringCase(A, B);
}

}  // namespace kiv::xmlio
