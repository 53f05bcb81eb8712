#pragma once
// Whole-file reading and replacing a file without ever leaving a half-written one.
// Errors: EFileIOError whose message names the file and the system's reason (errno text,
// taken at the failing call). Threads: no shared state; distinct files may be handled
// from different threads.

#include "CommonTypesUnit.h"

#include <string>
#include <string_view>

namespace kiv {

// A file could not be read or written.
KIV_DECLARE_EXCEPTION(EFileIOError, Exception);

// The file's whole content.
std::string ReadWholeFile(const std::string& fileName);

// Writes `data` to a unique temporary file in the target's folder, flushes it to disk and
// renames it over `fileName`. On failure the previous file (if any) is untouched and the
// temporary file is removed. A replaced file keeps its permission bits; a new one gets
// 0666 less the process umask.
void WriteFileAtomically(const std::string& fileName, std::string_view data);

}  // namespace kiv
