/*
 * Splits paths, passes file access on to FileIOUnit and breaks text into lines. FolderOf and
 * FileNameOf cut at the same last separator, so the two parts joined give the path back. An
 * EFileIOError is turned into EErrorCatcherException with its message kept, so callers of the
 * component handle one error family.
 */
#include "ReportFilesUnit.h"

#include "ErrorReportErrors.h"
#include "FileIOUnit.h"

#include <algorithm>

namespace kiv {
namespace {

std::size_t LastSeparator(const std::string& path) {
    const auto found = std::find_if(path.rbegin(), path.rend(), IsPathSeparator);
    // A reverse iterator's distance to rend is the index plus one: in "/a/b" the last separator
    // gives 3, hence index 2.
    return found == path.rend() ? std::string::npos : static_cast<std::size_t>(path.rend() - found) - 1;
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const auto separator = LastSeparator(path);
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string FileNameOf(const std::string& path) {
    const auto separator = LastSeparator(path);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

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
        // CR LF is stepped over as one line end: "a\r\nb" resumes at 3. Two line ends in a row
        // leave start equal to end, which adds an empty line.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

}  // namespace kiv
