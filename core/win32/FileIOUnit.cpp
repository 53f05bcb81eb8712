// The Windows side of FileIOUnit.h: wide-character paths of any length, the size bound checked
// on the open handle, ReplaceFileW for the swap. A device name (COM4, nul.kfu) is refused by
// its spelling, before anything is opened; a save writes into the console and pipes only.
// The messages read as on Linux; the reasons come from the system's error codes.
#include "FileIOUnit.h"

#include "FileIOFailures.h"
#include "Win32FileTarget.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kiv {
namespace {

using fileio::SystemReason;
using fileio::ThrowRead;
using fileio::ThrowSave;
using fileio::TNameKind;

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
    const std::wstring wide = fileio::SystemPath(fileName);
    // A device is never opened: opening a serial port already changes its lines.
    if (fileio::KindOfName(wide) != TNameKind::File)
        ThrowRead(fileName, "не является обычным файлом");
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
    const std::wstring target = fileio::SystemPath(fileName);
    // A device name goes to the device in every folder: nothing is opened for it.
    const TNameKind kind = fileio::KindOfName(target);
    if (kind == TNameKind::Device)
        ThrowSave(fileName, fileio::NotADiskFileReason);
    if (IsFolder(target))
        ThrowSave(fileName, FileErrorReason(EISDIR));

    BY_HANDLE_FILE_INFORMATION targetInfo{};
    BY_HANDLE_FILE_INFORMATION sourceInfo{};
    if (!sourceFile.empty() && Identity(target, targetInfo) &&
        Identity(fileio::SystemPath(sourceFile), sourceInfo) &&
        targetInfo.dwVolumeSerialNumber == sourceInfo.dwVolumeSerialNumber &&
        targetInfo.nFileIndexHigh == sourceInfo.nFileIndexHigh &&
        targetInfo.nFileIndexLow == sourceInfo.nFileIndexLow)
        ThrowSave(fileName, "это тот же файл, из которого взяты данные (" + sourceFile + ")");

    // The console (CON) and a pipe (\\.\pipe\...) take the data directly; anything else that is
    // not a disk file is refused.
    {
        THandle existing(::CreateFileW(target.c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        if (existing.Valid()) {
            const DWORD type = ::GetFileType(existing.Get());
            if (type != FILE_TYPE_DISK) {
                if (!(type == FILE_TYPE_PIPE || (type == FILE_TYPE_CHAR && kind == TNameKind::Console)))
                    ThrowSave(fileName, fileio::NotADiskFileReason);
                if (const DWORD error = WriteAll(existing.Get(), data))
                    ThrowSave(fileName, SystemReason(error));
                return;
            }
        } else if (kind != TNameKind::File) {
            ThrowSave(fileName, kind == TNameKind::Console ? fileio::NoConsoleReason
                                                           : SystemReason(::GetLastError()));
        }
    }

    // The data goes to a new file beside the target, reaches the disk, and takes its place in
    // one step: the old content or the new, never a mix.
    const std::wstring temporary = fileio::TemporaryNameBeside(target);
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
