#pragma once
// The work on one port that a write to several devices and the production station share:
// the device taken into the port's result, the readiness verdict as one line, and the write
// followed by its verifying comparison, with progress told to the caller.
//
// Errors: WriteAndVerify raises what the updater raises (port and device errors) and what
// Record's Begin raises; the caller makes the port's result of it (TakeFailure).
// Threads: the thread that owns the session.

#include "CliSession.h"
#include "JournalRecord.h"
#include "MultiWrite.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::cli {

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
