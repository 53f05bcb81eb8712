#include "ReportFilesUnit.h"

#include "ErrorReportErrors.h"
#include "FileIOUnit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace kiv {
namespace {

[[noreturn]] void RaiseFileError(const std::string& what, const std::string& fileName, int error) {
    throw EErrorCatcherException(what + " " + fileName + ": " + FileErrorReason(error));
}

}  // namespace

std::string ProgramFilePath() {
    std::string path(PATH_MAX, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) RaiseFileError("Не удалось найти файл программы", "/proc/self/exe", errno);
    path.resize(static_cast<std::size_t>(length));
    return path;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FolderExists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void CreateFolderQuietly(const std::string& path) { (void)mkdir(path.c_str(), 0777); }

void ReplaceFile(const std::string& fileName, std::string_view data) {
    try {
        SaveFile(fileName, data);
    } catch (const EFileIOError& e) {
        throw EErrorCatcherException(e.Message());
    }
}

std::string ReadFileContent(const std::string& fileName) {
    // A report and its screenshot are far below this; the bound only keeps a wrong path
    // (a device, a huge file) from filling the memory.
    constexpr std::size_t MaxReportFileSize = 64 * 1024 * 1024;
    try {
        return ReadWholeFile(fileName, MaxReportFileSize);
    } catch (const EFileIOError& e) {
        throw EErrorCatcherException(e.Message());
    }
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

}  // namespace kiv
