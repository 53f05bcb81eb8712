#pragma once
// Reading a document file with a bound on its size, and saving a file so that no half-written
// file is ever left in place of the old one. The only place of the engine and the settings that
// makes file system calls; the reason texts of every file message come from FileErrorReason.
//
// Errors: EFileIOError whose message names the file and the reason (FileErrorReason of the errno
// taken at the failing call); EFileTooLargeError, a kind of EFileIOError, for an input over its
// bound. Threads: no shared state except the table of saves in progress that the signal handler
// reads; distinct files may be handled from different threads.

#include "CommonTypesUnit.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kiv {

// A file could not be read or written.
KIV_DECLARE_EXCEPTION(EFileIOError, Exception);
// An input file is larger than any valid file of its kind.
KIV_DECLARE_EXCEPTION(EFileTooLargeError, EFileIOError);

// Bound on firmware and settings files. The largest image (393216 bytes) is 786432 hex digits;
// in UTF-32, the widest encoding the XML reader decodes, that is 3 MiB plus a few hundred bytes
// of attributes. 4 MiB passes every such file and keeps a wrong file from filling the memory.
inline constexpr std::size_t MaxDocumentFileSize = 4 * 1024 * 1024;

// The reason for errno `error` as a technician reads it: Russian for the errors people meet
// (no such file, no access, a folder, a full disk...), the system's text for the rest.
std::string FileErrorReason(int error);

// The whole content of a regular file of at most maxBytes. Anything else is refused before it
// is read: "не является обычным файлом" (a FIFO, a device: never opened in a way that blocks),
// "файл слишком большой" (EFileTooLargeError).
std::string ReadWholeFile(const std::string& fileName,
                          std::size_t maxBytes = MaxDocumentFileSize);

// Saves `data` under fileName, following symbolic links to their target:
// - a regular file (or none yet) is replaced atomically: the data goes to a temporary file in
//   the target's folder, is flushed to disk and renamed over it. A replaced file keeps its
//   owner, group and permission bits where the process may set them; a new one gets 0666 less
//   the umask. On failure, or when SIGINT, SIGTERM, SIGHUP or SIGXFSZ ends the process during
//   the save, the temporary file is removed and the old file is untouched;
// - a character device or a FIFO (/dev/stdout, a pipe) is written into directly; on Windows
//   only the console (CON) and pipes are, and any other device (COM4, nul.kfu in any folder)
//   is refused as "это не файл на диске" without being opened;
// - anything else (a folder, a block device, a socket) is refused.
// sourceFile, when given, is the file the data was made from: saving over it is refused.
void SaveFile(const std::string& fileName, std::string_view data,
              const std::string& sourceFile = {});

}  // namespace kiv
