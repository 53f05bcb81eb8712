// write --port PORT --file FILE [--json]: writes the firmware into a ready device, then
// verifies it by comparing, as the window does, in one hold of the line (WriteAndVerify).
// Exit 0 written and identical, 3 not ready, 4 written but different, 5 port error, 6 device
// error, 130 cancelled with Ctrl-C before the last page (WriteOutcome.h).
// Once pages went out, a write that was not completed, or whose verification differs, says
// so on stderr (HalfWrittenText) and with "complete": false in its JSON.
// With --port given several times every device is written at once (MultiWrite.h); the exit
// code is then 0 only when all were written and verified, else the highest of the ports.
// Every port's write is one journal entry, committed before the first page goes out.

#include "AutoPort.h"
#include "CliCommon.h"
#include "PortNameCheck.h"
#include "CliJournal.h"
#include "CliSession.h"
#include "Commands.h"
#include "DeviceCommand.h"
#include "MultiWrite.h"
#include "WriteOutcome.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace kiv::cli {
namespace {

// The device holds part of a firmware (a write stopped or failed after pages went out, or its
// verification differs): it will not start until a write completes.
void ReportHalfWritten(TCliSession& session)
{
    if (session.Updater().IsHalfWritten())
        std::cerr << HalfWrittenText << '\n';
}

// "complete" as the JSON says it: null when nothing was sent.
nlohmann::ordered_json CompleteJson(std::optional<bool> Complete)
{
    return Complete ? nlohmann::ordered_json(*Complete) : nlohmann::ordered_json(nullptr);
}

// Writes into a ready device, then verifies; the journal entry begins right before the line
// is taken and ends with the outcome.
int WriteVerifyAndReport(TCliSession& session, TProgressPrinter& progress,
                         const TDeviceCommandOptions& options, nlohmann::ordered_json& json,
                         TJournalRecord& record, bool& pagesWritten)
{
    TKivUpdater& updater = session.Updater();
    TCancelRequest cancel([] { return TInterruptGuard::Requested(); });
    bool noted = false;
    TWriteVerifySteps steps;
    steps.OnWriteStep = [&](std::int32_t Position, std::int32_t Total) {
        record.PagesDone(Position);
        progress.Show(Position, Total);
    };
    steps.OnPagesWritten = [&] {
        pagesWritten = true;
        progress.Finish();
        if (options.Json)
            json["written"] = true;
        else
            std::cout << "Запись прошивки успешно завершена!\n" << std::flush;
        progress.Begin("Идет сравнение. Пожалуйста подождите...");
    };
    steps.OnVerifyStep = [&](std::int32_t Position, std::int32_t Total) {
        progress.Show(Position, Total);
        if (!noted && TInterruptGuard::Requested()) {
            progress.Finish();
            std::cerr << VerificationGoesOnText << '\n' << std::flush;
            noted = true;
        }
    };
    // Nothing goes to the device unless the journal holds the start.
    record.Begin();
    progress.Begin("Идет запись. Пожалуйста подождите...");
    const TWriteVerifyResult result =
        WriteAndVerify(updater, cancel, steps, updater.DeviceIdentity());
    progress.Finish();

    const TWriteOutcome outcome = OutcomeOf(result, updater.IsHalfWritten());
    int code = outcome.ExitCode;
    if (result.WriteComplete() && outcome.ExitCode != ExitInterrupted) {
        code = PrintComparison(options.Json, json, result.Differences, outcome.Complete);
    } else {
        if (options.Json) {
            json["written"] = result.WriteComplete();
            json["complete"] = CompleteJson(outcome.Complete);
            PrintJson(std::cout, json);
        }
        std::cerr << outcome.Message << '\n';
    }
    record.Finish(std::string(ResultName(code)), outcome.Message, outcome.Complete);
    ReportHalfWritten(session);
    return code;
}

int RunWrite(const TDeviceCommandOptions& options, const TJournalOptions& journalOptions)
{
    TCliJournal journal(journalOptions, "write", std::cerr);
    const std::unique_ptr<IJournal> connection = journal.Open();
    TJournalRecord record(connection.get(), journal.Source(), "write", options.Port);
    record.SetProblemSink(journal.ProblemSink());
    const auto write = [&](TCliSession& session, TProgressPrinter& progress) -> int {
        const TReadiness readiness = session.Readiness();
        if (!readiness.Ready) {
            PrintReadiness(session, readiness, options.Json);
            record.Finish(JournalResult::NotReady, VerdictText(readiness.Lines));
            return ExitNotReady;
        }

        nlohmann::ordered_json json;
        bool pagesWritten = false;
        try {
            return WriteVerifyAndReport(session, progress, options, json, record, pagesWritten);
        } catch (const std::exception& e) {
            progress.Finish();
            // Pages may have gone out before the failure: say what the device now holds.
            const std::optional<bool> complete =
                CompleteAfterFailure(session.Updater().IsHalfWritten(), pagesWritten);
            record.Fail(e, complete);
            const int code = ReportFailure(e, options.Json, std::cout, std::cerr,
                                           {{"complete", CompleteJson(complete)}});
            ReportHalfWritten(session);
            return code;
        }
    };
    // From the start: a Ctrl-C while the link is awaited ends the write before its first
    // page, with nothing sent, instead of killing the program.
    TInterruptGuard interrupt;
    return RunRecordedOnLink(options, options.File, record, write);
}

// One port keeps the single-device output; several go through the multi-port write.
int RunWriteCommand(const TMultiWriteOptions& options)
{
    // --port auto stands alone (the callback saw to it) and is found by RunOnLink.
    if (options.Ports.size() == 1)
        return RunWrite({options.Ports.front(), options.FileName, options.Json, options.Trace}, options.Journal);
    return RunMultiWrite(options, std::cout, std::cerr, StderrIsTerminal());
}

}  // namespace

void RegisterWrite(CLI::App& app, TCommandAction& action)
{
    auto options = std::make_shared<TMultiWriteOptions>();
    CLI::App* command = app.add_subcommand(
        "write", "Записать прошивку из файла в прибор и проверить её сравнением. Ctrl-C "
                 "прерывает запись между страницами (до первой страницы — ничего не "
                 "записывая); после последней страницы проверка доводится до конца. " +
                     ExitCodeNotes({{ExitOk, "записано и совпадает"},
                                    {ExitNotReady, "запись невозможна"},
                                    {ExitDifferent, "записано, но различается"}}) +
                     " Несколько --port: все приборы записываются одновременно, код 0 только "
                     "если все записаны и совпадают, иначе наибольший код среди портов.");
    command->add_option("--port", options->Ports,
                        std::string("COM порт прибора (путь или имя устройства) ") + NetworkPortHelp +
                            "; можно указать несколько раз; auto — найти порт, где отвечает прибор")
        ->required()
        ->check(PortNameCheck());
    AddFirmwareFileOption(*command, options->FileName);
    AddOutputFlags(*command, options->Json, options->Trace);
    AddJournalOptions(*command, options->Journal);
    command->callback([options, &action] {
        // Two workers on one line would fight over it; naming a port twice is a typing slip.
        if (options->Ports.size() > 1 &&
            std::find(options->Ports.begin(), options->Ports.end(), AutoPortName) != options->Ports.end())
            throw CLI::ValidationError("--port", "--port auto нельзя сочетать с другими портами");
        if (const auto repeated = RepeatedPort(options->Ports))
            throw CLI::ValidationError("--port", "порт " + *repeated + " указан дважды");
        action = {[options] { return RunWriteCommand(*options); }, options->Json};
    });
}

}  // namespace kiv::cli
