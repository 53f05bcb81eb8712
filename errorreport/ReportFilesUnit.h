#pragma once
// Files of the error report: where the program lives, the report folder, and writing a report
// file so that a failed write never leaves half a report in place of an earlier one.
// Errors: EErrorCatcherException naming the file and the reason (FileIOUnit.h's Russian table,
// errno taken at the failing call). Threads: no shared state; distinct files may be handled
// from different threads.

#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// Full path of the running program's file.
std::string ProgramFilePath();

// The folder part of `path` with its final '/' ("/opt/kiv/KivUpdater" gives "/opt/kiv/"),
// and the file name part ("KivUpdater").
std::string FolderOf(const std::string& path);
std::string FileNameOf(const std::string& path);

bool FolderExists(const std::string& path);

// Creates one folder level; the outcome is not reported (a later write says what failed).
void CreateFolderQuietly(const std::string& path);

// Saves `data` as `fileName` with the engine's saver (SaveFile): through a new file beside it
// renamed over it; a new file gets 0666 less the umask. On failure the temporary file is
// removed and an existing file of that name stays as it was.
void ReplaceFile(const std::string& fileName, std::string_view data);

// The whole content of a regular file of at most 64 MiB.
std::string ReadFileContent(const std::string& fileName);

// Text split into lines at CR LF, LF or CR; a final line end adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace kiv
