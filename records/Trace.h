#pragma once
// One replaceable sink for diagnostic trace lines. By default they go to the system's debug
// channel (syslog, OutputDebugStringW); the CLI routes them to stderr with --trace.
// Safe to call from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

using TTraceSink = std::function<void(std::string_view line)>;

void Trace(std::string_view line);

// Replaces the sink and returns the previous one. An empty sink drops lines.
TTraceSink SetTraceSink(TTraceSink sink);

// The default sink: the platform's debug channel (core/posix/, core/win32/).
TTraceSink SystemLogTraceSink();

// Collects the trace lines written while it lives (tests).
class TTraceCapture {
public:
    TTraceCapture();
    ~TTraceCapture();
    TTraceCapture(const TTraceCapture&) = delete;
    TTraceCapture& operator=(const TTraceCapture&) = delete;

    std::vector<std::string> Lines() const;
    void Clear();

private:
    struct TState {
        std::mutex Mutex;
        std::vector<std::string> Lines;
    };
    // Shared with the sink, so a thread still tracing after the capture ends writes into
    // storage that is still alive.
    std::shared_ptr<TState> State_;
    TTraceSink Previous_;
};

}  // namespace kiv
