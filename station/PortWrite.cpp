/*
 * Carries out a write on one port and turns how it ended into a TPortResult. WriteAndVerify
 * reports phases and steps to the caller's progress object and page counts to the journal record,
 * then fills the result from the outcome. When it throws, the caller passes the exception to
 * TakeFailure, which sets the exit code and message but leaves Complete alone.
 */
#include "PortWrite.h"

#include "CliCommon.h"
#include "ComPortUnit.h"
#include "WriteOutcome.h"
#include "WriteVerifyUnit.h"

#include <algorithm>

namespace kiv::cli {

// Compares by PortKey but returns the later spelling as given: for A, B, A it is the third entry.
std::optional<std::string> RepeatedPort(const std::vector<std::string>& Ports)
{
    std::vector<std::string> seen;
    for (const std::string& port : Ports) {
        std::string key = PortKey(port);
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            return port;
        seen.push_back(std::move(key));
    }
    return std::nullopt;
}

void TakeDevice(TCliSession& Session, TPortResult& Result)
{
    const TKivUpdater& updater = Session.Updater();
    if (!updater.GetConnected())
        return;
    Result.DeviceType = updater.GetDeviceHeader().AppDeviceID;
    Result.Version = updater.GetDeviceHeader().AppVersion;
    Result.DeviceName = Session.DeviceName(*Result.DeviceType);
}

void TakeFailure(const std::exception& Error, TPortResult& Result)
{
    TFailure failure = FailureOf(Error);
    Result.ExitCode = failure.ExitCode;
    Result.Message = std::move(failure.Message);
}

void WriteAndVerify(TCliSession& Session, IPortProgress& Progress, std::stop_token Stop,
                    TPortResult& Result, TJournalRecord& Record)
{
    TKivUpdater& updater = Session.Updater();
    TCancelRequest cancel([Stop] { return Stop.stop_requested(); });
    TWriteVerifySteps steps;
    steps.OnWriteStep = [&](std::int32_t Position, std::int32_t Total) {
        Record.PagesDone(Position);
        Progress.Step(Position, Total);
    };
    // Lets the catch below tell a failure while writing from one while verifying.
    bool pagesWritten = false;
    steps.OnPagesWritten = [&] {
        pagesWritten = true;
        Progress.Phase("verify", updater.GetCompareReadBlocks());
    };
    steps.OnVerifyStep = [&](std::int32_t Position, std::int32_t Total) { Progress.Step(Position, Total); };
    // Begin stays outside the try: if it throws, Complete remains unset, since no page was sent.
    Progress.Phase("write", updater.GetCountPages());
    // Nothing goes to the device unless the journal holds the start.
    Record.Begin();
    TWriteVerifyResult written;
    try {
        written = kiv::WriteAndVerify(updater, cancel, steps, updater.DeviceIdentity());
    } catch (...) {
        Result.Complete = CompleteAfterFailure(updater.IsHalfWritten(), pagesWritten);
        throw;
    }
    const TWriteOutcome outcome = OutcomeOf(written, updater.IsHalfWritten());
    Result.ExitCode = outcome.ExitCode;
    Result.Message = outcome.Message;
    Result.Complete = outcome.Complete;
    // Three strings describe one differing byte, so 6 entries count as 2.
    Result.Differences = written.Differences.size() / 3;
}

}  // namespace kiv::cli
