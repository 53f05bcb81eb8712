// The system debug channel on Linux: syslog at debug level.
#include "ListenerCheck.h"
#include "Trace.h"

#include <sys/stat.h>
#include <syslog.h>

namespace kiv {
namespace {

// Where no system log listens (a bare container), syslog() tries a new connection for
// every line: three system calls and a socket per line.
bool LogSocketExists()
{
    struct stat info {};
    return ::stat("/dev/log", &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

TTraceSink SystemLogTraceSink()
{
    return [](std::string_view line) {
        static TListenerCheck log(LogSocketExists);
        if (log.Present())
            syslog(LOG_DEBUG, "%.*s", static_cast<int>(line.size()), line.data());
    };
}

}  // namespace kiv
