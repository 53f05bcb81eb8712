#pragma once
// What the station's benchmarks (the CLI's and the window's) share: a simulated device of a
// type and MAC, a firmware file of that type made by the project's own writer, and a process's
// CPU and wake-ups read from /proc.

#include "ImageConverterUnit.h"
#include "SimDeviceUnit.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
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

// The CPU seconds (user and system) a process has used so far, from /proc.
inline double CpuSeconds(pid_t Pid)
{
    std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoul(field);
        if (i == 15)
            stime = std::stoul(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The times the process's threads were switched out (each wake-up ends in one), summed.
inline unsigned long ContextSwitches(pid_t Pid)
{
    unsigned long total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            const auto colon = line.find(':');
            if (colon != std::string::npos && (line.compare(0, colon, "voluntary_ctxt_switches") == 0 ||
                                               line.compare(0, colon, "nonvoluntary_ctxt_switches") == 0))
                total += std::stoul(line.substr(colon + 1));
        }
    }
    return total;
}

}  // namespace kiv::bench
