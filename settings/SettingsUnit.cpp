/*
 * Loads a settings XML document from a file or stream, keeps its fields, their value tables and
 * two paths, and writes the paths back. Load takes the first element under the root as the field
 * list and joins each field to a later element whose fieldname attribute equals the field's
 * element name. FindValue searches the tables built there. The xml_document belongs to the caller
 * and must outlive this object; Save needs it to have a root element.
 */
#include "SettingsUnit.h"

#include "XmlDocumentIo.h"

#include <istream>
#include <iterator>

namespace kiv {
namespace {

constexpr const char* PathHexFileElement = "PathHexFile";
constexpr const char* PathOutputFileElement = "PathOutputFile";

// Element children only: comments and processing instructions hold no position.
pugi::xml_node FirstElement(const pugi::xml_node& Parent)
{
    for (pugi::xml_node child = Parent.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element) return child;
    return {};
}

pugi::xml_node NextElement(const pugi::xml_node& Node)
{
    for (pugi::xml_node next = Node.next_sibling(); next; next = next.next_sibling())
        if (next.type() == pugi::node_element) return next;
    return {};
}

}  // namespace

std::string ValueDisplayText(std::string_view Caption, const std::optional<std::string>& Value)
{
    std::string text(Caption);
    // Caption "Auto" with value "3" gives "Auto (3)"; with a missing or empty value it stays
    // "Auto".
    if (Value && !Value->empty()) text += " (" + *Value + ")";
    return text;
}

TSettings::TSettings(std::string FileName, pugi::xml_document& Document,
                     std::istream* SourceStream)
    : FileName_(std::move(FileName)), Document_(Document), SourceStream_(SourceStream)
{
    // The document may begin partway through the stream, so its starting position is noted rather
    // than assumed to be 0. A stream that cannot tell its position gives -1.
    if (SourceStream_ != nullptr) {
        const std::streampos start = SourceStream_->tellg();
        if (start != std::streampos(-1)) StreamStart_ = static_cast<long long>(std::streamoff(start));
    }
}

TSettings::~TSettings() = default;

std::string TSettings::Origin() const
{
    return UseSourceStream() ? std::string("Документ настроек (поток)")
                             : "Документ настроек " + FileName_;
}

std::string TSettings::ReadSource() const
{
    if (!UseSourceStream()) return xmlio::ReadFileBytes(FileName_);
    std::istream& stream = *SourceStream_;
    if (StreamStart_ >= 0) {
        // A second Load reads the same document again instead of an exhausted stream.
        stream.clear();
        // A seek fails while the stream's fail bit is set, so the clear has to come first.
        stream.seekg(std::streamoff(StreamStart_));
    }
    std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    if (stream.bad()) throw ESettingsDocumentError(Origin() + ": поток не читается");
    return bytes;
}

void TSettings::Load()
{
    // Parsing goes into a local document, so a source that cannot be parsed or has no elements
    // under its root leaves Document_ and the fields as they were.
    pugi::xml_document parsed;
    const pugi::xml_encoding encoding = xmlio::ParseDocument(parsed, ReadSource(), Origin());
    if (!FirstElement(parsed.document_element()))
        throw ESettingsDocumentError(Origin() + ": корневой элемент " +
                                     parsed.document_element().name() + " не содержит элементов");
    // This destroys the old tree: node handles taken from Document_ before a reload are no longer
    // valid.
    Document_ = std::move(parsed);
    Encoding_ = encoding;

    const pugi::xml_node root = Document_.document_element();
    // Built aside and swapped in, so a bad entry cannot leave a half-built list behind.
    std::vector<TField> fields;
    // The inner call finds the field list, the outer one its first field. Document order here
    // becomes the FieldIndex that FindValue expects.
    for (pugi::xml_node element = FirstElement(FirstElement(root)); element;
         element = NextElement(element)) {
        TField field;
        field.Name = element.name();
        field.Caption = xmlio::ElementText(element);
        field.Values = ReadValueTable(field.Name, root);
        fields.push_back(std::move(field));
    }
    Fields_ = std::move(fields);

    // A missing path element leaves the member unchanged, so after a second Load it can still hold
    // the earlier path.
    if (const pugi::xml_node node = FindChildNode(PathHexFileElement, root))
        PathHexFile_ = xmlio::ElementText(node);
    if (const pugi::xml_node node = FindChildNode(PathOutputFileElement, root))
        PathOutputFile_ = xmlio::ElementText(node);
}

void TSettings::Save()
{
    pugi::xml_node root = Document_.document_element();
    if (!root) throw ESettingsDocumentError(Origin() + ": документ не загружен");
    for (const auto& [name, value] : {std::pair{PathHexFileElement, &PathHexFile_},
                                      std::pair{PathOutputFileElement, &PathOutputFile_}}) {
        pugi::xml_node node = FindChildNode(name, root);
        // A new element goes to the end, so after a Load the field list stays in first position,
        // where the next Load looks for it.
        if (!node) node = root.append_child(name);
        xmlio::SetElementText(node, *value);
    }
    // For a stream source the new paths reach only the tree in Document_; writing it out is left
    // to the caller.
    if (!UseSourceStream()) xmlio::SaveDocumentToFile(Document_, Encoding_, FileName_);
}

std::optional<std::string> TSettings::FindValue(std::string_view Text, int FieldIndex) const
{
    // An unknown field and an unknown text both give an empty string, not nullopt; nullopt can
    // come only from a matched entry.
    if (FieldIndex < 0 || static_cast<std::size_t>(FieldIndex) >= Fields_.size())
        return std::string();
    // Text is compared with the whole display text, so "auto (3)" finds "Auto (3)" but "auto" does
    // not. The first match wins.
    for (const TValueEntry& entry : Fields_[static_cast<std::size_t>(FieldIndex)].Values)
        if (xmlio::SameTextIgnoringCase(entry.Text, Text)) return entry.Value.Value;
    return std::string();
}

TValueTable TSettings::ReadValueTable(std::string_view FieldName, const pugi::xml_node& Root)
{
    TValueTable table;
    // Position 0 is the field list, never a value table.
    for (pugi::xml_node element = NextElement(FirstElement(Root)); element;
         element = NextElement(element)) {
        const pugi::xml_attribute fieldName = element.attribute("fieldname");
        // Elements without the attribute are passed over, and names must match in case too, unlike
        // the texts in FindValue.
        if (!fieldName || FieldName != fieldName.value()) continue;
        for (pugi::xml_node entry = FirstElement(element); entry; entry = NextElement(entry)) {
            TFieldValue value;
            if (const pugi::xml_attribute attribute = entry.attribute("value"))
                value.Value = attribute.value();
            table.push_back({ValueDisplayText(xmlio::ElementText(entry), value.Value), value});
        }
        // Only the first table for a field counts; later ones with the same fieldname are ignored.
        break;
    }
    return table;
}

pugi::xml_node TSettings::FindChildNode(std::string_view Name, const pugi::xml_node& Parent)
{
    // Looks at direct children only and returns the first match; the null node given otherwise
    // tests as false.
    for (pugi::xml_node element = FirstElement(Parent); element; element = NextElement(element))
        if (Name == element.name()) return element;
    return {};
}

}  // namespace kiv
