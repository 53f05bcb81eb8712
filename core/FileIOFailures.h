#pragma once
// The failures of FileIOUnit's platform files, worded once for both: what failed (reading or
// saving), the file, then the reason, in the same Russian words for the errors people meet.
// Internal to kiv_files.

#include "FileIOUnit.h"

#include <cerrno>
#include <cstddef>
#include <string>

namespace kiv::fileio {

// The Russian reason for an errno value both platforms know, or nullptr for the rest (each
// platform adds its own and falls back to the system's text).
inline const char* CommonReason(int error)
{
    switch (error) {
    case ENOENT: return "нет такого файла или папки";
    case EACCES:
    case EPERM: return "нет доступа";
    case EISDIR: return "это папка";
    case ENOTDIR: return "часть пути не является папкой";
    case ENOSPC: return "диск заполнен";
    case EROFS: return "диск доступен только для чтения";
    case EFBIG: return "файл слишком большой";
    case ENAMETOOLONG: return "слишком длинное имя файла";
    case EIO: return "ошибка ввода-вывода";
    default: return nullptr;
    }
}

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
