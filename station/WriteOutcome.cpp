/*
 * Turns the result of a write and its verification into an exit code, a message and a verdict on
 * whether the device holds the whole firmware. The verdict is separate from the exit code: a
 * verification that finds differences can still follow a complete write.
 */
#include "WriteOutcome.h"

#include "CliFailure.h"

namespace kiv::cli {

TWriteOutcome OutcomeOf(const TWriteVerifyResult& Result, bool HalfWritten)
{
    TWriteOutcome outcome;
    switch (Result.Outcome) {
    case TWriteVerifyOutcome::CancelledBeforeStart:
        outcome.ExitCode = ExitInterrupted;
        outcome.Message = CancelledBeforeStartText;
        // Returns before Complete is set: it stays empty, as nothing was sent.
        return outcome;
    case TWriteVerifyOutcome::WriteCancelled:
        outcome.ExitCode = ExitInterrupted;
        outcome.Message = "Запись прервана";
        break;
    case TWriteVerifyOutcome::Identical:
        outcome.ExitCode = ExitOk;
        break;
    case TWriteVerifyOutcome::Different:
        outcome.ExitCode = ExitDifferent;
        outcome.Message = "Прошивки в файле и в приборе различаются, байт: " +
                          std::to_string(Result.Differences.size() / 3);
        break;
    case TWriteVerifyOutcome::VerificationCancelled:
        // Only a request the caller makes itself stops a verification; Ctrl-C alone never does.
        outcome.ExitCode = ExitInterrupted;
        outcome.Message = VerificationCancelledText;
        break;
    }
    outcome.Complete = !HalfWritten;
    return outcome;
}

std::optional<bool> CompleteAfterFailure(bool HalfWritten, bool PagesWritten)
{
    // Tested first, so a half-written device gives false even when PagesWritten is true.
    if (HalfWritten)
        return false;
    if (PagesWritten)
        return true;
    return std::nullopt;
}

}  // namespace kiv::cli
