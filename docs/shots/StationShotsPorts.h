#pragma once
// The ports the station's picture names, each platform as its operator sees them: on Linux
// udev's by-id links in the picture's folder leading to the simulators' pseudo-terminals, on
// Windows the COM ports themselves (the simulators' ends of the null-modem pairs).

#include <string>

namespace kiv::shots {

// The port the station is given for slot Index (1 to 8) whose simulator answers on SimPort.
std::string PluggedPort(const std::string& Folder, int Index, const std::string& SimPort);
// A port named for slot Index with nothing behind it.
std::string AbsentPort(const std::string& Folder, int Index);

}  // namespace kiv::shots
