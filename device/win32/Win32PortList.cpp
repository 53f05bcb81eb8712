#include "SerialPortListUnit.h"

#include "Trace.h"
#include "Win32Text.h"

#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <map>

namespace kiv {
namespace {

// COM ports sort by number (COM2 before COM10); other names after them, by name.
struct TPortOrder {
    static unsigned long Number(const std::string& Name)
    {
        if (Name.size() < 4 || Name.compare(0, 3, "COM") != 0) return ~0ul;
        unsigned long n = 0;
        for (std::size_t i = 3; i < Name.size(); ++i) {
            if (Name[i] < '0' || Name[i] > '9') return ~0ul;
            n = n * 10 + static_cast<unsigned long>(Name[i] - '0');
        }
        return n;
    }
    bool operator()(const std::string& A, const std::string& B) const
    {
        const auto a = Number(A), b = Number(B);
        return a != b ? a < b : A < B;
    }
};

using TPortMap = std::map<std::string, std::string, TPortOrder>;

std::string RegistryText(HKEY Key, const wchar_t* Name)
{
    wchar_t data[256] = {};
    DWORD bytes = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    if (::RegQueryValueExW(Key, Name, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    std::size_t length = bytes / sizeof(wchar_t);
    while (length > 0 && data[length - 1] == L'\0') --length;
    return win32::Narrow(std::wstring_view(data, length));
}

std::string DeviceText(HDEVINFO Devices, SP_DEVINFO_DATA& Device, DWORD Property)
{
    wchar_t data[256] = {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(Devices, &Device, Property, &type, reinterpret_cast<BYTE*>(data),
                                             sizeof data - sizeof(wchar_t), nullptr) ||
        type != REG_SZ)
        return {};
    return win32::Narrow(data);
}

// What the device manager calls the adapter behind each port ("USB-SERIAL CH340 (COM5)"),
// by the port name its device keeps: the present devices of the ports and modems classes.
std::map<std::string, std::string> AdapterNames()
{
    std::map<std::string, std::string> names;
    for (const GUID* deviceClass : {&GUID_DEVCLASS_PORTS, &GUID_DEVCLASS_MODEM}) {
        const HDEVINFO devices = ::SetupDiGetClassDevsW(deviceClass, nullptr, nullptr, DIGCF_PRESENT);
        if (devices == INVALID_HANDLE_VALUE)
            continue;
        for (DWORD index = 0;; ++index) {
            SP_DEVINFO_DATA device{};
            device.cbSize = sizeof device;
            if (!::SetupDiEnumDeviceInfo(devices, index, &device))
                break;
            const HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
            if (key == INVALID_HANDLE_VALUE)
                continue;
            const std::string port = RegistryText(key, L"PortName");
            ::RegCloseKey(key);
            if (port.empty())
                continue;
            std::string name = DeviceText(devices, device, SPDRP_FRIENDLYNAME);
            if (name.empty())
                name = DeviceText(devices, device, SPDRP_DEVICEDESC);
            if (!name.empty())
                names[port] = name;
        }
        ::SetupDiDestroyDeviceInfoList(devices);
    }
    return names;
}

// The serial drivers' registrations: value name \Device\Serial0 (the driver's device),
// data COM1 (the name programs open). Described by the adapter's name where the device
// manager has one, by the driver's device otherwise.
void AddRegisteredPorts(TPortMap& Ports)
{
    HKEY key = nullptr;
    const LSTATUS opened = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                                           KEY_QUERY_VALUE, &key);
    if (opened != ERROR_SUCCESS) {
        // No serial driver at all leaves the key out.
        if (opened != ERROR_FILE_NOT_FOUND)
            Trace("Список портов: SERIALCOMM: " + win32::SystemMessage(static_cast<unsigned long>(opened)));
        return;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        wchar_t data[256];
        DWORD nameLength = 256;
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LSTATUS rc = ::RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                           reinterpret_cast<BYTE*>(data), &dataBytes);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
        std::size_t length = dataBytes / sizeof(wchar_t);
        while (length > 0 && data[length - 1] == L'\0') --length;
        const std::string port = win32::Narrow(std::wstring_view(data, length));
        if (!port.empty()) Ports[port] = win32::Narrow(std::wstring_view(name, nameLength));
    }
    ::RegCloseKey(key);
    for (const auto& [port, adapter] : AdapterNames()) {
        const auto registered = Ports.find(port);
        if (registered != Ports.end())
            registered->second = adapter;
    }
}

// The DOS device names COM1 to COM256 the registry did not list (ports of some virtual
// drivers, Wine's dosdevices links), described by what they point at. Asked one by one:
// the full list of DOS devices leaves out the ones Wine maps from its prefix.
void AddDosDevicePorts(TPortMap& Ports)
{
    for (unsigned n = 1; n <= 256; ++n) {
        const std::string name = "COM" + std::to_string(n);
        if (Ports.count(name)) continue;
        wchar_t target[1024] = {};
        if (::QueryDosDeviceW(win32::Widen(name).c_str(), target, 1024) == 0) continue;
        Ports[name] = win32::Narrow(target);
    }
}

}  // namespace

std::vector<TSerialPortInfo> ListSerialPorts()
{
    TPortMap ports;
    AddRegisteredPorts(ports);
    AddDosDevicePorts(ports);
    std::vector<TSerialPortInfo> list;
    for (auto& [name, description] : ports) list.push_back({name, description});
    return list;
}

// The roots describe a Linux tree; Windows has one registry.
std::vector<TSerialPortInfo> ListSerialPorts(const TSerialPortRoots&) { return ListSerialPorts(); }

std::vector<TSerialPortInfo> ListAutoPorts()
{
    std::vector<TSerialPortInfo> ports = ListSerialPorts();
    // Bluetooth's serial ports (the BthModem driver) wait for a radio link when opened.
    std::erase_if(ports, [](const TSerialPortInfo& Port) {
        return Port.Description.find("BthModem") != std::string::npos;
    });
    return ports;
}

std::vector<TSerialPortInfo> ListAutoPorts(const TSerialPortRoots&) { return ListAutoPorts(); }

}  // namespace kiv
