/*
 * Gives the process a user registry of its own by mapping HKEY_CURRENT_USER onto a private key,
 * and undoes that later. While the mapping holds, the data folder is read from and written to the
 * private key, not the user's real settings. IsolateUser therefore has to run before code that
 * looks up per-user settings.
 */
#include "UiTestPlatform.h"

#include "TempDir.h"

#include <windows.h>

#include <stdexcept>

namespace kiv::test {
namespace {

HKEY PrivateRoot = nullptr;
// Kept because RestoreUser deletes the key by its path, after the handle is closed.
std::wstring PrivateName;
const wchar_t* const ShellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

std::wstring Wide(const std::string& Utf8)
{
    // The length is passed explicitly, so no terminator is counted: the 6 bytes of "Кив" give 3
    // units.
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), text.data(), units);
    return text;
}

std::string Utf8(const std::wstring& Wide)
{
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), nullptr, 0,
                                            nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, Wide.data(), static_cast<int>(Wide.size()), text.data(), bytes, nullptr,
                          nullptr);
    return text;
}

}  // namespace

void IsolateUser(const std::filesystem::path& Private)
{
    // The process ID keeps test processes running at the same time apart.
    PrivateName = L"Software\\KivTestUser\\" + std::to_wstring(::GetCurrentProcessId());
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, PrivateName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &PrivateRoot, nullptr) != ERROR_SUCCESS ||
        ::RegOverridePredefKey(HKEY_CURRENT_USER, PrivateRoot) != ERROR_SUCCESS)
        throw std::runtime_error("HKEY_CURRENT_USER cannot be redirected to a private key");
    // Comes after the override, so the value lands in the private key.
    SetUserDataFolder(Utf8Of(Private / "data"));
}

// The mapping is lifted first, since PrivateName is a path under the real HKEY_CURRENT_USER.
// Without a private key, or when called again, it does nothing.
void RestoreUser()
{
    if (PrivateRoot == nullptr)
        return;
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegCloseKey(PrivateRoot);
    PrivateRoot = nullptr;
    ::RegDeleteTreeW(HKEY_CURRENT_USER, PrivateName.c_str());
}

std::string UserDataFolder()
{
    wchar_t data[1024] = {};
    // Offers 2046 of the 2048 bytes, leaving the last element zero.
    DWORD bytes = sizeof data - sizeof(wchar_t);
    // Variables such as %USERPROFILE% come back unexpanded; a missing or overlong value gives an
    // empty string.
    if (::RegGetValueW(HKEY_CURRENT_USER, ShellFolders, L"Local AppData", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ |
                       RRF_NOEXPAND, nullptr, data, &bytes) != ERROR_SUCCESS)
        return {};
    return Utf8(data);
}

void SetUserDataFolder(const std::string& Folder)
{
    // Stored with its terminator: 7 characters take 16 bytes.
    const std::wstring text = Wide(Folder);
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, ShellFolders, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        throw std::runtime_error("the user's shell folders cannot be set");
    ::RegSetValueExW(key, L"Local AppData", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
}

}  // namespace kiv::test
