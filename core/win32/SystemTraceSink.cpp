// The system debug channel on Windows: OutputDebugStringW, read by a debugger or DebugView.
#include "Trace.h"

#include "Win32Text.h"

#include <windows.h>

namespace kiv {

TTraceSink SystemLogTraceSink()
{
    return [](std::string_view line) { ::OutputDebugStringW(win32::Widen(line).c_str()); };
}

}  // namespace kiv
