// The system debug channel on Linux: syslog at debug level.
#include "Trace.h"

#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <syslog.h>

namespace kiv {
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

}  // namespace kiv
