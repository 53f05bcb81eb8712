#pragma once
// Files of the error report: where the program lives, the report folder, and writing a report
// file so that a failed write never leaves half a report in place of an earlier one.
// The calls to the system (the program's path, folders, the text's encoding) are made in one
// file per platform (posix/, win32/).
// Errors: EErrorCatcherException naming the file and the reason (FileIOUnit.h's Russian table).
// Threads: no shared state; distinct files may be handled from different threads.

#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// Full path of the running program's file, UTF-8.
std::string ProgramFilePath();

// True for the characters that end a folder name in a path: '/' on Linux, '/' and '\' on
// Windows. PathSeparator is the one a folder name gets when it lacks one.
bool IsPathSeparator(char c);
extern const char PathSeparator;

// The folder part of `path` with its final separator ("/opt/kiv/KivUpdater" gives
// "/opt/kiv/"), and the file name part ("KivUpdater").
std::string FolderOf(const std::string& path);
std::string FileNameOf(const std::string& path);

bool FolderExists(const std::string& path);

// Creates one folder level; the outcome is not reported (a later write says what failed).
void CreateFolderQuietly(const std::string& path);

// Saves `data` as `fileName` with the engine's saver (SaveFile): through a new file beside it
// put in its place. On failure the temporary file is removed and an existing file of that
// name stays as it was.
void ReplaceFile(const std::string& fileName, std::string_view data);

// The whole content of a regular file of at most 64 MiB.
std::string ReadFileContent(const std::string& fileName);

// The report's UTF-8 text in the encoding its file is written in, and back: the system's
// narrow encoding without a byte order mark, which its own text tools read as they are.
// Linux: UTF-8, unchanged. Windows: the ANSI code page (1251 on a Russian system); a
// character the code page lacks becomes '?'.
std::string ToReportEncoding(std::string_view utf8);
std::string FromReportEncoding(std::string_view bytes);

// Text split into lines at CR LF, LF or CR; a final line end adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace kiv
