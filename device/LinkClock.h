#pragma once
// Time as the device link sees it: the port's deadlines and the rest of its drain, the ping's
// pause and the link thread's sleeps. The program runs on the steady clock. Tests of the link
// supervision put in a virtual clock, in which sleeping moves time on at once (a second of it
// passes in a millisecond), so cycles of a second run back to back and "nothing happens for
// ten cycles" takes a moment. A virtual clock suits only a line that never waits for its
// deadlines (a scripted one): a real port's backend waits on the steady clock.
// Errors: none. Threads: any thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>

namespace kiv {

class TLinkClock {
public:
    virtual ~TLinkClock() = default;
    virtual std::chrono::steady_clock::time_point Now();
    // Waits for Duration, or less when Stop is requested; false when it was.
    virtual bool SleepFor(std::chrono::nanoseconds Duration, const std::stop_token& Stop = {});

    // The steady clock, shared.
    static std::shared_ptr<TLinkClock> Steady();
};

class TVirtualLinkClock final : public TLinkClock {
public:
    std::chrono::steady_clock::time_point Now() override;
    bool SleepFor(std::chrono::nanoseconds Duration, const std::stop_token& Stop = {}) override;
    // Virtual time passed since the clock was made.
    std::chrono::nanoseconds Elapsed() const { return std::chrono::nanoseconds(Elapsed_.load()); }

private:
    const std::chrono::steady_clock::time_point Origin_ = std::chrono::steady_clock::now();
    std::atomic<std::chrono::nanoseconds::rep> Elapsed_{0};
};

}  // namespace kiv
