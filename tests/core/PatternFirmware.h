#pragma once
// A type-56 firmware file made by the project's writer from a pattern that is not all $FF
// (byte i = i × 7 + 3), for the tests that write it into a scripted device.

#include "ImageConverterUnit.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kiv::test {

// Count bytes for processor Processor (2: 128-byte pages) at Path, which is returned.
inline std::string WritePatternFirmware(const std::string& Path, std::int32_t Count,
                                        std::uint8_t Processor = 2)
{
    auto image = std::make_unique<TImage>();
    for (std::size_t i = 0; i < image->size(); ++i)
        (*image)[i] = static_cast<std::uint8_t>(i * 7 + 3);
    pugi::xml_document document;
    TImageConverter converter(document);
    converter.SetImage(*image, 56, 20, 0, Count);
    converter.SaveToFile(Path, {{"processor", std::to_string(Processor)},
                                {"deviceID", "56"}, {"bootID", "3"}, {"bootVer", "5"},
                                {"verSecF", "1"}, {"name", "X1"}, {"revision", "1"},
                                {"modification", "0"}, {"keyID", "0"},
                                {"ParAppBoot", "65535"}});
    return Path;
}

}  // namespace kiv::test
