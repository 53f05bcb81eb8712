/*
 * Turns the bytes of an XML document into a pugixml tree in two passes over one decoded text.
 * ParseXmlDocument has Decode produce UTF-8, parses a scratch copy of it with CheckFlags so that
 * FindFault can inspect the raw values, then parses the text again with DocumentFlags and moves
 * that tree to the caller. Both passes and the decoder's UTF-8 check report faults as byte offsets
 * into the same decoded text, which Position turns into a line and column. Refusals leave through
 * Fail or FailAt as exceptions, so the order matters: the target is assigned last.
 */
#include "XmlFileUnit.h"

#include "PlatformText.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <iterator>
#include <cstdint>
#include <memory>
#include <vector>

namespace kiv {
namespace {

// parse_default leaves out the declaration, comments, processing instructions and DOCTYPE; without
// the added flags they would be missing from the tree handed to the caller.
constexpr unsigned DocumentFlags = pugi::parse_default | pugi::parse_declaration |
                                   pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;
// The checking pass: values exactly as written (no escapes, no line-end or whitespace
// conversion) and text outside the root kept, so the checks see what the file says.
constexpr unsigned CheckFlags = pugi::parse_minimal | pugi::parse_cdata | pugi::parse_fragment;

// A fault found in the decoded UTF-8 text at byte Offset.
struct TFault {
    std::string Reason;
    std::size_t Offset = 0;
};

std::string Position(std::string_view Utf8, std::size_t Offset)
{
    // An offset at or past the end is valid and gives the position just after the last character,
    // as for a missing root element.
    const std::size_t end = std::min(Offset, Utf8.size());
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(Utf8[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "строка " + std::to_string(line) + ", столбец " + std::to_string(column);
}

[[noreturn]] void Fail(const std::string& Subject, const std::string& Reason)
{
    throw EXmlParseError(Subject + ": " + Reason);
}

// Fault.Offset must count bytes of the very text passed as Utf8, after any byte order mark was cut
// off, or the reported place is wrong.
[[noreturn]] void FailAt(const std::string& Subject, std::string_view Utf8, const TFault& Fault)
{
    Fail(Subject, Fault.Reason + " (" + Position(Utf8, Fault.Offset) + ")");
}

// --- Decoding ---

bool StartsWith(std::string_view Text, std::string_view Prefix)
{
    // substr clamps to the text's length, so a text shorter than the prefix simply compares
    // unequal.
    return Text.substr(0, Prefix.size()) == Prefix;
}

bool StartsWithIgnoringAsciiCase(std::string_view Text, std::string_view Prefix)
{
    // The size test must come first: this form of std::equal reads as many characters of Text as
    // Prefix has, with no end check of its own.
    return Text.size() >= Prefix.size() &&
           std::equal(Prefix.begin(), Prefix.end(), Text.begin(), [](char a, char b) {
               // The casts keep bytes from 0x80 up from reaching tolower as negative values, which
               // is undefined behaviour.
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The encoding pseudo-attribute of an XML declaration at the very start of an 8-bit text.
std::string DeclaredEncoding(std::string_view Text)
{
    if (!StartsWith(Text, "<?xml"))
        return {};
    const std::string_view declaration = Text.substr(0, Text.find("?>"));
    auto at = declaration.find("encoding");
    if (at == std::string_view::npos)
        return {};
    at = declaration.find_first_of("\"'", at);
    if (at == std::string_view::npos)
        return {};
    // The value ends at the same kind of quote that opened it, so the other kind does not close
    // it.
    const auto close = declaration.find(declaration[at], at + 1);
    if (close == std::string_view::npos)
        return {};
    return std::string(declaration.substr(at + 1, close - at - 1));
}

// Names of the Unicode forms, which an 8-bit text cannot honestly be in: such a text is read
// as the UTF-8 it is.
bool IsUnicodeName(const std::string& Name)
{
    // Compared as prefixes, so names with a suffix such as UTF-16LE or UCS-2 match too.
    for (std::string_view own : {"utf-8", "utf8", "utf-16", "utf16", "utf-32", "utf32", "ucs-"})
        if (StartsWithIgnoringAsciiCase(Name, own))
            return true;
    return false;
}

// Bytes in the named encoding as UTF-8; an undefined or malformed byte sequence is an error,
// never a silent replacement character (it would change the checksum).
std::string ConvertToUtf8(std::string_view Bytes, const std::string& EncodingName,
                          const std::string& Subject)
{
    // Testing the name first separates an unknown encoding from bytes that do not fit a known one.
    // Both go through Fail without a position, since there is no decoded text yet in which to
    // count lines.
    if (!text::IsKnownEncoding(EncodingName.c_str()))
        Fail(Subject, "неизвестная кодировка \"" + EncodingName + "\"");
    std::string utf8;
    if (!text::ConvertToUtf8(Bytes, EncodingName.c_str(), utf8))
        Fail(Subject, "текст не соответствует кодировке \"" + EncodingName + "\"");
    return utf8;
}

// Offset of the first malformed UTF-8 sequence, or npos.
std::size_t FirstBadUtf8(std::string_view Text)
{
    for (std::size_t i = 0; i < Text.size();) {
        // NextCodePoint advances i itself, so the start of the sequence is saved to report where
        // it begins rather than where decoding stopped.
        const std::size_t start = i;
        if (text::NextCodePoint(Text, i) < 0)
            return start;
    }
    return std::string_view::npos;
}

struct TDecoded {
    std::string Utf8;
    pugi::xml_encoding Encoding = pugi::encoding_utf8;
};

// Byte order marks and wide forms of "<" are tried first, then the declared 8-bit encoding, then
// plain UTF-8. A wide form decides by itself; the declaration is not consulted for it.
TDecoded Decode(std::string_view Bytes, const std::string& Subject)
{
    struct TForm {
        std::string_view Mark;  // byte order mark, or the bytes "<" or "<?" start with without one
        bool IsBom;
        const char* Converter;
        pugi::xml_encoding Encoding;
    };
    // The order matters: FF FE 00 00 also begins with the UTF-16LE mark, and "<\0\0\0" with "<\0",
    // so the UTF-32 rows must precede the UTF-16 ones. Lengths are explicit because the marks
    // contain zero bytes, which would cut a plain literal short. Bytes 3C 00 3F 00 fail the
    // four-byte rows and match "<\0" as UTF-16LE.
    static const TForm Forms[] = {
        {std::string_view("\xFF\xFE\0\0", 4), true, "UTF-32LE", pugi::encoding_utf32_le},
        {std::string_view("\0\0\xFE\xFF", 4), true, "UTF-32BE", pugi::encoding_utf32_be},
        {std::string_view("\xFF\xFE", 2), true, "UTF-16LE", pugi::encoding_utf16_le},
        {std::string_view("\xFE\xFF", 2), true, "UTF-16BE", pugi::encoding_utf16_be},
        {std::string_view("<\0\0\0", 4), false, "UTF-32LE", pugi::encoding_utf32_le},
        {std::string_view("\0\0\0<", 4), false, "UTF-32BE", pugi::encoding_utf32_be},
        {std::string_view("<\0", 2), false, "UTF-16LE", pugi::encoding_utf16_le},
        {std::string_view("\0<", 2), false, "UTF-16BE", pugi::encoding_utf16_be},
    };
    for (const TForm& form : Forms) {
        if (!StartsWith(Bytes, form.Mark))
            continue;
        // A byte order mark is not part of the document and is cut off; a "<" found without one is
        // its first character and must stay.
        const std::string_view text = form.IsBom ? Bytes.substr(form.Mark.size()) : Bytes;
        return {ConvertToUtf8(text, form.Converter, Subject), form.Encoding};
    }

    // The mark is removed before the declaration is looked for, because DeclaredEncoding expects
    // "<?xml" at offset 0.
    const std::string_view text = StartsWith(Bytes, "\xEF\xBB\xBF") ? Bytes.substr(3) : Bytes;
    const std::string declared = DeclaredEncoding(text);
    if (!declared.empty() && !IsUnicodeName(declared))
        return {ConvertToUtf8(text, declared, Subject), pugi::encoding_utf8};
    if (const std::size_t bad = FirstBadUtf8(text); bad != std::string_view::npos)
        FailAt(Subject, text, {"неверная последовательность байтов UTF-8", bad});
    return {std::string(text), pugi::encoding_utf8};
}

// --- Well-formedness checks pugixml does not make ---

bool IsNameStart(unsigned char c)
{
    // Works on UTF-8 bytes, not code points: all bytes of a non-ASCII character pass, so &имя; is
    // reported as an unknown entity rather than a stray ampersand.
    return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c)
{
    return IsNameStart(c) || std::isdigit(c) || c == '.' || c == '-';
}

// Leaves out most control characters, the surrogates D800 to DFFF, and FFFE and FFFF. Thus &#x9;
// is legal while &#0; and &#xD800; are refused.
bool IsXmlChar(std::uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The first reference in a raw value that XML does not allow: only the five predefined
// entities and character references of legal characters are known (a DOCTYPE's own entities
// are not expanded, so they are refused as unknown rather than read literally).
bool FindBadReference(std::string_view Value, std::size_t& At, std::string& Reason)
{
    for (std::size_t i = Value.find('&'); i != std::string_view::npos;
         i = Value.find('&', i + 1)) {
        // Without a semicolon the body stays empty and the reference ends up as a stray ampersand,
        // as "&#65" does.
        const std::size_t semicolon = Value.find(';', i);
        const std::string_view body =
            Value.substr(i + 1, semicolon == std::string_view::npos ? 0 : semicolon - i - 1);
        // Set for good references too, so At means something only when the result is true.
        At = i;
        if (semicolon != std::string_view::npos && !body.empty() && body[0] == '#') {
            const bool hex = body.size() > 1 && body[1] == 'x';
            const std::string_view digits = body.substr(hex ? 2 : 1);
            std::uint32_t code = 0;
            // Eight digits fit 32 bits in either base. Without the limit &#4294967361; would wrap
            // round to 65 and pass as "A".
            bool valid = !digits.empty() && digits.size() <= 8;
            for (const char c : digits) {
                const auto u = static_cast<unsigned char>(c);
                if (!(hex ? std::isxdigit(u) : std::isdigit(u))) {
                    valid = false;
                    break;
                }
                // For &#x41; the code goes from 4 to 4 * 16 + 1 = 65.
                code = code * (hex ? 16 : 10) +
                       static_cast<std::uint32_t>(std::isdigit(u) ? u - '0'
                                                                  : std::tolower(u) - 'a' + 10);
            }
            if (valid && IsXmlChar(code))
                continue;
            Reason = "неверная ссылка на символ &" + std::string(body) + ";";
            return true;
        }
        // In "a & b; c" the body is " b", whose leading space is no name start, so the ampersand
        // is reported and not an unknown entity.
        const bool isName = semicolon != std::string_view::npos && !body.empty() &&
                            IsNameStart(static_cast<unsigned char>(body[0])) &&
                            std::all_of(body.begin(), body.end(), [](char c) {
                                return IsNameChar(static_cast<unsigned char>(c));
                            });
        if (!isName) {
            Reason = "знак & не начинает ссылку на сущность (в тексте пишется &amp;)";
            return true;
        }
        if (body == "amp" || body == "lt" || body == "gt" || body == "quot" || body == "apos")
            continue;
        Reason = "неизвестная сущность &" + std::string(body) + ";";
        return true;
    }
    return false;
}

// Checks the document parsed in place from Text with CheckFlags; every value points into Text.
bool FindFault(const pugi::xml_document& Document, const std::string& Text, TFault& Fault)
{
    // Holds only for pointers into Text's own buffer, which is why the in-place parse and its
    // buffer must be passed together.
    auto offsetOf = [&](const char* p) { return static_cast<std::size_t>(p - Text.data()); };

    pugi::xml_node root;
    for (const pugi::xml_node node : Document.children()) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            const std::string_view value = node.value();
            // Skips leading whitespace so the position names the first visible character. A blank
            // or empty CDATA section has none and is reported at its start.
            const auto text = value.find_first_not_of(" \t\r\n");
            Fault = {"текст вне корневого элемента",
                     offsetOf(node.value()) + (text == std::string_view::npos ? 0 : text)};
            return true;
        }
        if (node.type() != pugi::node_element)
            continue;
        if (root) {
            Fault = {"второй корневой элемент <" + std::string(node.name()) + ">",
                     offsetOf(node.name())};
            return true;
        }
        root = node;
    }
    // parse_fragment makes pugixml accept a document without elements, so the absence of a root
    // has to be caught here.
    if (!root) {
        Fault = {XmlParseStatusText(pugi::status_no_document_element), Text.size()};
        return true;
    }

    std::vector<std::string_view> names;
    std::size_t at = 0;
    std::string reason;
    // Depth first without recursion: nesting depth is the file's to choose.
    for (pugi::xml_node node = root; node;) {
        // Text inside CDATA matches neither branch, since "&" and "<" are plain characters there.
        if (node.type() == pugi::node_element) {
            names.clear();
            for (const pugi::xml_attribute attribute : node.attributes()) {
                const std::string_view value = attribute.value();
                if (const auto lt = value.find('<'); lt != std::string_view::npos) {
                    Fault = {"знак < в значении атрибута \"" + std::string(attribute.name()) + "\"",
                             offsetOf(attribute.value()) + lt};
                    return true;
                }
                if (FindBadReference(value, at, reason)) {
                    Fault = {reason, offsetOf(attribute.value()) + at};
                    return true;
                }
                // The view keeps pointing into Text after sorting, so the duplicate's address
                // still gives its offset.
                names.push_back(attribute.name());
            }
            // Stable, so the second of two equal names is the later one in the file.
            std::stable_sort(names.begin(), names.end());
            if (const auto twice = std::adjacent_find(names.begin(), names.end());
                twice != names.end()) {
                Fault = {"атрибут \"" + std::string(*twice) + "\" указан дважды",
                         offsetOf(std::next(twice)->data())};
                return true;
            }
        } else if (node.type() == pugi::node_pcdata &&
                   FindBadReference(node.value(), at, reason)) {
            Fault = {reason, offsetOf(node.value()) + at};
            return true;
        }

        // Steps in document order: first child, else the next sibling of the nearest node that has
        // one. For <a><b><c/></b><d/></a> the walk is a, b, c, then up to b and across to d, then
        // up to a, where it ends. Stopping at root keeps it off the root's own siblings.
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != root && !node.next_sibling())
            node = node.parent();
        node = node == root ? pugi::xml_node() : node.next_sibling();
    }
    return false;
}

}  // namespace

// Also supplies FindFault's wording for a missing root, so both sources of that error read alike.
std::string XmlParseStatusText(pugi::xml_parse_status Status)
{
    switch (Status) {
    case pugi::status_ok: return {};
    case pugi::status_file_not_found: return "файл не найден";
    case pugi::status_io_error: return "ошибка чтения";
    case pugi::status_out_of_memory: return "не хватает памяти";
    case pugi::status_internal_error: return "внутренняя ошибка разбора";
    case pugi::status_unrecognized_tag: return "непонятный тег";
    case pugi::status_bad_pi: return "ошибка в объявлении XML или инструкции обработки";
    case pugi::status_bad_comment: return "ошибка в комментарии";
    case pugi::status_bad_cdata: return "ошибка в разделе CDATA";
    case pugi::status_bad_doctype: return "ошибка в объявлении DOCTYPE";
    case pugi::status_bad_pcdata: return "ошибка в тексте";
    case pugi::status_bad_start_element: return "ошибка в открывающем теге";
    case pugi::status_bad_attribute: return "ошибка в атрибуте";
    case pugi::status_bad_end_element: return "ошибка в закрывающем теге";
    case pugi::status_end_element_mismatch: return "закрывающий тег не совпадает с открывающим";
    case pugi::status_append_invalid_root: return "узел нельзя добавить в корень документа";
    case pugi::status_no_document_element: return "нет корневого элемента";
    }
    // Reached for a status outside the list above; its number is kept in the message.
    return "ошибка разбора " + std::to_string(static_cast<int>(Status));
}

pugi::xml_encoding ParseXmlDocument(pugi::xml_document& Target, std::string_view Bytes,
                                    const std::string& Subject)
{
    const TDecoded decoded = Decode(Bytes, Subject);
    const std::string& text = decoded.Utf8;
    // The offset pugixml returns can be used directly because both parses read UTF-8 of the same
    // length and layout as text.
    auto check = [&](const pugi::xml_parse_result& result) {
        if (!result)
            FailAt(Subject, text,
                   {XmlParseStatusText(result.status), static_cast<std::size_t>(result.offset)});
    };

    {
        // The in-place parse writes terminators into its buffer, so it gets a copy; text stays
        // intact for positions and the second parse. raw is declared before checked and so
        // outlives the tree that points into it.
        std::string raw = text;
        pugi::xml_document checked;
        check(checked.load_buffer_inplace(raw.data(), raw.size(), CheckFlags, pugi::encoding_utf8));
        TFault fault;
        // FindFault needs raw, where the values lie, while FailAt needs the unaltered text, whose
        // line breaks are all still present.
        if (FindFault(checked, raw, fault))
            FailAt(Subject, text, fault);
    }

    pugi::xml_document parsed;
    // load_buffer makes its own copy, so the resulting tree does not depend on decoded after the
    // return.
    check(parsed.load_buffer(text.data(), text.size(), DocumentFlags, pugi::encoding_utf8));
    // Reached only after both parses and the checks have passed, which is what leaves the caller's
    // document alone when something throws.
    Target = std::move(parsed);
    return decoded.Encoding;
}

}  // namespace kiv
