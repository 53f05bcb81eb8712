#include "InstantSleep.h"

#include <cerrno>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
thread_local int InstantDepth = 0;
}

namespace kiv::fuzz {
TInstantSleep::TInstantSleep() { ++InstantDepth; }
TInstantSleep::~TInstantSleep() { --InstantDepth; }
}  // namespace kiv::fuzz

// These definitions take the place of the C library's for the whole program; outside an
// instant scope they do what the library would, straight through the system call.
extern "C" int nanosleep(const struct timespec* Request, struct timespec* Remain)
{
    if (InstantDepth > 0)
        return 0;
    const long rc = ::syscall(SYS_nanosleep, Request, Remain);
    return static_cast<int>(rc);
}

extern "C" int clock_nanosleep(clockid_t Clock, int Flags, const struct timespec* Request,
                               struct timespec* Remain)
{
    if (InstantDepth > 0)
        return 0;
    // Unlike nanosleep, this call reports its error as the result, not through errno.
    const long rc = ::syscall(SYS_clock_nanosleep, Clock, Flags, Request, Remain);
    return rc == 0 ? 0 : errno;
}
