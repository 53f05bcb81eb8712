/*
 * Carries out one port's write and records in TPortResult how it ended. WriteAndVerify runs the
 * write, then the comparison, and a stop request reaches both through the same progress callback.
 * Stops and differences come back as exit codes, while errors leave as exceptions for the caller
 * to pass to TakeFailure.
 */
#include "PortWrite.h"

#include "CliCommon.h"

namespace kiv::cli {

void TakeDevice(TCliSession& Session, TPortResult& Result)
{
    const TKivUpdater& updater = Session.Updater();
    if (!updater.GetConnected())
        return;
    Result.DeviceType = updater.GetDeviceHeader().AppDeviceID;
    Result.Version = updater.GetDeviceHeader().AppVersion;
    Result.DeviceName = Session.DeviceName(*Result.DeviceType);
}

// Complete is left alone, so a half-written mark made by WriteAndVerify before the error survives.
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
    const TProgressEvent onProgress = [&](TDevice&, std::int32_t Position, std::int32_t Total,
                                          bool& Cancel, const std::string&) {
        Progress.Step(Position, Total);
        Cancel = Stop.stop_requested();
    };

    // A Ctrl-C that came while the link was checked: nothing is written at all.
    Progress.Phase("write", updater.GetCountPages());
    if (Stop.stop_requested()) {
        Result.ExitCode = ExitInterrupted;
        Result.Message = "Запись прервана";
        return;
    }
    // Nothing goes to the device unless the journal holds the start.
    Record.Begin();
    // Until the verification matches, a failure leaves the device half-written.
    Result.Complete = false;
    if (!updater.Write({}, Record.CountPages(onProgress))) {
        Result.ExitCode = ExitInterrupted;
        Result.Message = "Запись прервана";
        return;
    }

    Progress.Phase("verify", updater.GetCompareReadBlocks());
    // Stays false when Compare ends without handing over its list, which is how an interrupted
    // check is told from one that found no differences.
    bool compared = false;
    updater.Compare(
        [&](TKivUpdater&, const std::vector<std::string>& Differences) {
            compared = true;
            // Three strings stand for one differing byte: a list of 6 means 2 bytes.
            Result.Differences = Differences.size() / 3;
        },
        onProgress);
    // Not reached when Compare raises, so Complete then stays false.
    Result.Complete = !updater.IsHalfWritten();
    if (!compared) {
        Result.ExitCode = ExitInterrupted;
        Result.Message = "Проверка записанной прошивки прервана";
    } else if (Result.Differences > 0) {
        Result.ExitCode = ExitDifferent;
        Result.Message = "Прошивки в файле и в приборе различаются, байт: " +
                         std::to_string(Result.Differences);
    } else {
        Result.ExitCode = ExitOk;
    }
}

}  // namespace kiv::cli
