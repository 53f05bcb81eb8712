#pragma once
// The system's own words for a failure, as this platform's file layer puts them into a
// message (strerror on Linux, FormatMessageW on Windows), so a test can look for them.

#include <string>

namespace kiv::test {

// The reason given for a file that does not exist.
std::string MissingFileReason();

}  // namespace kiv::test
