#pragma once
// The report's version lines from uname's fields (see SystemInfoUnit.h). Linux only.

#include "SystemInfoUnit.h"

#include <string_view>

namespace kiv {

TOSVersionInfo OSVersionInfoFrom(std::string_view sysname, std::string_view release,
                                 std::string_view version);

}  // namespace kiv
