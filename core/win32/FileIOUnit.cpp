// The Windows side of FileIOUnit.h: wide-character paths, ReplaceFileW for the swap.
#include "FileIOUnit.h"

#include "Win32Files.h"
#include "Win32Text.h"

namespace kiv {

std::string ReadWholeFile(const std::string& fileName)
{
    std::string data;
    win32::TFileFailure failure;
    if (!win32::ReadAll(fileName, data, failure))
        throw EFileIOError("Не удалось прочитать файл " + fileName + ": " +
                           win32::SystemMessage(failure.Code));
    return data;
}

void WriteFileAtomically(const std::string& fileName, std::string_view data)
{
    win32::TFileFailure failure;
    if (!win32::ReplaceAll(fileName, data, failure))
        throw EFileIOError("Не удалось сохранить файл " + fileName + ": " +
                           win32::SystemMessage(failure.Code));
}

}  // namespace kiv
