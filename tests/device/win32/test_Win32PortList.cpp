// The Windows port list: the ports the drivers registered, each described by its adapter's
// name from the device manager where it has one. The test registers a port and a device of
// its own in the ports class (as a USB adapter's driver would) and removes both afterwards;
// it changes the system's device list and is meant for the throw-away Wine prefix of
// scripts/test-windows (it needs the right to add devices).
#include "SerialPortListUnit.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <string>

using namespace kiv;

namespace {

const wchar_t* const SerialComm = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

void SetString(HKEY Key, const wchar_t* Name, const std::wstring& Text)
{
    ::RegSetValueExW(Key, Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Text.c_str()),
                     static_cast<DWORD>((Text.size() + 1) * sizeof(wchar_t)));
}

// A port as a serial driver registers it, and optionally a device in the ports class that
// names it, as the device manager shows an adapter.
class TRegisteredPort {
public:
    TRegisteredPort(const std::wstring& DriverDevice, const std::wstring& Port, const std::wstring& FriendlyName)
        : DriverDevice_(DriverDevice)
    {
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, SerialComm, 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr,
                              &key, nullptr) != ERROR_SUCCESS) {
            ADD_FAILURE() << "SERIALCOMM cannot be written";
            return;
        }
        SetString(key, DriverDevice.c_str(), Port);
        ::RegCloseKey(key);
        if (FriendlyName.empty())
            return;

        Devices_ = ::SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
        Device_.cbSize = sizeof Device_;
        if (Devices_ == INVALID_HANDLE_VALUE ||
            !::SetupDiCreateDeviceInfoW(Devices_, L"Ports", &GUID_DEVCLASS_PORTS, nullptr, nullptr,
                                        DICD_GENERATE_ID, &Device_) ||
            !::SetupDiRegisterDeviceInfo(Devices_, &Device_, 0, nullptr, nullptr, nullptr)) {
            ADD_FAILURE() << "no device could be added: " << ::GetLastError();
            return;
        }
        Registered_ = true;
        ::SetupDiSetDeviceRegistryPropertyW(Devices_, &Device_, SPDRP_FRIENDLYNAME,
                                            reinterpret_cast<const BYTE*>(FriendlyName.c_str()),
                                            static_cast<DWORD>((FriendlyName.size() + 1) * sizeof(wchar_t)));
        const HKEY deviceKey = ::SetupDiCreateDevRegKeyW(Devices_, &Device_, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr,
                                                         nullptr);
        if (deviceKey == INVALID_HANDLE_VALUE) {
            ADD_FAILURE() << "the device's key cannot be made: " << ::GetLastError();
            return;
        }
        SetString(deviceKey, L"PortName", Port);
        ::RegCloseKey(deviceKey);
    }
    ~TRegisteredPort()
    {
        if (Registered_)
            ::SetupDiRemoveDevice(Devices_, &Device_);
        if (Devices_ != INVALID_HANDLE_VALUE)
            ::SetupDiDestroyDeviceInfoList(Devices_);
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, SerialComm, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            ::RegDeleteValueW(key, DriverDevice_.c_str());
            ::RegCloseKey(key);
        }
    }

private:
    std::wstring DriverDevice_;
    HDEVINFO Devices_ = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA Device_{};
    bool Registered_ = false;
};

std::string DescriptionOf(const std::vector<TSerialPortInfo>& Ports, const std::string& Name)
{
    const auto found = std::find_if(Ports.begin(), Ports.end(), [&](const TSerialPortInfo& p) { return p.Name == Name; });
    return found == Ports.end() ? "(not listed)" : found->Description;
}

TEST(Win32PortList, AdapterNameWhereTheDeviceManagerHasOneElseTheDriversDevice)
{
    const TRegisteredPort adapter(L"\\Device\\KivTestSerial0", L"COM47", L"USB-SERIAL CH340 (COM47)");
    const TRegisteredPort plain(L"\\Device\\KivTestSerial1", L"COM48", L"");
    const std::vector<TSerialPortInfo> ports = ListSerialPorts();
    EXPECT_EQ(DescriptionOf(ports, "COM47"), "USB-SERIAL CH340 (COM47)");
    EXPECT_EQ(DescriptionOf(ports, "COM48"), "\\Device\\KivTestSerial1");
}

}  // namespace
