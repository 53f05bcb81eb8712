#include "KivUpdaterUnit.h"

#include "FileIOUnit.h"
#include "NumberTextUnit.h"

#include <algorithm>
#include <cstddef>

namespace kiv {
namespace {

std::int32_t ReadIntAttribute(std::string_view name, const pugi::xml_node& node,
                              std::uint8_t& sum)
{
    return AttributeToInt(TKivUpdater::ReadAttribute(name, node, sum), name);
}

std::int32_t ReadIntAttributeValue(std::string_view name, const pugi::xml_node& node)
{
    return AttributeToInt(TKivUpdater::ReadAttributeValue(name, node), name);
}

std::uint8_t LowByte(std::int64_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Where a parse error lies, as a person finds it in an editor when the text is UTF-8.
std::string ParsePosition(std::string_view buffer, const pugi::xml_parse_result& result)
{
    const auto offset = static_cast<std::size_t>(std::max<std::ptrdiff_t>(result.offset, 0));
    if (result.encoding != pugi::encoding_utf8 || offset > buffer.size())
        return "смещение " + std::to_string(offset);
    const std::string_view before = buffer.substr(0, offset);
    const auto line = std::count(before.begin(), before.end(), '\n') + 1;
    const auto lastBreak = before.rfind('\n');
    const auto column = lastBreak == std::string_view::npos ? offset + 1 : offset - lastBreak;
    return "строка " + std::to_string(line) + ", столбец " + std::to_string(column);
}

}  // namespace

TKivUpdater::TKivUpdater(pugi::xml_document& document)
    : Document(document), Image(std::make_unique<TImage>())
{
    Image->fill(0xFF);
}

TKivUpdater::~TKivUpdater() = default;

std::string TKivUpdater::ReadAttribute(std::string_view Name, const pugi::xml_node& Node,
                                       std::uint8_t& Sum)
{
    std::string value = ReadAttributeValue(Name, Node);
    Sum = static_cast<std::uint8_t>(Sum + Utf16LowByteSum(value));
    return value;
}

std::string TKivUpdater::ReadAttributeValue(std::string_view Name, const pugi::xml_node& Node)
{
    const pugi::xml_attribute attribute = Node.attribute(std::string(Name).c_str());
    if (!attribute)
        throw EInvalidXMLException("Отсутсвует атрибут " + std::string(Name));
    return attribute.value();
}

std::int32_t TKivUpdater::GetPageSize() const
{
    std::int32_t size = 128;
    switch (FileHeader.Processor) {
    case 4: size = 256; break;
    case 5:
    case 6:
    case 7: size = 1024; break;
    case 8: size = 2048; break;
    default: break;
    }
    if (IsKiv11Extender(FileHeader.DeviceID) || IsRm17(FileHeader.DeviceID) ||
        IsNetvik(FileHeader.DeviceID))
        size = 1024;
    return size;
}

std::int64_t TKivUpdater::GetPayloadLength() const
{
    const std::int64_t page = GetPageSize();
    const std::int64_t length = CountBytes;
    const std::int64_t rest = length % page;
    return rest == 0 ? length : length + page - rest;
}

pugi::xml_node TKivUpdater::ParseFile(const std::string& FileName)
{
    const std::string buffer = ReadWholeFile(FileName);
    const pugi::xml_parse_result result = Document.load_buffer(buffer.data(), buffer.size());
    if (!result)
        throw EXmlParseError("Ошибка разбора XML в файле " + FileName + ": " +
                             result.description() + " (" + ParsePosition(buffer, result) + ")");
    const pugi::xml_node root = Document.document_element();
    if (!root)
        throw EXmlParseError("В файле " + FileName + " нет корневого элемента XML");
    return root;
}

void TKivUpdater::CheckCountsFitImage() const
{
    if (CountBytes < 0)
        throw EInvalidXMLException("Неверный размер прошивки: CountBytes = " +
                                   std::to_string(CountBytes));
    if (CountPages < 0)
        throw EInvalidXMLException("Неверное число страниц прошивки: CountPages = " +
                                   std::to_string(CountPages));
    const std::int64_t length = GetPayloadLength();
    if (length > ImageSize)
        throw EInvalidXMLException("Размер прошивки " + std::to_string(length) +
                                   " байт больше объёма образа " + std::to_string(ImageSize) +
                                   " байт");
    // A write sends CountPages whole pages from the image.
    const std::int64_t written = std::int64_t{CountPages} * GetPageSize();
    if (written > ImageSize)
        throw EInvalidXMLException("Запись " + std::to_string(CountPages) + " страниц по " +
                                   std::to_string(GetPageSize()) + " байт (" +
                                   std::to_string(written) + " байт) больше объёма образа " +
                                   std::to_string(ImageSize) + " байт");
}

void TKivUpdater::ReadPayload(std::string_view Text, std::int64_t Length, std::uint8_t& Sum)
{
    const auto needed = static_cast<std::size_t>(Length) * 2;
    for (std::size_t i = 0; i < static_cast<std::size_t>(Length); ++i) {
        const std::size_t at = 2 * i;
        if (at + 2 > Text.size())
            throw EConvertError("Данные прошивки короче нужного: нужно " +
                                std::to_string(needed) + " шестнадцатеричных цифр, есть " +
                                std::to_string(Text.size()));
        const int high = HexDigit(Text[at]);
        const int low = HexDigit(Text[at + 1]);
        if (high < 0 || low < 0)
            throw EConvertError("Неверная шестнадцатеричная пара '" +
                                std::string(Text.substr(at, 2)) + "' в данных прошивки: символы " +
                                std::to_string(at) + "-" + std::to_string(at + 1) + " (байт " +
                                std::to_string(i) + ")");
        const auto byte = static_cast<std::uint8_t>(high * 16 + low);
        (*Image)[i] = byte;
        Sum = static_cast<std::uint8_t>(Sum + byte);
    }
}

void TKivUpdater::LoadFromFile(const std::string& FileName)
{
    FileLoaded = false;
    const pugi::xml_node root = ParseFile(FileName);

    std::uint8_t sum = 0;
    FileHeader.Processor = LowByte(ReadIntAttribute("processor", root, sum));
    FileHeader.DeviceID = ReadIntAttribute("deviceID", root, sum);
    FileHeader.BootID = ReadIntAttribute("bootID", root, sum);
    FileHeader.BootVer = ReadIntAttribute("bootVer", root, sum);
    FileHeader.VerSecF = ReadIntAttribute("verSecF", root, sum);
    FileHeader.Name = ReadAttribute("name", root, sum);
    FileHeader.Revision = ReadIntAttribute("revision", root, sum);
    FileHeader.Modification = ReadIntAttribute("modification", root, sum);
    FileHeader.KeyID = ReadIntAttribute("keyID", root, sum);

    FileHeader.AppDeviceID = ReadIntAttributeValue("AppDeviceID", root);
    FileHeader.AppVersion = ReadIntAttributeValue("AppVersion", root);
    FileHeader.AppConfigurator = ReadIntAttributeValue("AppConfigurator", root);

    // Optional: absent or not a number means "no compatibility parameter" (-1); a present
    // text still counts in the sum.
    try {
        FileHeader.ParAppBoot = ReadIntAttribute("ParAppBoot", root, sum);
    } catch (const EInvalidXMLException&) {
        FileHeader.ParAppBoot = -1;
    } catch (const EConvertError&) {
        FileHeader.ParAppBoot = -1;
    }
    FileHeader.MAC = 0;

    CountBytes = ReadIntAttributeValue("CountBytes", root);
    CountPages = ReadIntAttributeValue("CountPages", root);
    const std::int32_t checksum = ReadIntAttributeValue("checksum", root);
    Checksum = LowByte(checksum);

    for (const std::int32_t value : {CountBytes, CountPages, FileHeader.AppDeviceID,
                                     FileHeader.AppVersion, FileHeader.AppConfigurator, checksum})
        sum = static_cast<std::uint8_t>(sum + LowByte(value));

    CompareBlocks = CountBytes / 64 + (CountBytes % 64 != 0 ? 1 : 0);

    CheckCountsFitImage();

    Image->fill(0xFF);
    ReadPayload(root.text().get(), GetPayloadLength(), sum);

    if (sum != 0)
        throw EInvalidXMLException("Контрольная сумма не совпадает");
    FileLoaded = true;
}

}  // namespace kiv
