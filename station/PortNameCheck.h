#pragma once
// The command line's check of a --port value: a network address written wrong is a slip of
// the command line (exit 64) with its reason, before anything is opened.

#include "NetAddress.h"

#include <CLI/CLI.hpp>

#include <string>

namespace kiv::cli {

inline CLI::Validator PortNameCheck()
{
    return CLI::Validator([](std::string& Value) { return NetworkPortNameProblem(Value); }, "");
}

// The help's words for what a port may be.
inline constexpr const char* NetworkPortHelp = "или сетевой порт rfc2217://УЗЕЛ:ПОРТ, socket://УЗЕЛ:ПОРТ";

}  // namespace kiv::cli
