/*
 * Converts through localtime_r, whose tm_gmtoff is in seconds: 10800 becomes 180 minutes.
 */
#include "LocalTimeUnit.h"

namespace kiv {

TLocalTime LocalTimeOf(std::time_t time) {
    TLocalTime local;
    localtime_r(&time, &local.Fields);
    local.UtcOffsetMinutes = local.Fields.tm_gmtoff / 60;
    return local;
}

}  // namespace kiv
