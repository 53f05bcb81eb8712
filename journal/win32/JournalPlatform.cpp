#include "JournalPlatform.h"

#include "FileIOUnit.h"
#include "Win32Text.h"

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <shlobj.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <vector>

namespace kiv::journal {
namespace {

std::uint64_t CreationTime(HANDLE Process)
{
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(Process, &created, &exited, &kernel, &user))
        return 0;
    // The two 32-bit halves form one count: high 2 and low 5 give 2 * 4294967296 + 5 = 8589934597.
    // Widening before the shift keeps the high half from being lost.
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::wstring WideEnvironment(const wchar_t* Name)
{
    std::wstring value;
    // The first call counts the terminator and the second does not: "abc" gives 4, then 3, so the
    // second resize drops the zero. Length 0 (unset) and 1 (empty value) both leave the result
    // empty.
    if (const DWORD length = ::GetEnvironmentVariableW(Name, nullptr, 0); length > 1) {
        value.resize(length);
        value.resize(::GetEnvironmentVariableW(Name, value.data(), length));
    }
    return value;
}

}  // namespace

std::string EnvironmentText(const char* Name) { return win32::Narrow(WideEnvironment(win32::Widen(Name).c_str())); }

std::string UserDataFolder()
{
    std::wstring base = WideEnvironment(L"LOCALAPPDATA");
    if (base.empty()) {
        // The shell allocates this string and the caller must free it, whether or not the call
        // succeeded; base takes its own copy first. CoTaskMemFree accepts null.
        PWSTR known = nullptr;
        if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)))
            base = known;
        ::CoTaskMemFree(known);
    }
    if (base.empty())
        return {};
    return win32::Narrow(base) + "\\Brennor\\KivUpdater";
}

std::string HostName()
{
    wchar_t name[256];
    DWORD size = 256;
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return {};
    // On success size leaves out the terminator, unlike the size GetUserNameW gives in LoginName.
    return win32::Narrow(std::wstring_view(name, size));
}

std::string LoginName()
{
    wchar_t name[257];
    DWORD size = 257;
    if (!::GetUserNameW(name, &size) || size == 0)
        return {};
    return win32::Narrow(std::wstring_view(name, size - 1));  // size counts the terminator
}

std::string ThisProcessToken()
{
    // Windows reuses process numbers, so the creation time tells two holders apart. It counts from
    // a fixed date, not from system start, so it also tells apart processes from before and after
    // a restart.
    return std::to_string(::GetCurrentProcessId()) + '/' +
           std::to_string(CreationTime(::GetCurrentProcess()));
}

bool ProcessRunning(const std::string& Token)
{
    const auto slash = Token.find('/');
    if (slash == std::string::npos)
        return false;
    DWORD pid = 0;
    std::uint64_t created = 0;
    // stoul and stoull throw when no number can be read or it is too large; such a token counts as
    // a process that is not running.
    try {
        pid = static_cast<DWORD>(std::stoul(Token.substr(0, slash)));
        created = std::stoull(Token.substr(slash + 1));
    } catch (const std::exception&) {
        return false;
    }
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        // Another user's process can be there without our right to look at it.
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD exitCode = 0;
    // A process object outlives its process while somebody holds a handle to it, so opening it
    // proves nothing yet. The exit code and the creation time decide.
    const bool running = ::GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE &&
                         CreationTime(process) == created;
    ::CloseHandle(process);
    return running;
}

std::string LocalTimeText(std::chrono::system_clock::time_point Time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(Time);
    std::tm fields{};
    // The Microsoft localtime_s takes the result first and returns 0 on success.
    if (::localtime_s(&fields, &seconds) != 0)
        return {};
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    return text;
}

std::string SystemErrorReason(int Code)
{
    // The file unit's words where the system's code means what an errno value means.
    switch (static_cast<DWORD>(Code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return FileErrorReason(ENOENT);
    case ERROR_ACCESS_DENIED: return FileErrorReason(EACCES);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return FileErrorReason(ENOSPC);
    case ERROR_WRITE_PROTECT: return FileErrorReason(EROFS);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "файл занят другой программой";
    default: return win32::SystemMessage(static_cast<unsigned long>(Code));
    }
}

std::string Sha256Hex(std::string_view Bytes)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return {};
    std::string text;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32];
    // Given no buffer for the hash object, CNG allocates one itself, and BCryptDestroyHash
    // releases it.
    if (BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
        // BCryptHashData takes at most 4 GiB a call; a firmware file is far below.
        const bool hashed =
            BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(Bytes.data())),
                                            static_cast<ULONG>(Bytes.size()), 0)) &&
            BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0));
        ::BCryptDestroyHash(hash);
        // Unless both hash steps succeeded, digest holds no result, and text stays empty to report
        // the failure.
        if (hashed) {
            static const char digits[] = "0123456789abcdef";
            for (unsigned char byte : digest) {
                text += digits[byte >> 4];
                text += digits[byte & 15];
            }
        }
    }
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    return text;
}

std::string DefaultPasswordFile()
{
    // Where the client library looks: the roaming application data, as the system knows it.
    PWSTR known = nullptr;
    std::wstring base;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known)))
        base = known;
    ::CoTaskMemFree(known);
    return base.empty() ? std::string() : win32::Narrow(base) + "\\postgresql\\pgpass.conf";
}

std::string DefaultPasswordFileShown() { return "%APPDATA%\\postgresql\\pgpass.conf"; }

// The Windows client reads the file whatever its permissions.
bool PasswordFileOpenToOthers(const std::string&) { return false; }

bool WaitSocket(int Socket, bool Read, bool Write, int Milliseconds)
{
    // select, not WSAPoll: WSAPoll does not report a connection that was refused.
    const auto socket = static_cast<SOCKET>(Socket);
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (Read)
        FD_SET(socket, &readable);
    if (Write)
        FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval wait{Milliseconds / 1000, (Milliseconds % 1000) * 1000};
    // An error ends the wait too: the client library's next call says what it was.
    return ::select(0, &readable, &writable, &failed, &wait) != 0;
}

}  // namespace kiv::journal
