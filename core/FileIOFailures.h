#pragma once
// The failures of FileIOUnit's platform files, worded once for both: what failed (reading or
// saving), the file, then the reason. Internal to kiv_files.

#include "FileIOUnit.h"

#include <cstddef>
#include <string>

namespace kiv::fileio {

[[noreturn]] inline void ThrowRead(const std::string& fileName, const std::string& reason)
{
    throw EFileIOError("Не удалось прочитать файл " + fileName + ": " + reason);
}

[[noreturn]] inline void ThrowSave(const std::string& fileName, const std::string& reason)
{
    throw EFileIOError("Не удалось сохранить файл " + fileName + ": " + reason);
}

[[noreturn]] inline void ThrowTooLarge(const std::string& fileName, std::size_t size,
                                       std::size_t maxBytes)
{
    throw EFileTooLargeError("Не удалось прочитать файл " + fileName +
                             ": файл слишком большой (" + std::to_string(size) +
                             " байт, допустимо не более " + std::to_string(maxBytes) + " байт)");
}

}  // namespace kiv::fileio
