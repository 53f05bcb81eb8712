/*
 * Takes the missing-file text from the Windows message for ERROR_FILE_NOT_FOUND.
 */
#include "SystemReasons.h"

#include "Win32Text.h"

#include <windows.h>

namespace kiv::test {

std::string MissingFileReason() { return win32::SystemMessage(ERROR_FILE_NOT_FOUND); }

}  // namespace kiv::test
