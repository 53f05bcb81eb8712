#include "StationShotsPorts.h"

namespace kiv::shots {

std::string PluggedPort(const std::string&, int, const std::string& SimPort) { return SimPort; }

// Past the pairs scripts/screenshots maps (COM20 to COM33), so nothing answers there.
std::string AbsentPort(const std::string&, int Index) { return "COM" + std::to_string(18 + 2 * Index); }

}  // namespace kiv::shots
