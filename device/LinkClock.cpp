#include "LinkClock.h"

#include "StopSleep.h"

#include <thread>

namespace kiv {

std::chrono::steady_clock::time_point TLinkClock::Now() { return std::chrono::steady_clock::now(); }

bool TLinkClock::SleepFor(std::chrono::nanoseconds Duration, const std::stop_token& Stop)
{
    // The protocol's pauses have no stop to heed: a plain sleep costs less than a condition
    // variable, which on Windows makes and frees kernel objects for every wait.
    if (!Stop.stop_possible()) {
        std::this_thread::sleep_for(Duration);
        return true;
    }
    return SleepHeedingStop(Duration, Stop);
}

std::shared_ptr<TLinkClock> TLinkClock::Steady()
{
    static const auto clock = std::make_shared<TLinkClock>();
    return clock;
}

std::chrono::steady_clock::time_point TVirtualLinkClock::Now()
{
    return Origin_ + std::chrono::nanoseconds(Elapsed_.load());
}

bool TVirtualLinkClock::SleepFor(std::chrono::nanoseconds Duration, const std::stop_token& Stop)
{
    if (Stop.stop_requested())
        return false;
    Elapsed_ += Duration.count();
    // A thousandth of the time in real time: the sleeping thread still lets the others run.
    std::this_thread::sleep_for(Duration / 1000);
    return !Stop.stop_requested();
}

}  // namespace kiv
