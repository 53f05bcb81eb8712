// The system debug channel on Windows: OutputDebugStringW, read by a debugger or DebugView.
#include "ListenerCheck.h"
#include "Trace.h"

#include "Win32Text.h"

#include <windows.h>

namespace kiv {
namespace {

// With nobody listening, every OutputDebugStringW still raises an exception and looks for
// the listeners' shared objects. A listener is a debugger or DebugView's DBWIN_BUFFER_READY
// event.
bool ListenerExists()
{
    if (::IsDebuggerPresent())
        return true;
    const HANDLE ready = ::OpenEventW(SYNCHRONIZE, FALSE, L"DBWIN_BUFFER_READY");
    if (ready == nullptr)
        return false;
    ::CloseHandle(ready);
    return true;
}

}  // namespace

TTraceSink SystemLogTraceSink()
{
    return [](std::string_view line) {
        static TListenerCheck listener(ListenerExists);
        if (listener.Present())
            ::OutputDebugStringW(win32::Widen(line).c_str());
    };
}

}  // namespace kiv
