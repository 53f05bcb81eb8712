// The system debug channel on Windows: OutputDebugStringW, read by a debugger or DebugView.
#include "Trace.h"

#include "Win32Text.h"

#include <windows.h>

#include <atomic>
#include <chrono>

namespace kiv {
namespace {

// With nobody listening, every OutputDebugStringW still raises an exception and looks for
// the listeners' shared objects: several system calls a line, several lines a read block.
// Look for a listener (a debugger, or DebugView's DBWIN_BUFFER_READY event) at most once a
// second instead; one that starts later is found then.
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

bool ListenerPresent()
{
    using Clock = std::chrono::steady_clock;
    constexpr Clock::rep Period = Clock::duration(std::chrono::seconds(1)).count();
    static std::atomic<bool> present{ListenerExists()};
    static std::atomic<Clock::rep> nextLook{Clock::now().time_since_epoch().count() + Period};
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep due = nextLook.load();
    if (now >= due && nextLook.compare_exchange_strong(due, now + Period))
        present.store(ListenerExists());
    return present.load();
}

}  // namespace

TTraceSink SystemLogTraceSink()
{
    return [](std::string_view line) {
        if (ListenerPresent())
            ::OutputDebugStringW(win32::Widen(line).c_str());
    };
}

}  // namespace kiv
