#pragma once
// What the system says of itself, read by the tests their own way, for the report's first ten
// lines (computer and system information); one file per platform.

#include <optional>
#include <string>
#include <vector>

namespace kiv::test {

// Lines 1 to 10 of a report made on this computer: "Computer information", "Computer = ...",
// "", "System information", the five version lines, "".
std::vector<std::string> ExpectedSystemLines();

// Utf8 as the report file holds it: UTF-8 on Linux; on Windows the bytes of code page 1251,
// when that is the system's ANSI code page (nullopt under another one, whose bytes the test
// does not know).
std::optional<std::string> ExpectedReportBytes(const std::string& Utf8);

}  // namespace kiv::test
