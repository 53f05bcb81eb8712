#pragma once
// Whole-file reads and one-step replacement with wide-character paths, for the Windows
// platform files. Names are UTF-8. Errors: false with the GetLastError value taken at the
// failing call and the step that failed. Threads: no shared state.

#include <string>
#include <string_view>

namespace kiv::win32 {

struct TFileFailure {
    unsigned long Code = 0;
    bool WhileCreatingTemporary = false;  // nothing was written yet
    bool WhileReplacing = false;          // the new content was complete, the swap failed
};

bool ReadAll(const std::string& FileName, std::string& Out, TFileFailure& Failure);

// Writes Data to a new file beside FileName, flushes it to disk and puts it in FileName's
// place (the old file's attributes and security kept where it had one). On failure the old
// file is untouched and the new one removed.
bool ReplaceAll(const std::string& FileName, std::string_view Data, TFileFailure& Failure);

}  // namespace kiv::win32
