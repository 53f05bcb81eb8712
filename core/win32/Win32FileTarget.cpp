#include "Win32FileTarget.h"

#include "FileIOFailures.h"
#include "Win32Text.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cwctype>
#include <filesystem>

namespace kiv::fileio {
namespace {

bool StartsWithNoCase(const std::wstring& Text, std::size_t At, const wchar_t* Prefix)
{
    for (std::size_t i = 0; Prefix[i] != L'\0'; ++i) {
        if (At + i >= Text.size() || ::towupper(Text[At + i]) != ::towupper(Prefix[i]))
            return false;
    }
    return true;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// "\\.\" or "\\?\" (either slash).
bool HasDevicePrefix(const std::wstring& Path)
{
    return Path.size() >= 4 && IsSeparator(Path[0]) && IsSeparator(Path[1]) &&
           (Path[2] == L'.' || Path[2] == L'?') && IsSeparator(Path[3]);
}

// The DOS device names, which the system resolves in every folder and with any extension.
TNameKind KindOfLastPart(const std::wstring& Path)
{
    std::size_t start = Path.find_last_of(L"\\/");
    start = start == std::wstring::npos ? 0 : start + 1;
    // "C:com4" is com4 in drive C's current folder.
    if (start == 0 && Path.size() >= 2 && IsDriveLetter(Path[0]) && Path[1] == L':')
        start = 2;
    std::wstring base = Path.substr(start, Path.find_first_of(L".:", start) - start);
    while (!base.empty() && base.back() == L' ')
        base.pop_back();
    for (wchar_t& c : base)
        c = static_cast<wchar_t>(::towupper(c));
    if (base == L"CON" || base == L"CONIN$" || base == L"CONOUT$")
        return TNameKind::Console;
    if (base == L"PRN" || base == L"AUX" || base == L"NUL")
        return TNameKind::Device;
    if (base.size() == 4 && (base.rfind(L"COM", 0) == 0 || base.rfind(L"LPT", 0) == 0)) {
        const wchar_t digit = base[3];
        if ((digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
            digit == L'\u00B3')
            return TNameKind::Device;
    }
    return TNameKind::File;
}

}  // namespace

TNameKind KindOfName(const std::wstring& Path)
{
    if (HasDevicePrefix(Path)) {
        if (StartsWithNoCase(Path, 4, L"pipe\\") || StartsWithNoCase(Path, 4, L"pipe/"))
            return TNameKind::Pipe;
        const bool drivePath = Path.size() >= 7 && IsDriveLetter(Path[4]) && Path[5] == L':' &&
                               IsSeparator(Path[6]);
        // Anything else in the device namespace (\\.\COM12, \\.\C:, \\?\GLOBALROOT\...) is a
        // device; a drive path or a share is a file name in its long form.
        if (!drivePath && !StartsWithNoCase(Path, 4, L"UNC\\"))
            return TNameKind::Device;
    }
    return KindOfLastPart(Path);
}

std::wstring SystemPath(const std::string& Utf8Path)
{
    const std::wstring wide = win32::Widen(Utf8Path);
    if (wide.empty() || HasDevicePrefix(wide) || KindOfName(wide) != TNameKind::File)
        return wide;
    // Asked twice: once for the length, once for the text. The folder may change between
    // the calls, so a second answer that does not fit is taken as "leave it".
    const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return wide;
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return wide;
    full.resize(length);
    // The classic calls take a folder of up to MAX_PATH - 12 characters (room for an 8.3
    // name); beyond it only the \\?\ form reaches the file.
    if (full.size() < MAX_PATH - 12)
        return wide;
    if (full.size() >= 2 && IsSeparator(full[0]) && IsSeparator(full[1]))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring TemporaryNameBeside(const std::wstring& Target)
{
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path path(Target);
    const std::wstring suffix = L"." + std::to_wstring(::GetCurrentProcessId()) + L"." +
                                std::to_wstring(counter.fetch_add(1)) + L".tmp";
    return (path.parent_path() / (L"." + path.filename().wstring() + suffix)).wstring();
}

std::string SystemReason(unsigned long Code)
{
    int error = 0;
    switch (Code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: error = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD: error = EACCES; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: error = ENOSPC; break;
    case ERROR_WRITE_PROTECT: error = EROFS; break;
    case ERROR_FILENAME_EXCED_RANGE: error = ENAMETOOLONG; break;
    case ERROR_DIRECTORY: error = EISDIR; break;
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE: error = EIO; break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    // ReplaceFileW cannot take the old file away while another program has it open.
    case ERROR_UNABLE_TO_REMOVE_REPLACED: return "файл занят другой программой";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return "недопустимое имя файла";
    case ERROR_NOT_READY: return "устройство не готово";
    default: return win32::SystemMessage(Code);
    }
    return CommonReason(error);
}

}  // namespace kiv::fileio
