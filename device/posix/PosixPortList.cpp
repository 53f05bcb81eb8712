#include "SerialPortListUnit.h"

#include "SimulatorPorts.h"
#include "Trace.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include <sys/stat.h>

namespace kiv {
namespace {

namespace fs = std::filesystem;

std::string FirstLine(const fs::path& File)
{
    std::ifstream in(File);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

// What the technician is told a port is, in Russian: a USB adapter (with the manufacturer
// and product strings it keeps a few levels above the tty's device), or a port of the
// computer itself. A board UART has no such strings, and its driver's name (serial8250,
// serial, pl011) says nothing to a technician.
std::string DescriptionOf(const fs::path& TtyClassEntry)
{
    std::error_code ec;
    const fs::path start = fs::canonical(TtyClassEntry / "device", ec);
    if (ec) return {};
    fs::path device = start;
    for (int level = 0; level < 4 && device.has_parent_path(); ++level, device = device.parent_path()) {
        const std::string product = FirstLine(device / "product");
        if (product.empty()) continue;
        const std::string maker = FirstLine(device / "manufacturer");
        return "USB-адаптер " + (maker.empty() || product.rfind(maker, 0) == 0 ? product : maker + " " + product);
    }
    if (start.string().find("/usb") != std::string::npos) return "USB-адаптер";
    return "порт компьютера";
}

// serial8250 registers a fixed number of ttyS entries whether or not a UART answers there;
// serial_core marks the empty ones as type 0 (unknown port).
bool IsAbsentUart(const fs::path& TtyClassEntry)
{
    std::error_code ec;
    if (!fs::exists(TtyClassEntry / "type", ec)) return false;
    return FirstLine(TtyClassEntry / "type") == "0";
}

// Bluetooth's serial ports: opening or pinging one waits for a radio link that may never come.
bool IsBluetoothTty(const std::string& Name) { return Name.rfind("rfcomm", 0) == 0; }

std::string SimulatorFolderOf(const TSerialPortRoots& Roots)
{
    return Roots.SimulatorFolder.empty() ? SimulatorPortFolder() : Roots.SimulatorFolder;
}

// A by-id link that leads somewhere: the port under its stable name, described by the
// terminal it leads to and the adapter.
struct TByIdPort {
    TSerialPortInfo Info;
    std::string Tty;  // the terminal's name, ttyUSB0
};

std::vector<TByIdPort> ByIdPorts(const TSerialPortRoots& Roots)
{
    const fs::path dev(Roots.Dev);
    std::vector<fs::path> links;
    std::error_code ec;
    for (fs::directory_iterator it(dev / "serial" / "by-id", ec), end; !ec && it != end; it.increment(ec))
        links.push_back(it->path());
    std::sort(links.begin(), links.end());
    std::vector<TByIdPort> ports;
    for (const fs::path& link : links) {
        std::error_code linkError;
        const fs::path target = fs::canonical(link, linkError);
        if (linkError) continue;  // a link left behind by an adapter that is gone
        const std::string tty = target.filename().string();
        const std::string adapter = DescriptionOf(fs::path(Roots.SysClassTty) / tty);
        ports.push_back({{link.string(), adapter.empty() ? (dev / tty).string()
                                                         : (dev / tty).string() + ", " + adapter},
                         tty});
    }
    return ports;
}

}  // namespace

std::vector<TSerialPortInfo> ListSerialPorts() { return ListSerialPorts(TSerialPortRoots{}); }

std::vector<TSerialPortInfo> ListAutoPorts() { return ListAutoPorts(TSerialPortRoots{}); }

std::vector<TSerialPortInfo> ListAutoPorts(const TSerialPortRoots& Roots)
{
    std::vector<TSerialPortInfo> ports;
    for (TByIdPort& port : ByIdPorts(Roots)) {
        std::error_code ec;
        // A terminal with a driver behind it; anything else the link may lead to is no port.
        if (IsBluetoothTty(port.Tty) || !fs::exists(fs::path(Roots.SysClassTty) / port.Tty / "device", ec))
            continue;
        ports.push_back(std::move(port.Info));
    }
    for (const std::string& link : ListSimulatorPorts(SimulatorFolderOf(Roots))) {
        struct stat st {};
        if (::stat(link.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
        std::error_code linkError;
        const fs::path target = fs::read_symlink(link, linkError);
        ports.push_back({link, "имитатор прибора" + (linkError ? std::string() : ", " + target.string())});
    }
    return ports;
}

std::vector<TSerialPortInfo> ListSerialPorts(const TSerialPortRoots& Roots)
{
    std::vector<TSerialPortInfo> ports;
    std::set<std::string> listed;  // terminal names already shown through a by-id link
    const fs::path dev(Roots.Dev);
    const fs::path sys(Roots.SysClassTty);

    for (TByIdPort& port : ByIdPorts(Roots)) {
        listed.insert(port.Tty);
        ports.push_back(std::move(port.Info));
    }

    std::error_code ec;
    std::vector<std::string> ttys;
    for (fs::directory_iterator it(sys, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        if (!fs::exists(it->path() / "device", entryError) || IsAbsentUart(it->path())) continue;
        ttys.push_back(it->path().filename().string());
    }
    if (ec) Trace("Список портов: " + sys.string() + ": " + ec.message());
    std::sort(ttys.begin(), ttys.end());
    for (const std::string& tty : ttys)
        if (!listed.count(tty)) ports.push_back({(dev / tty).string(), DescriptionOf(sys / tty)});

    for (const std::string& link : ListSimulatorPorts(SimulatorFolderOf(Roots))) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(link, linkError);
        ports.push_back({link, "имитатор прибора" + (linkError ? std::string() : ", " + target.string())});
    }
    return ports;
}

}  // namespace kiv
