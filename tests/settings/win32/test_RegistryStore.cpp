// The Qt store on Windows: the values are the string values "COM", "ComputerWithMonitor"
// and "FirmwareFolder" of HKEY_CURRENT_USER\Software\Brennor\KivUpdater, checked with the
// registry's own calls.
// HKEY_CURRENT_USER is redirected to a private key for the whole run (RegOverridePredefKey),
// so the user's own settings are never read or touched.
#include "QtSettingsStore.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

using namespace kiv;

namespace {

const wchar_t* const StoreKey = L"Software\\Brennor\\KivUpdater";

// What the registry holds for one value. Exists stays false when either the key or the value is
// missing, which keeps a missing value apart from an empty one.
struct TRegistryValue {
    bool Exists = false;
    DWORD Type = 0;
    std::wstring Text;
};

TRegistryValue ReadValue(const wchar_t* Name)
{
    TRegistryValue value;
    wchar_t data[512] = {};
    // One character is held back, so data ends in a zero even when full: 1022 of the 1024 bytes
    // are offered. A longer value makes the query fail and is reported as not existing.
    DWORD bytes = sizeof data - sizeof(wchar_t);
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, StoreKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return value;
    value.Exists = ::RegQueryValueExW(key, Name, nullptr, &value.Type, reinterpret_cast<BYTE*>(data), &bytes) ==
                   ERROR_SUCCESS;
    ::RegCloseKey(key);
    // The size returned counts the terminating zero if one was stored, and a single one is cut
    // off. "COM5" with its zero is 10 bytes, 5 characters, of which 4 are kept; an empty string is
    // 2 bytes and gives no characters.
    if (value.Exists)
        value.Text.assign(data, bytes / sizeof(wchar_t) - (bytes >= sizeof(wchar_t) && data[bytes / sizeof(wchar_t) - 1] == 0));
    return value;
}

// Plays another program writing to the key, without going through the store. The size passed
// includes the terminating zero: "COM12" takes (5 + 1) * 2 = 12 bytes.
void WriteValue(const wchar_t* Name, DWORD Type, const std::wstring& Text)
{
    HKEY key = nullptr;
    // Creates the key with any missing parents or opens the one that exists. A failed ASSERT
    // leaves only this helper; the calling test goes on, marked as failed.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, StoreKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(key, Name, 0, Type, reinterpret_cast<const BYTE*>(Text.c_str()),
                     static_cast<DWORD>((Text.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
}

class RegistryStore : public ::testing::Test {
protected:
    // Each test starts without the key. The deletion relies on main having redirected
    // HKEY_CURRENT_USER; without that it would remove the user's own settings. An absent key is no
    // error here.
    void SetUp() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Brennor"); }
    TQtUserValueStore Store;
};

TEST_F(RegistryStore, FirstSaveCreatesTheKeyWithTwoStringValues)
{
    EXPECT_FALSE(Store.Open(false));
    EXPECT_FALSE(ReadValue(L"COM").Exists);

    ASSERT_TRUE(Store.Open(true));
    Store.WriteString("COM", "COM5");
    Store.WriteString("ComputerWithMonitor", "");
    Store.Close();

    // Read after Close through the registry's own calls, so a mistake shared by the store's
    // writing and reading cannot hide.
    const TRegistryValue com = ReadValue(L"COM");
    ASSERT_TRUE(com.Exists);
    EXPECT_EQ(com.Type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(com.Text, L"COM5");
    // An empty text is an empty string value, not a missing one.
    const TRegistryValue monitor = ReadValue(L"ComputerWithMonitor");
    ASSERT_TRUE(monitor.Exists);
    EXPECT_EQ(monitor.Type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(monitor.Text, L"");

    ASSERT_TRUE(Store.Open(false));
    EXPECT_EQ(Store.ReadString("COM"), "COM5");
    Store.Close();
}

TEST_F(RegistryStore, ValuesWrittenByOthersAreReadAsStored)
{
    WriteValue(L"COM", REG_SZ, L"COM12");
    // Expandable strings are read as they are stored, without expansion.
    WriteValue(L"ComputerWithMonitor", REG_EXPAND_SZ, L"%COMPUTERNAME%\\Пульт");
    ASSERT_TRUE(Store.Open(false));
    EXPECT_EQ(Store.ReadString("COM"), "COM12");
    EXPECT_EQ(Store.ReadString("ComputerWithMonitor"), "%COMPUTERNAME%\\Пульт");
    Store.Close();

    // Cyrillic written by the store reaches the registry as the same characters.
    ASSERT_TRUE(Store.Open(true));
    Store.WriteString("ComputerWithMonitor", "Пульт охраны");
    Store.Close();
    // Narrow text went in and wide text is compared, so this covers the store's conversion of
    // characters.
    EXPECT_EQ(ReadValue(L"ComputerWithMonitor").Text, L"Пульт охраны");
}

TEST_F(RegistryStore, KeyWithoutThePortIsOpenAndGivesAnEmptyPort)
{
    WriteValue(L"ComputerWithMonitor", REG_SZ, L"ARM-1");
    // The key exists because another value is in it, so opening without the right to create
    // succeeds even though COM is missing.
    ASSERT_TRUE(Store.Open(false));
    EXPECT_FALSE(Store.ValueExists("COM"));
    EXPECT_EQ(Store.ReadString("COM"), "");
    EXPECT_EQ(Store.ReadString("ComputerWithMonitor"), "ARM-1");
    Store.Close();
}

TEST_F(RegistryStore, FirmwareFolderIsAStringValueBesideThePort)
{
    pugi::xml_document document;
    std::istringstream stream{std::string(DefaultSettingsDocument())};
    // Separate from the fixture's Store, since the settings object takes a shared pointer.
    auto store = std::make_shared<TQtUserValueStore>();
    TUpdaterSettings settings("C:\\nonexistent\\settings.xml", document, &stream, store,
                              std::make_shared<TFixedPortLister>(std::vector<std::string>{"COM3"}));
    // SetUp removed the key, so this is a first run: the port becomes COM3, the only one listed,
    // and Save stores it below.
    settings.Load();
    settings.SetFirmwareFolder("D:\\Прошивки\\Кив-9");
    settings.Save();

    EXPECT_EQ(ReadValue(L"COM").Text, L"COM3");
    const TRegistryValue folder = ReadValue(L"FirmwareFolder");
    ASSERT_TRUE(folder.Exists);
    EXPECT_EQ(folder.Type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(folder.Text, L"D:\\Прошивки\\Кив-9");
}

}  // namespace

int main(int argc, char** argv)
{
    // A private key stands in for HKEY_CURRENT_USER from here to the end.
    HKEY privateRoot = nullptr;
    // The process id gives runs at the same time separate roots.
    const std::wstring privateName = L"Software\\KivTestRegistryStore\\" + std::to_wstring(::GetCurrentProcessId());
    // The redirection is tried only once the private key is open, and both steps come before any
    // test can touch the registry.
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, privateName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &privateRoot, nullptr) != ERROR_SUCCESS ||
        ::RegOverridePredefKey(HKEY_CURRENT_USER, privateRoot) != ERROR_SUCCESS) {
        std::fprintf(stderr, "test_registry_store: HKEY_CURRENT_USER cannot be redirected\n");
        // No test runs without the redirection, because the tests delete and write under
        // HKEY_CURRENT_USER.
        return 1;
    }
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The result is held while the clean-up runs. The redirection has to be lifted first: the
    // private key's path is relative to the real HKEY_CURRENT_USER and would otherwise be looked
    // up inside the private key itself. The last call removes the parent only if no other run
    // still has a key under it.
    const int result = RUN_ALL_TESTS();
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegCloseKey(privateRoot);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, privateName.c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\KivTestRegistryStore");
    return result;
}
