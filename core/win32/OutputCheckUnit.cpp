// The Windows side of OutputCheckUnit.h: wide-character paths of any length and the system's
// own answer. A device name is refused by its spelling, so the check never opens a port.
#include "OutputCheckUnit.h"

#include "FileIOUnit.h"
#include "Win32FileTarget.h"
#include "Win32Text.h"

#include <windows.h>

#include <filesystem>

namespace kiv {
namespace {

using fileio::TNameKind;

[[noreturn]] void Refuse(const std::string& FileName, const std::string& Reason)
{
    throw EFileIOError("Не удалось сохранить файл " + FileName + ": " + Reason);
}

std::string AccessReason(DWORD Error, const std::string& What)
{
    switch (Error) {
    case ERROR_ACCESS_DENIED: return "нет права записи в " + What;
    case ERROR_WRITE_PROTECT: return What + " на диске только для чтения";
    default: return fileio::SystemReason(Error);
    }
}

// Whether the folder takes a new file: one is made there and goes again when it is closed.
DWORD TryNewFileIn(const std::filesystem::path& Folder)
{
    const std::wstring probe = fileio::TemporaryNameBeside((Folder / L"kiv").wstring());
    const HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                      nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ::GetLastError();
    ::CloseHandle(file);
    return 0;
}

}  // namespace

void CheckOutputWritable(const std::string& FileName)
{
    const std::wstring wide = fileio::SystemPath(FileName);
    const TNameKind kind = fileio::KindOfName(wide);
    if (kind == TNameKind::Device)
        Refuse(FileName, fileio::NotADiskFileReason);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES || kind != TNameKind::File) {
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            Refuse(FileName, "это папка");
        // The save replaces the file, which the system refuses for a read-only one whoever
        // runs the program.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
            kind == TNameKind::File)
            Refuse(FileName, "файл только для чтения");
        // Opening for writing without changing anything asks the system itself.
        const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            Refuse(FileName, kind == TNameKind::Console ? fileio::NoConsoleReason
                                                        : AccessReason(::GetLastError(), "файл"));
        const DWORD type = ::GetFileType(file);
        ::CloseHandle(file);
        if (type == FILE_TYPE_PIPE || (type == FILE_TYPE_CHAR && kind == TNameKind::Console))
            return;
        if (type != FILE_TYPE_DISK)
            Refuse(FileName, fileio::NotADiskFileReason);
    } else {
        const DWORD error = ::GetLastError();
        if (error == ERROR_PATH_NOT_FOUND)
            Refuse(FileName, "папка не существует или в пути есть файл вместо папки");
        if (error != ERROR_FILE_NOT_FOUND)
            Refuse(FileName, fileio::SystemReason(error));
    }

    // The file is replaced through a new file beside it: its folder must take one. The
    // messages name the folder as the user wrote it, not in its long form.
    std::filesystem::path folder = std::filesystem::path(wide).parent_path();
    std::filesystem::path shown = std::filesystem::path(win32::Widen(FileName)).parent_path();
    if (folder.empty())
        folder = shown = L".";
    const DWORD folderAttributes = ::GetFileAttributesW(folder.c_str());
    const std::string folderName = win32::Narrow(shown.wstring());
    if (folderAttributes == INVALID_FILE_ATTRIBUTES)
        Refuse(FileName, "папка " + folderName + " не существует");
    if (!(folderAttributes & FILE_ATTRIBUTE_DIRECTORY))
        Refuse(FileName, folderName + " не папка");
    if (const DWORD error = TryNewFileIn(folder))
        Refuse(FileName, AccessReason(error, "папку " + folderName));
}

}  // namespace kiv
