#pragma once
// What the station's benchmarks (the CLI's and the window's) share: a simulated device of a
// type and MAC, and a firmware file of that type made by the project's own writer.

#include "ImageConverterUnit.h"
#include "SimDeviceUnit.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kiv::bench {

inline sim::TSimOptions StationDevice(std::int32_t Type, std::uint32_t MAC)
{
    sim::TSimOptions o;
    o.DeviceType = Type;
    o.Processor = 2;
    o.ParAppBoot = 1;
    o.MAC = MAC;
    return o;
}

// Count bytes of a pattern for Type, as Folder/fw<Type>-<Count>.kfu.
inline std::string StationFirmware(const std::filesystem::path& Folder, std::int32_t Type, std::int32_t Count)
{
    auto image = std::make_unique<TImage>();
    for (std::size_t i = 0; i < image->size(); ++i)
        (*image)[i] = static_cast<std::uint8_t>(i * 7 + 3);
    pugi::xml_document document;
    TImageConverter converter(document);
    converter.SetImage(*image, Type, 20, 0, Count);
    const std::string path = (Folder / ("fw" + std::to_string(Type) + "-" + std::to_string(Count) + ".kfu")).string();
    converter.SaveToFile(path, {{"processor", "2"}, {"deviceID", std::to_string(Type)}, {"bootID", "1"},
                                {"bootVer", "1"}, {"verSecF", "1"}, {"name", "Kiv-9"}, {"revision", "1"},
                                {"modification", "0"}, {"keyID", "0"}, {"ParAppBoot", "1"}});
    return path;
}

}  // namespace kiv::bench
