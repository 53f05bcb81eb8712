#pragma once
// Where the device simulator publishes its serial ports, so a port list can offer them.
// A simulator puts one symbolic link per port into the folder (e.g. kivsim-<pid> pointing
// at its pseudo-terminal) and removes it on exit. Plain C++, no state; any thread.

#include <string>
#include <vector>

namespace kiv {

// $XDG_RUNTIME_DIR/kivsim when that variable holds an absolute path, else
// /tmp/kivsim-<uid>. No trailing separator. Neither creates nor checks the folder.
std::string SimulatorPortFolder();

// The absolute paths of the links in Folder whose target exists, sorted by name.
// Empty when the folder is missing, or is not a real directory of this user that only
// this user can write to: links planted by someone else are never offered as ports.
std::vector<std::string> ListSimulatorPorts(const std::string& Folder = SimulatorPortFolder());

}  // namespace kiv
