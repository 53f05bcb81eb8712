// The Windows side of FileIOUnit.h: wide-character paths, the size bound checked on the open
// handle, ReplaceFileW for the swap. The messages read as on Linux; the reasons come from the
// system's error codes.
#include "FileIOUnit.h"

#include "FileIOFailures.h"

#include "Win32Text.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kiv {
namespace {

using fileio::ThrowRead;
using fileio::ThrowSave;

// The errno table's words for the system's codes that mean the same; the system's text for
// the rest.
std::string SystemReason(DWORD code)
{
    int error = 0;
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: error = ENOENT; break;
    case ERROR_ACCESS_DENIED: error = EACCES; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: error = ENOSPC; break;
    case ERROR_WRITE_PROTECT: error = EROFS; break;
    case ERROR_FILENAME_EXCED_RANGE: error = ENAMETOOLONG; break;
    case ERROR_DIRECTORY: error = EISDIR; break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "файл занят другой программой";
    default: return win32::SystemMessage(code);
    }
    return fileio::CommonReason(error);
}

class THandle {
public:
    explicit THandle(HANDLE h) : H_(h) {}
    ~THandle() { Close(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    HANDLE Get() const { return H_; }
    bool Valid() const { return H_ != INVALID_HANDLE_VALUE; }
    bool Close()
    {
        if (!Valid())
            return true;
        const BOOL ok = ::CloseHandle(H_);
        H_ = INVALID_HANDLE_VALUE;
        return ok != 0;
    }

private:
    HANDLE H_;
};

bool IsFolder(const std::wstring& name)
{
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// 0, or the GetLastError of the failing write.
DWORD WriteAll(HANDLE file, std::string_view data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
        DWORD n = 0;
        if (!::WriteFile(file, data.data() + done, chunk, &n, nullptr))
            return ::GetLastError();
        done += n;
    }
    return 0;
}

std::wstring TemporaryNameBeside(const std::wstring& target)
{
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path path(target);
    const std::wstring suffix = L"." + std::to_wstring(::GetCurrentProcessId()) + L"." +
                                std::to_wstring(counter.fetch_add(1)) + L".tmp";
    return (path.parent_path() / (L"." + path.filename().wstring() + suffix)).wstring();
}

// Volume and file index, which name one file whatever path leads to it.
bool Identity(const std::wstring& name, BY_HANDLE_FILE_INFORMATION& info)
{
    THandle file(::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.Valid() && ::GetFileInformationByHandle(file.Get(), &info);
}

}  // namespace

std::string FileErrorReason(int error)
{
    const char* common = fileio::CommonReason(error);
    return common ? common : std::strerror(error);
}

std::string ReadWholeFile(const std::string& fileName, std::size_t maxBytes)
{
    const std::wstring wide = win32::Widen(fileName);
    if (IsFolder(wide))
        ThrowRead(fileName, FileErrorReason(EISDIR));
    THandle file(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid())
        ThrowRead(fileName, SystemReason(::GetLastError()));
    // A console, a pipe or a device is never read as a document.
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK)
        ThrowRead(fileName, "не является обычным файлом");

    auto tooLarge = [&](std::size_t size) { fileio::ThrowTooLarge(fileName, size, maxBytes); };
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size))
        ThrowRead(fileName, SystemReason(::GetLastError()));
    if (static_cast<unsigned long long>(size.QuadPart) > maxBytes)
        tooLarge(static_cast<std::size_t>(size.QuadPart));

    // A file that grows while it is read stops at the bound too.
    std::string data;
    char chunk[64 * 1024];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.Get(), chunk, sizeof chunk, &n, nullptr))
            ThrowRead(fileName, SystemReason(::GetLastError()));
        if (n == 0)
            break;
        data.append(chunk, n);
        if (data.size() > maxBytes)
            tooLarge(data.size());
    }
    return data;
}

void SaveFile(const std::string& fileName, std::string_view data, const std::string& sourceFile)
{
    if (fileName.empty())
        ThrowSave(fileName, FileErrorReason(ENOENT));
    const std::wstring target = win32::Widen(fileName);
    if (IsFolder(target))
        ThrowSave(fileName, FileErrorReason(EISDIR));

    BY_HANDLE_FILE_INFORMATION targetInfo{};
    BY_HANDLE_FILE_INFORMATION sourceInfo{};
    if (!sourceFile.empty() && Identity(target, targetInfo) &&
        Identity(win32::Widen(sourceFile), sourceInfo) &&
        targetInfo.dwVolumeSerialNumber == sourceInfo.dwVolumeSerialNumber &&
        targetInfo.nFileIndexHigh == sourceInfo.nFileIndexHigh &&
        targetInfo.nFileIndexLow == sourceInfo.nFileIndexLow)
        ThrowSave(fileName, "это тот же файл, из которого взяты данные (" + sourceFile + ")");

    // A console or a pipe (CON, NUL, \\.\pipe\...) takes the data directly; replacing it makes
    // no sense.
    {
        THandle existing(::CreateFileW(target.c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        if (existing.Valid() && ::GetFileType(existing.Get()) != FILE_TYPE_DISK) {
            if (const DWORD error = WriteAll(existing.Get(), data))
                ThrowSave(fileName, SystemReason(error));
            return;
        }
    }

    // The data goes to a new file beside the target, reaches the disk, and takes its place in
    // one step: the old content or the new, never a mix.
    const std::wstring temporary = TemporaryNameBeside(target);
    THandle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid())
        ThrowSave(fileName, SystemReason(::GetLastError()));
    auto fail = [&](DWORD error) {
        file.Close();
        ::DeleteFileW(temporary.c_str());
        ThrowSave(fileName, SystemReason(error));
    };
    if (const DWORD error = WriteAll(file.Get(), data))
        fail(error);
    if (!::FlushFileBuffers(file.Get()))
        fail(::GetLastError());
    if (!file.Close())
        fail(::GetLastError());
    // ReplaceFileW keeps the old file's attributes and security; a new file has none to keep.
    if (::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                       nullptr, nullptr))
        return;
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
        if (::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
            return;
        error = ::GetLastError();
    }
    fail(error);
}

}  // namespace kiv
