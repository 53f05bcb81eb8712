#include "StationShotsPorts.h"

#include <filesystem>

namespace kiv::shots {

std::string AbsentPort(const std::string& Folder, int Index)
{
    return (std::filesystem::path(Folder) /
            ("usb-FTDI_FT232R_USB_UART_A5" + std::to_string(1000 + Index) + "-if00-port0"))
        .string();
}

std::string PluggedPort(const std::string& Folder, int Index, const std::string& SimPort)
{
    const std::string link = AbsentPort(Folder, Index);
    std::filesystem::create_symlink(SimPort, link);
    return link;
}

}  // namespace kiv::shots
