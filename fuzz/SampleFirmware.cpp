/*
 * Builds a patterned image in memory and saves it as a firmware file with the attributes of the
 * requested kind.
 */
#include "SampleFirmware.h"

#include "ImageConverterUnit.h"

#include <memory>

namespace kiv::fuzz {

void WriteSampleFirmware(const std::string& FileName, const TSampleKind& Kind)
{
    auto image = std::make_unique<TImage>();
    // Byte 0 is 3, byte 1 is 10 and byte 37 is 262 & 0xFF = 6; the pattern repeats after 256
    // bytes.
    for (std::size_t i = 0; i < image->size(); ++i)
        (*image)[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
    const TAttributeList attributes = {
        {"processor", std::to_string(Kind.Processor)},
        {"deviceID", std::to_string(Kind.DeviceID)},
        {"bootID", "1"}, {"bootVer", "1"}, {"verSecF", "1"}, {"name", "Kiv-9"},
        {"revision", "1"}, {"modification", "0"}, {"keyID", "0"}, {"ParAppBoot", "1"},
    };
    pugi::xml_document document;
    TImageConverter converter(document);
    converter.SetImage(*image, Kind.DeviceID, 20, 0, Kind.CountBytes);
    converter.SaveToFile(FileName, attributes);
}

}  // namespace kiv::fuzz
