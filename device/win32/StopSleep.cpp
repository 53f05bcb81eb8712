/*
 * Sleeps on a private condition variable that nobody notifies, so only the time running out or a
 * stop request ends it.
 */
#include "StopSleep.h"

#include <condition_variable>
#include <mutex>

namespace kiv {

bool SleepHeedingStop(std::chrono::nanoseconds Duration, const std::stop_token& Stop)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    std::stop_token stop = Stop;
    wake.wait_for(lock, stop, Duration, [] { return false; });
    return !Stop.stop_requested();
}

}  // namespace kiv
