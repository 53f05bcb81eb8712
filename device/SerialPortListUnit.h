#pragma once
// The serial ports a technician can choose, as the system knows them: one file per
// platform (device/posix/, device/win32/), picked by the build. The command line's `ports`
// and the window's port list both take their list from here.
//
// Linux: the stable /dev/serial/by-id/ names first (udev's, which survive a replug that
// renumbers the adapter), described by their target and the adapter's product; then the
// other terminals that have a driver behind them (/sys/class/tty/*/device), except the
// placeholders of absent UARTs; then the links of running simulators. The descriptions are
// Russian: "USB-адаптер" with the adapter's own product name, "порт компьютера", "имитатор
// прибора".
// Windows: the COM ports the system's serial drivers registered
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), described by the adapter's name from the device
// manager (SetupAPI: the friendly name of the present device whose PortName it is) or else by
// the driver's device name; then the other COM1..COM256 DOS device names, described by their
// target (QueryDosDevice).
//
// Errors: none raised; what cannot be read is left out and traced. Threads: no shared
// state; any thread. Reads the file system or the registry on every call.

#include <string>
#include <vector>

namespace kiv {

struct TSerialPortInfo {
    std::string Name;         // what TComPort::Open takes: a path such as /dev/ttyUSB0, or COM5
    std::string Description;  // what the port is; empty when unknown
};

std::vector<TSerialPortInfo> ListSerialPorts();

// Where the Linux list looks; tests point these at a tree of their own.
struct TSerialPortRoots {
    std::string Dev = "/dev";
    std::string SysClassTty = "/sys/class/tty";
    std::string SimulatorFolder;  // empty: the simulators' own folder
};
std::vector<TSerialPortInfo> ListSerialPorts(const TSerialPortRoots& Roots);

// The ports a production station follows by itself and where a device is looked for when no
// port is named: the adapters a device is plugged into, not every terminal.
// Linux: the /dev/serial/by-id/ links whose target is a terminal with a driver, except
// Bluetooth's rfcomm ports (a probe there waits for a radio link); then the running
// simulators whose link leads to a character device.
// Windows: the ports the serial drivers registered, except Bluetooth's.
// Ports held by another program are listed: only opening one tells, and the caller does that.
std::vector<TSerialPortInfo> ListAutoPorts();
std::vector<TSerialPortInfo> ListAutoPorts(const TSerialPortRoots& Roots);

}  // namespace kiv
