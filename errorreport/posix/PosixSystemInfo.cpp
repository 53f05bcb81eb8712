/*
 * Gets the computer's name and the system version from the C library's gethostname and uname.
 * ReadOSVersionInfo makes the system call and passes the raw strings to OSVersionInfoFrom, which
 * only parses text and so works on any strings given. A failed name lookup yields an empty string,
 * while a failed uname raises EErrorCatcherException.
 */
#include "ErrorReportErrors.h"
#include "SystemInfoUnit.h"
#include "UnameVersion.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kiv {

std::string ComputerName() {
    char buffer[ComputerNameBufferLength] = {};
    // A longer name is copied in part and reported as ENAMETOOLONG: keep the part that fits.
    if (gethostname(buffer, sizeof buffer) != 0 && errno != ENAMETOOLONG) return {};
    // A name that was cut may lack its closing zero, so the search for the end stays inside the
    // buffer.
    return std::string(buffer, strnlen(buffer, sizeof buffer - 1));
}

TOSVersionInfo OSVersionInfoFrom(std::string_view sysname, std::string_view release,
                                 std::string_view version) {
    TOSVersionInfo info;
    std::uint32_t* numbers[] = {&info.MajorVersion, &info.MinorVersion, &info.BuildNumber};
    std::size_t pos = 0;
    // Takes up to three dot-separated numbers and stops at the first other character:
    // "5.15.0-91-generic" gives 5, 15 and 0. Numbers not reached keep their initial values.
    for (std::uint32_t* number : numbers) {
        if (pos >= release.size() || release[pos] < '0' || release[pos] > '9') break;
        std::uint64_t value = 0;
        while (pos < release.size() && release[pos] >= '0' && release[pos] <= '9') {
            // Growth stops once the value exceeds 32 bits, so the 64-bit sum cannot overflow; the
            // remaining digits are still skipped, and the result is capped at 0xFFFFFFFF.
            if (value <= 0xFFFFFFFFu) value = value * 10 + static_cast<std::uint64_t>(release[pos] - '0');
            ++pos;
        }
        *number = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
        if (pos >= release.size() || release[pos] != '.') break;
        ++pos;
    }
    info.PlatformId = CurrentPlatformId;
    std::string servicePack(sysname);
    servicePack.append(" ").append(release).append(" ").append(version);
    info.ServicePack = CutToCharacters(servicePack, ServicePackLength);
    return info;
}

TOSVersionInfo ReadOSVersionInfo() {
    utsname names{};
    if (uname(&names) != 0) {
        // Saved first, because building the message may change errno.
        const int error = errno;
        throw EErrorCatcherException(std::string("Cannot read the operating system version: ") +
                                     std::generic_category().message(error));
    }
    return OSVersionInfoFrom(names.sysname, names.release, names.version);
}

}  // namespace kiv
