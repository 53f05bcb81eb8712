#include "LocalTimeUnit.h"

#include <time.h>

namespace kiv {

TLocalTime LocalTimeOf(std::time_t time) {
    TLocalTime local;
    if (localtime_s(&local.Fields, &time) != 0) return local;
    // The C runtime has no offset field: the same fields read as UTC give the distance.
    std::tm fields = local.Fields;
    const std::time_t asUtc = _mkgmtime(&fields);
    if (asUtc != static_cast<std::time_t>(-1)) local.UtcOffsetMinutes = static_cast<long>((asUtc - time) / 60);
    return local;
}

}  // namespace kiv
