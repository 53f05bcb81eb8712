/*
 * Reads a firmware file through the updater's own loader and copies its header and payload into
 * the simulator's options. LoadFirmware calls ApplyHeader only once the load has succeeded, so a
 * file that fails to load leaves Options unchanged.
 */
#include "SimFirmwareUnit.h"

#include "KivUpdaterUnit.h"

#include <algorithm>

namespace kiv::sim {

void ApplyHeader(const TBootHeader& Header, TSimOptions& Options)
{
    Options.DeviceType = Header.AppDeviceID;
    Options.Version = Header.AppVersion;
    Options.Configurator = Header.AppConfigurator;
    Options.BootDeviceID = Header.DeviceID;
    Options.Processor = Header.Processor;
    Options.BootID = Header.BootID;
    Options.BootVer = Header.BootVer;
    Options.VerSecF = Header.VerSecF;
    Options.Name = Header.Name;
    Options.Revision = Header.Revision;
    Options.Modification = Header.Modification;
    Options.KeyID = Header.KeyID;
    if (Header.ParAppBoot >= 0)  // -1: the file has none; keep the device's own
        Options.ParAppBoot = Header.ParAppBoot;
}

void LoadFirmware(const std::string& FileName, TSimOptions& Options)
{
    pugi::xml_document document;
    TKivUpdater loader(document);
    loader.LoadFromFile(FileName);
    ApplyHeader(loader.GetFileHeader(), Options);
    // Whole pages count even when the payload ends inside the last one: 3 pages of 256 with 700
    // bytes give 768. The product is made in 64 bits to keep it from overflowing, and the clamp
    // holds the length between 0 and MemorySize.
    const std::int64_t written =
        std::int64_t{loader.GetCountPages()} * loader.GetPageSize();
    const auto length = static_cast<std::size_t>(
        std::clamp<std::int64_t>(std::max<std::int64_t>(written, loader.GetCountBytes()), 0,
                                 MemorySize));
    const auto& image = loader.GetImage();
    Options.Image.assign(image.begin(), image.begin() + static_cast<long>(length));
}

}  // namespace kiv::sim
