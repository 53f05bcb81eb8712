#include "Trace.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <sys/stat.h>
#include <syslog.h>

namespace kiv {
namespace {

std::mutex& SinkMutex()
{
    static std::mutex m;
    return m;
}

// Shared so that a line being written keeps its sink alive while another thread swaps it.
std::shared_ptr<const TTraceSink>& SinkSlot()
{
    static std::shared_ptr<const TTraceSink> slot =
        std::make_shared<const TTraceSink>(SystemLogTraceSink());
    return slot;
}

}  // namespace

namespace {

// Where no system log listens (a bare container), syslog() tries a new connection for
// every line: three system calls and a socket per line, several lines a read block. Look
// for the log's socket at most once a second instead; a logger started later is found then.
bool LogSocketExists()
{
    struct stat info {};
    return ::stat("/dev/log", &info) == 0 && S_ISSOCK(info.st_mode);
}

bool SystemLogPresent()
{
    using Clock = std::chrono::steady_clock;
    constexpr Clock::rep Period = Clock::duration(std::chrono::seconds(1)).count();
    static std::atomic<bool> present{LogSocketExists()};
    static std::atomic<Clock::rep> nextLook{Clock::now().time_since_epoch().count() + Period};
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep due = nextLook.load();
    if (now >= due && nextLook.compare_exchange_strong(due, now + Period))
        present.store(LogSocketExists());
    return present.load();
}

}  // namespace

TTraceSink SystemLogTraceSink()
{
    return [](std::string_view line) {
        if (SystemLogPresent())
            syslog(LOG_DEBUG, "%.*s", static_cast<int>(line.size()), line.data());
    };
}

void Trace(std::string_view line)
{
    std::shared_ptr<const TTraceSink> sink;
    {
        std::lock_guard lock(SinkMutex());
        sink = SinkSlot();
    }
    if (sink && *sink)
        (*sink)(line);
}

TTraceSink SetTraceSink(TTraceSink sink)
{
    std::lock_guard lock(SinkMutex());
    auto previous = SinkSlot();
    SinkSlot() = std::make_shared<const TTraceSink>(std::move(sink));
    return previous ? *previous : TTraceSink{};
}

TTraceCapture::TTraceCapture() : State_(std::make_shared<TState>())
{
    Previous_ = SetTraceSink([state = State_](std::string_view line) {
        std::lock_guard lock(state->Mutex);
        state->Lines.emplace_back(line);
    });
}

TTraceCapture::~TTraceCapture() { SetTraceSink(std::move(Previous_)); }

std::vector<std::string> TTraceCapture::Lines() const
{
    std::lock_guard lock(State_->Mutex);
    return State_->Lines;
}

void TTraceCapture::Clear()
{
    std::lock_guard lock(State_->Mutex);
    State_->Lines.clear();
}

}  // namespace kiv
