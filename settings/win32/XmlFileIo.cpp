// The Windows side of the settings document's file operations: wide-character paths.
#include "XmlDocumentIo.h"

#include "Win32Files.h"
#include "Win32Text.h"

namespace kiv::xmlio {

// A failed read leaves as ESettingsDocumentError carrying the file name and the system's text for
// the failure code, so the caller handles one error type. No partial content is returned.
std::string ReadFileBytes(const std::string& FileName)
{
    std::string bytes;
    win32::TFileFailure failure;
    if (!win32::ReadAll(FileName, bytes, failure))
        throw ESettingsDocumentError("Невозможно открыть файл настроек " + FileName + ": " +
                                     win32::SystemMessage(failure.Code));
    return bytes;
}

void ReplaceFileContent(const std::string& FileName, const std::string& Bytes)
{
    win32::TFileFailure failure;
    if (win32::ReplaceAll(FileName, Bytes, failure)) return;
    const std::string reason = win32::SystemMessage(failure.Code);
    // The flags tell which step failed: making the temporary file, or putting it in place of the
    // target. With neither set, the message reports a failed write.
    if (failure.WhileCreatingTemporary)
        throw ESettingsDocumentError("Невозможно создать временный файл рядом с " + FileName + ": " + reason);
    if (failure.WhileReplacing)
        throw ESettingsDocumentError("Невозможно заменить файл настроек " + FileName + ": " + reason);
    throw ESettingsDocumentError("Невозможно записать файл " + FileName + ": " + reason);
}

}  // namespace kiv::xmlio
