#pragma once
// The local calendar time of a moment, with its distance from UTC, from the platform's time
// zone rules (one file per platform: posix/, win32/). Used for the report's file names and the
// mail's Date header.
// Errors: none. Threads: any (no shared state of its own).

#include <ctime>

namespace kiv {

struct TLocalTime {
    std::tm Fields{};             // as localtime gives them
    long UtcOffsetMinutes = 0;    // local time minus UTC, e.g. 180 for Moscow
};

TLocalTime LocalTimeOf(std::time_t time);

}  // namespace kiv
