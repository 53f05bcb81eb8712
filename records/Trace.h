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

// Names the source of the lines the calling thread traces while it lives (a station's port):
// each line gets "TAG: " in front, unless it names its source so already. The innermost
// tag of a thread counts.
class TTraceTag {
public:
    explicit TTraceTag(std::string Tag);
    ~TTraceTag();
    TTraceTag(const TTraceTag&) = delete;
    TTraceTag& operator=(const TTraceTag&) = delete;

private:
    const std::string Tag_;
    const std::string* Previous_;  // the enclosing tag of this thread, or none
};
// The calling thread's tag; empty when none (a thread started for a tagged one takes it on).
std::string CurrentTraceTag();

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
