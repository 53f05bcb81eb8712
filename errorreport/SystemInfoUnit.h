#pragma once
// Computer and operating system facts for the error report, read from the platform (one file
// per platform: posix/, win32/).
// Threads: no shared state; callable from any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

// The operating system's version as the report lines name it.
// Windows: the system's own version record (RtlGetVersion, which, unlike GetVersionExW, does
//   not answer an older version to a program without a compatibility manifest): major,
//   minor and build number, platform identifier (2 for the NT line), service pack text.
// Linux, from uname:
//   MajorVersion, MinorVersion, BuildNumber: the first three numbers of the kernel release
//   ("6.1.0-18-amd64" gives 6, 1, 0; a number that is missing is 0);
//   PlatformId: always 2, the number the report has always given for the current kernel line
//   (the other numbers stand for old or embedded kernel lines that never run this program);
//   ServicePack: kernel name, release and build text ("Linux 6.1.0-18-amd64 #1 SMP ...").
// ServicePack is cut to 128 characters on both.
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

// `text` cut to at most `count` characters (UTF-8 code points, never inside one).
std::string CutToCharacters(std::string_view text, std::size_t count);

}  // namespace kiv
