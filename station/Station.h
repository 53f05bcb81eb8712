#pragma once
// TStation: a production station's engine. Every port given (or, with --ports auto, every
// USB serial adapter and simulator, present now or plugged in later) is followed by a
// TPortFollower of its own; each device that links up is written and verified with the
// catalogue's file that is ready for it; every change goes to the view (the command line's
// display, the station's window). A stop (Ctrl-C, the window's closing, the end of
// --seconds) stops every port after its current page; results the journal refused get their
// bounded wait.
//
// Errors: the constructor raises what the catalogue raises (an invalid or unreadable file, a
// file given twice) and what opening the journal raises (EJournalError: no access, a full
// disk, a server refusing the login), before any port is opened. Everything that happens on
// a port is that port's row.
// Threads: Run blocks the calling thread (the station's own), which watches the ports and
// the clock and lets the view paint; each port works in its own thread. Wake, Retry and
// SetOperator from any thread; Wake also from a signal handler.

#include "CliJournal.h"
#include "SerialPortListUnit.h"
#include "StationState.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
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

class TCatalogue;

class TStation {
public:
    // Err: what the journal says of itself at its end (rows still waiting for the server).
    TStation(const TStationOptions& Options, IStationView& View, std::ostream& Err);
    ~TStation();
    TStation(const TStation&) = delete;
    TStation& operator=(const TStation&) = delete;

    // Follows the ports until Stopped() holds (looked at whenever Wake is called, and at
    // least every few seconds) or --seconds have passed, then stops them all and settles the
    // journal's waiting results. False when some results were lost.
    bool Run(const std::function<bool()>& Stopped);
    // Run looks at Stopped and the view's wish to paint now. Async-signal-safe.
    void Wake();
    // Port's device, whose result was a failure, is written again without unplugging.
    void Retry(const std::string& Port);
    // The operator of every journal entry begun from now on.
    void SetOperator(const std::string& Operator);
    const TCatalogue& Catalogue() const;
    TCliJournal& Journal();

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl_;
};

}  // namespace kiv::cli
