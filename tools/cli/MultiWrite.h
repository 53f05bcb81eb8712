#pragma once
// Writing one firmware file into several devices at once (write --port A --port B ...).
//
// Every port gets its own worker thread with its own TCliSession: its own updater, device
// link and event loop, so each updater's link events run in the thread that owns it and
// the ports share nothing but the progress display and the cancel request. Each worker
// writes, then verifies by comparing, exactly as the single-port write does; a failing
// device ends only its own worker.
//
// Errors: RunMultiWrite reports every port's failure in its result and raises nothing for
// them (a journal that cannot take a port's start is that port's failure, and nothing is
// sent to it); an unreadable or invalid firmware file, and a journal that cannot be opened,
// are raised before any port is opened.
// Threads: RunMultiWrite from the command's thread, which also turns Ctrl-C into the cancel
// request and repaints the progress block.

#include "CliJournal.h"
#include "PortWrite.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kiv::cli {

struct TMultiWriteOptions {
    std::vector<std::string> Ports;
    std::string FileName;
    bool Json = false;
    bool Trace = false;
    TJournalOptions Journal;
};

// 0 when every port is ok, else the highest exit code of any port.
int CombinedExitCode(const std::vector<TPortResult>& Results);

// A list of one object per port: port, deviceType, deviceName, version, result, exitCode,
// seconds, message, differences, complete (null when no write began).
nlohmann::ordered_json ResultsToJson(const std::vector<TPortResult>& Results);
// The table: a title row, then one row per port with type, version, result, time and
// message, columns lined up by characters.
void PrintResultTable(std::ostream& Out, const std::vector<TPortResult>& Results);

// Writes and verifies the file on every port at once, each port's write one journal entry
// (each worker with its own connection to the journal). The table (or with Json the list)
// goes to Out, progress and the total time to Err, and for every port whose write began but
// did not complete the half-written warning. Returns CombinedExitCode; raises what loading
// the file raises.
int RunMultiWrite(const TMultiWriteOptions& Options, std::ostream& Out, std::ostream& Err,
                  bool Terminal);

}  // namespace kiv::cli
