#include "SerialPortListUnit.h"

#include "SimulatorPorts.h"
#include "Trace.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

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

}  // namespace

std::vector<TSerialPortInfo> ListSerialPorts() { return ListSerialPorts(TSerialPortRoots{}); }

std::vector<TSerialPortInfo> ListSerialPorts(const TSerialPortRoots& Roots)
{
    std::vector<TSerialPortInfo> ports;
    std::set<std::string> listed;  // terminal names already shown through a by-id link
    const fs::path dev(Roots.Dev);
    const fs::path sys(Roots.SysClassTty);

    std::vector<fs::path> links;
    std::error_code ec;
    for (fs::directory_iterator it(dev / "serial" / "by-id", ec), end; !ec && it != end; it.increment(ec))
        links.push_back(it->path());
    std::sort(links.begin(), links.end());
    for (const fs::path& link : links) {
        std::error_code linkError;
        const fs::path target = fs::canonical(link, linkError);
        if (linkError) continue;  // a link left behind by an adapter that is gone
        const std::string tty = target.filename().string();
        listed.insert(tty);
        const std::string adapter = DescriptionOf(sys / tty);
        ports.push_back({link.string(), adapter.empty() ? (dev / tty).string()
                                                        : (dev / tty).string() + ", " + adapter});
    }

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

    const std::string simulators =
        Roots.SimulatorFolder.empty() ? SimulatorPortFolder() : Roots.SimulatorFolder;
    for (const std::string& link : ListSimulatorPorts(simulators)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(link, linkError);
        ports.push_back({link, "имитатор прибора" + (linkError ? std::string() : ", " + target.string())});
    }
    return ports;
}

}  // namespace kiv
