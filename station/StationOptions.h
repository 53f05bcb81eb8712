#pragma once
// The station's start options, as `kivupdater-cli station` and the station's window both take
// them: --file (one or more), --port (one or more) or --ports auto, --journal, --station,
// --operator, --journal-wait and --force.
//
// Errors: CheckStationOptions raises CLI::ValidationError (a slip of the command line) when
// neither or both of --port and --ports are given, or a port is named twice.
// Threads: the parsing thread.

#include "Station.h"

#include <string>

#include <CLI/CLI.hpp>

namespace kiv::cli {

// `--ports auto`.
inline constexpr const char* AutoPortsValue = "auto";

struct TStationCommandOptions {
    TStationOptions Station;
    std::string Ports;  // --ports
};

// Adds the options to Command, in the order the help shows them.
void AddStationOptions(CLI::App& Command, TStationCommandOptions& Options);
// After parsing: the ports checked, Station.AutoPorts set.
void CheckStationOptions(TStationCommandOptions& Options);

}  // namespace kiv::cli
