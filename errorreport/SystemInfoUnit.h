#pragma once
// Computer and operating system facts for the error report, read from the platform.
// Threads: no shared state; callable from any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

// The operating system's version as the report lines name it. On this platform, from uname:
// MajorVersion, MinorVersion, BuildNumber: the first three numbers of the kernel release
//   ("6.1.0-18-amd64" gives 6, 1, 0; a number that is missing is 0);
// PlatformId: always 2, the number the report has always given for the current kernel line
//   (the other numbers stand for old or embedded kernel lines that never run this program);
// ServicePack: kernel name, release and build text ("Linux 6.1.0-18-amd64 #1 SMP ..."), cut to
//   128 characters.
struct TOSVersionInfo {
    std::uint32_t MajorVersion = 0;
    std::uint32_t MinorVersion = 0;
    std::uint32_t BuildNumber = 0;
    std::uint32_t PlatformId = 0;
    std::string ServicePack;
};

inline constexpr std::uint32_t CurrentPlatformId = 2;
inline constexpr std::size_t ServicePackLength = 128;
inline constexpr std::size_t ComputerNameBufferLength = 16;

// The computer's network name as it fits a buffer of ComputerNameBufferLength characters
// with its terminator (longer names are cut); empty when the system gives none.
std::string ComputerName();

// Reads the version from the system. Errors: EErrorCatcherException with the system's reason.
TOSVersionInfo ReadOSVersionInfo();

// The mapping above, from uname's fields.
TOSVersionInfo OSVersionInfoFrom(std::string_view sysname, std::string_view release,
                                 std::string_view version);

// `text` cut to at most `count` characters (UTF-8 code points, never inside one).
std::string CutToCharacters(std::string_view text, std::size_t count);

}  // namespace kiv
