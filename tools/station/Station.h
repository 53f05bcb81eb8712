#pragma once
// kivupdater-cli station: a production station. Every port given (or, with --ports auto,
// every USB serial adapter and simulator, present now or plugged in later) is followed by a
// TPortFollower of its own; each device that links up is written and verified with the
// catalogue's file that is ready for it; the display shows every port's row and the totals.
// Ctrl-C, SIGTERM and SIGHUP (or the end of --seconds) stop every port after its current
// page; the summary follows.
//
// Errors: RunStation raises what the catalogue raises (an invalid or unreadable file, a file
// given twice) and what opening the journal raises (EJournalError: no access, a full disk, a
// server refusing the login), before any port is opened. Everything
// that happens on a port is that port's row.
// Threads: RunStation blocks the calling thread, which watches the ports, Ctrl-C and the
// clock and repaints the display; each port works in its own thread.

#include "CliJournal.h"
#include "SerialPortListUnit.h"
#include "StationDisplay.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kiv::cli {

struct TStationOptions {
    std::vector<std::string> Files;
    std::vector<std::string> Ports;
    bool AutoPorts = false;  // --ports auto
    TJournalOptions Journal;  // --journal, --station, --operator
    bool Force = false;
    bool Json = false;
    bool Trace = false;
    double Seconds = 0;  // 0: until stopped
    // Where --ports auto looks (tests point it at folders of their own).
    TSerialPortRoots Roots;
};

// The exit code: 0 when no device failed, else the highest code of a failed device.
// Out: the display; Err: what the journal says at its end (rows still waiting for the server).
int RunStation(const TStationOptions& Options, std::ostream& Out, std::ostream& Err,
               TStationDisplay::TMode Mode, std::size_t Width);

}  // namespace kiv::cli
