#pragma once
// Whether a file can be saved at a path, asked before work that would be lost otherwise
// (reading a whole device takes a minute and more).
// Errors: EFileIOError "Не удалось сохранить файл PATH: reason" (FileIOUnit.h).
// Threads: no shared state.

#include <string>

namespace kiv {

// Passes when the path, after its symbolic links, is a regular file or a new name in an
// existing folder that this process may write into, or a character device or FIFO it may
// write to (on Windows: the console or a pipe; SaveFile's rules). Raises otherwise: a missing
// folder, a "folder" that is a file, no write access, a read-only file (Windows), a folder,
// a device or anything else as the target. Leaves nothing behind.
void CheckOutputWritable(const std::string& FileName);

}  // namespace kiv
