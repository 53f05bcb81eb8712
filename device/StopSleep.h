#pragma once
// A sleep that a stop request ends at once, one file per platform: Linux waits in one ppoll()
// on an eventfd of the thread's own, so an idle port's many short sleeps cost one system
// call each; elsewhere a condition variable waits.
// Errors: none. Threads: any thread; Stop may be requested from any other.

#include <chrono>
#include <stop_token>

namespace kiv {

// Waits for Duration, or less when Stop is requested; false when it was.
bool SleepHeedingStop(std::chrono::nanoseconds Duration, const std::stop_token& Stop);

}  // namespace kiv
