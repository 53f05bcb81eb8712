/*
 * Builds the lines a report should begin with straight from gethostname and uname, so the tests
 * have values to compare with the catcher's.
 */
#include "SystemFacts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kiv::test {

std::vector<std::string> ExpectedSystemLines()
{
    // A longer name may be cut without a final zero, so strnlen below keeps the read to 15
    // characters.
    char host[16] = {};
    gethostname(host, sizeof host);
    utsname names{};
    uname(&names);
    // "6.1.0-18-amd64": the numbers before the first three dots.
    unsigned numbers[3] = {};
    // A number is stored before its end is checked: "6.1.0-18-amd64" gives 6, 1, 0 and stops at
    // the dash, and "4.19" leaves the third at 0.
    const char* p = names.release;
    for (unsigned& number : numbers) {
        char* end = nullptr;
        number = static_cast<unsigned>(std::strtoul(p, &end, 10));
        if (end == p || *end != '.') break;
        p = end + 1;
    }
    std::string servicePack = std::string(names.sysname) + " " + names.release + " " + names.version;
    servicePack = servicePack.substr(0, 128);  // the kernel's texts are ASCII
    return {"Computer information",
            "Computer = " + std::string(host, strnlen(host, 15)),
            "",
            "System information",
            "MajorVersion = " + std::to_string(numbers[0]),
            "MinorVersion = " + std::to_string(numbers[1]),
            "BuildNumber = " + std::to_string(numbers[2]),
            "PlatformId = 2",
            "ServicePack = " + servicePack,
            ""};
}

std::optional<std::string> ExpectedReportBytes(const std::string& Utf8) { return Utf8; }

}  // namespace kiv::test
