// The Windows side of OutputCheckUnit.h: wide-character paths and the system's own answer.
#include "OutputCheckUnit.h"

#include "FileIOUnit.h"
#include "Win32Text.h"

#include <windows.h>

#include <filesystem>

namespace kiv {
namespace {

[[noreturn]] void Refuse(const std::string& FileName, const std::string& Reason)
{
    throw EFileIOError("Не удалось сохранить файл " + FileName + ": " + Reason);
}

std::string AccessReason(DWORD Error, const std::string& What)
{
    switch (Error) {
    case ERROR_ACCESS_DENIED: return "нет права записи в " + What;
    case ERROR_WRITE_PROTECT: return What + " на диске только для чтения";
    default: return What + ": " + win32::SystemMessage(Error);
    }
}

}  // namespace

void CheckOutputWritable(const std::string& FileName)
{
    const std::wstring wide = win32::Widen(FileName);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            Refuse(FileName, "это папка");
        // Opening for writing without changing anything asks the system itself.
        const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            Refuse(FileName, AccessReason(::GetLastError(), "файл"));
        ::CloseHandle(file);
    } else {
        const DWORD error = ::GetLastError();
        if (error == ERROR_PATH_NOT_FOUND)
            Refuse(FileName, "папка не существует или в пути есть файл вместо папки");
        if (error != ERROR_FILE_NOT_FOUND)
            Refuse(FileName, win32::SystemMessage(error));
    }

    // The file is replaced through a new file beside it: its folder must take one.
    std::filesystem::path folder = std::filesystem::path(wide).parent_path();
    if (folder.empty())
        folder = L".";
    const DWORD folderAttributes = ::GetFileAttributesW(folder.c_str());
    const std::string folderName = win32::Narrow(folder.wstring());
    if (folderAttributes == INVALID_FILE_ATTRIBUTES)
        Refuse(FileName, "папка " + folderName + " не существует");
    if (!(folderAttributes & FILE_ATTRIBUTE_DIRECTORY))
        Refuse(FileName, folderName + " не папка");
    wchar_t probe[MAX_PATH + 1] = {};
    if (::GetTempFileNameW(folder.c_str(), L"kiv", 0, probe) == 0)
        Refuse(FileName, AccessReason(::GetLastError(), "папку " + folderName));
    ::DeleteFileW(probe);
}

}  // namespace kiv
