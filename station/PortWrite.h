#pragma once
// The work on one port that a write to several devices and the production station share:
// the device taken into the port's result, the readiness verdict as one line, and the write
// followed by its verifying comparison, with progress told to the caller.
//
// Errors: WriteAndVerify raises what the updater raises (port and device errors) and what
// Record's Begin raises; the caller makes the port's result of it (TakeFailure).
// Threads: the thread that owns the session.

#include "DeviceSession.h"
#include "JournalRecord.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::cli {

// How one port ended.
struct TPortResult {
    std::string Port;
    std::optional<std::int32_t> DeviceType;  // AppDeviceID, once the link was up
    std::string DeviceName;                  // the settings document's name; empty if unknown
    std::optional<std::int32_t> Version;     // AppVersion, once the link was up
    int ExitCode = 1;                        // as the single-port write would exit
    double Seconds = 0;
    std::string Message;                     // why it failed; empty when ok
    std::size_t Differences = 0;             // bytes that differ after the write
    // Once the write began: false while the device holds a half-written firmware.
    std::optional<bool> Complete;
};

// The first port named twice, in any spelling of it the platform knows (PlatformPortKey);
// nullopt when every port is named once.
std::optional<std::string> RepeatedPort(const std::vector<std::string>& Ports);

// Where a port's work is told as it goes.
class IPortProgress {
public:
    virtual ~IPortProgress() = default;
    // A phase ("link", "write", "verify") of Total steps (0: no counter) begins.
    virtual void Phase(std::string_view Name, std::int32_t Total) = 0;
    // Position of Total steps of the phase are done.
    virtual void Step(std::int32_t Position, std::int32_t Total) = 0;
};

// The linked device's type, name and version into Result (nothing while the link is down).
void TakeDevice(TCliSession& Session, TPortResult& Result);
// A failure of the port's work as its result: exit code and message.
void TakeFailure(const std::exception& Error, TPortResult& Result);

// Writes the loaded file into the session's ready device, then verifies by comparing.
// Record's entry is begun after the last look at Stop and before the first page (a journal
// that cannot take it stops the write with nothing sent) and counts the pages; finishing it
// is the caller's. A stop between pages ends the write there.
void WriteAndVerify(TCliSession& Session, IPortProgress& Progress, std::stop_token Stop,
                    TPortResult& Result, TJournalRecord& Record);

}  // namespace kiv::cli
