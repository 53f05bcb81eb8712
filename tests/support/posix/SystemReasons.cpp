/*
 * Takes the missing-file text from the C library's message for ENOENT.
 */
#include "SystemReasons.h"

#include <cerrno>
#include <cstring>

namespace kiv::test {

std::string MissingFileReason() { return std::strerror(ENOENT); }

}  // namespace kiv::test
