#pragma once
// For the system trace sinks: whether anybody listens, asked of the system at most once a
// second. Writing into a channel nobody reads still costs several system calls a line, and a
// read block writes several lines; a listener that starts later is found within a second.
// Threads: any; the answer and the time of the next look are atomics.

#include <atomic>
#include <chrono>

namespace kiv {

class TListenerCheck {
public:
    explicit TListenerCheck(bool (*Look)()) : Look_(Look), Present_(Look()) {}

    bool Present()
    {
        const Clock::rep now = Clock::now().time_since_epoch().count();
        Clock::rep due = NextLook_.load();
        if (now >= due && NextLook_.compare_exchange_strong(due, now + Period))
            Present_.store(Look_());
        return Present_.load();
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::rep Period = Clock::duration(std::chrono::seconds(1)).count();

    bool (*Look_)();
    std::atomic<bool> Present_;
    std::atomic<Clock::rep> NextLook_{Clock::now().time_since_epoch().count() + Period};
};

}  // namespace kiv
