// The report's files on Windows: the program's path from the loader, wide-character folder
// calls, the text in the ANSI code page.

#include "ErrorReportErrors.h"
#include "ReportFilesUnit.h"
#include "Win32Text.h"

#include <windows.h>

namespace kiv {
namespace {

// The first call only measures and the second converts. The length is passed explicitly, so no
// closing zero is counted or written. Empty text returns early because the system call rejects a
// length of zero.
std::string InCodePage(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int length = static_cast<int>(wide.size());
    const int bytes = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, "?", nullptr);
    std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) ::WideCharToMultiByte(CP_ACP, 0, wide.data(), length, text.data(), bytes, "?", nullptr);
    return text;
}

// The reverse of InCodePage, with the same measuring call first; a failed measurement gives an
// empty string.
std::wstring FromCodePage(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int units = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), units);
    return wide;
}

}  // namespace

const char PathSeparator = '\\';

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

std::string ProgramFilePath() {
    // The path may be longer than MAX_PATH: grow until the name fits whole.
    std::wstring path(512, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            throw EErrorCatcherException("Не удалось найти файл программы: " + win32::SystemMessage(::GetLastError()));
        // A length equal to the buffer size means the path was cut, so only a smaller one is
        // accepted.
        if (length < path.size()) {
            path.resize(length);
            return win32::Narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

// False for a path that names a file, and also when its attributes cannot be read.
bool FolderExists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(win32::Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The result is dropped, so an existing folder and a failure look the same to the caller. Only the
// last folder of the path is created, not its missing parents.
void CreateFolderQuietly(const std::string& path) { (void)::CreateDirectoryW(win32::Widen(path).c_str(), nullptr); }

// Goes through UTF-16, since Windows converts code pages only to and from it. Characters the code
// page lacks are replaced, so FromReportEncoding may not restore the original text.
std::string ToReportEncoding(std::string_view utf8) { return InCodePage(win32::Widen(utf8)); }

std::string FromReportEncoding(std::string_view bytes) { return win32::Narrow(FromCodePage(bytes)); }

}  // namespace kiv
