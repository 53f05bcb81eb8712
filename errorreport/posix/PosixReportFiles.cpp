// The report's files on Linux: the program's path from /proc, POSIX folders, UTF-8 text.

#include "ErrorReportErrors.h"
#include "FileIOUnit.h"
#include "ReportFilesUnit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace kiv {

const char PathSeparator = '/';

bool IsPathSeparator(char c) { return c == '/'; }

std::string ProgramFilePath() {
    std::string path(PATH_MAX, '\0');
    // readlink writes no terminator and returns the number of bytes, so the buffer is cut to that
    // length below; otherwise the path would carry trailing zeros.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0)
        throw EErrorCatcherException("Не удалось найти файл программы /proc/self/exe: " + FileErrorReason(errno));
    path.resize(static_cast<std::size_t>(length));
    return path;
}

bool FolderExists(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so a link to a folder counts as one. A path that cannot be
    // examined gives false.
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The process umask narrows 0777. An already existing folder makes mkdir fail, which is ignored
// too.
void CreateFolderQuietly(const std::string& path) { (void)mkdir(path.c_str(), 0777); }

std::string ToReportEncoding(std::string_view utf8) { return std::string(utf8); }

std::string FromReportEncoding(std::string_view bytes) { return std::string(bytes); }

}  // namespace kiv
