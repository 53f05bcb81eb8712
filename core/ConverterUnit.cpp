/*
 * Turns an in-memory image into an XML document and saves it. InitPaging pads a byte count to
 * 128-byte pages, and SaveToFile then adjusts the paging to the processor and the device kind. The
 * padded image goes out as hex text, while an 8-bit sum gathered along the way becomes the
 * checksum attribute.
 */
#include "ConverterUnit.h"

#include "FileIOUnit.h"
#include "NumberTextUnit.h"
#include "Trace.h"

#include <sstream>

namespace kiv {
namespace {

void SetAttribute(pugi::xml_node& node, const std::string& name, const std::string& value)
{
    // Setting an attribute twice replaces it, so the file never carries duplicates.
    pugi::xml_attribute attribute = node.attribute(name.c_str());
    if (!attribute)
        attribute = node.append_attribute(name.c_str());
    attribute.set_value(value.c_str());
}

std::uint8_t LowByte(std::int32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

}  // namespace

TConverter::TConverter(pugi::xml_document& document)
    : Image(std::make_unique<TImage>()), Document(document)
{
}

TConverter::~TConverter() = default;

// pageSize must not be zero. An exact multiple gains no extra page; for 300 and 128 the rest is
// 44, giving 300 + 128 - 44 = 384.
void TConverter::RoundUpToPage(std::int32_t count, std::int32_t pageSize)
{
    const std::int32_t rest = count % pageSize;
    PaddedCount = rest == 0 ? count : count + pageSize - rest;
}

void TConverter::InitPaging(std::int32_t count)
{
    RoundUpToPage(count, 128);
    CountPages = PaddedCount / 128;
}

void TConverter::ApplyProcessorPageSize(std::uint8_t processor)
{
    switch (processor) {
    case 4: PageSize = 256; break;
    case 5:
    case 6:
    case 7: PageSize = 1024; break;
    case 8: PageSize = 2048; break;
    default: PageSize = 128; break;
    }
    // Starts from the already padded count, so padding can grow but never shrink: 1024 becomes
    // 2048 for processor 8, one page.
    RoundUpToPage(PaddedCount, PageSize);
    CountPages = PaddedCount / PageSize;
}

void TConverter::ApplyDeviceKindPageSize(std::int32_t appDeviceID)
{
    if (!IsKiv11Extender(appDeviceID) && !IsRm17(appDeviceID) && !IsNetvik(appDeviceID))
        return;
    PageSize = 1024;
    RoundUpToPage(PaddedCount, PageSize);
    CountPages = PaddedCount / PageSize;
}

void TConverter::SaveToFile(const std::string& FileName, const TAttributeList& Attributes)
{
    Trace("Start save");

    Document.reset();
    pugi::xml_node declaration = Document.append_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    pugi::xml_node root = Document.append_child("firmware");

    std::uint8_t sum = 0;
    for (const auto& [name, value] : Attributes) {
        SetAttribute(root, name, value);
        sum = static_cast<std::uint8_t>(sum + Utf16LowByteSum(value));
    }

    // Both calls must precede the counts below, which include CountPages. The device kind comes
    // second so that its page size wins over the processor's.
    ApplyProcessorPageSize(
        LowByte(AttributeToInt(root.attribute("processor").value(), "processor")));
    ApplyDeviceKindPageSize(AppDeviceID);

    const std::pair<const char*, std::int32_t> counts[] = {
        {"CountBytes", CountBytes},   {"CountPages", CountPages},
        {"AppDeviceID", AppDeviceID}, {"AppVersion", AppVersion},
        {"AppConfigurator", AppConfigurator},
    };
    for (const auto& [name, value] : counts) {
        SetAttribute(root, name, std::to_string(value));
        // The attribute holds the full value, but the sum takes its low byte: 300 adds 44.
        sum = static_cast<std::uint8_t>(sum + LowByte(value));
    }

    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string payload;
    payload.reserve(static_cast<std::size_t>(PaddedCount) * 2);
    // Runs to the padded count, so padding bytes come from the image and are summed too;
    // PaddedCount must not exceed the image size.
    for (std::int32_t i = 0; i < PaddedCount; ++i) {
        const std::uint8_t byte = (*Image)[static_cast<std::size_t>(i)];
        payload += Digits[byte >> 4];
        payload += Digits[byte & 0x0F];
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    root.text().set(payload.c_str());

    // Brings the sum plus the checksum to zero modulo 256: 48 gives 208, and the outer modulo
    // turns 256 into 0 for a sum of 0.
    SetAttribute(root, "checksum", std::to_string((256 - sum) % 256));
    SetAttribute(root, "Offset", std::to_string(Offset));

    std::ostringstream text;
    Document.save(text);
    SaveFile(FileName, text.str());

    Trace("after save file" + FileName);
}

}  // namespace kiv
