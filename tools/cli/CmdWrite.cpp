// write --port PORT --file FILE [--json]: writes the firmware into a ready device, then
// verifies it by comparing, as the window does. Exit 0 written and identical, 3 not ready,
// 4 written but different, 5 port error, 6 device error, 130 cancelled with Ctrl-C.
// Once pages went out, a write that was not completed and verified says so on stderr
// (HalfWrittenText) and with "complete": false in its JSON.
// With --port given several times every device is written at once (MultiWrite.h); the exit
// code is then 0 only when all were written and verified, else the highest of the ports.
// Every port's write is one journal entry, committed before the first page goes out.

#include "AutoPort.h"
#include "CliCommon.h"
#include "CliJournal.h"
#include "CliSession.h"
#include "Commands.h"
#include "DeviceCommand.h"
#include "MultiWrite.h"

#include <algorithm>
#include <iostream>
#include <memory>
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

// What the journal says of a write that ended with Code.
std::string WriteMessage(int Code)
{
    if (Code == ExitInterrupted)
        return "Запись прервана";
    if (Code == ExitDifferent)
        return "Прошивки в файле и в приборе различаются";
    return {};
}

// Writes into a ready device, then verifies.
int WriteAndVerify(TCliSession& session, TProgressPrinter& progress,
                   const TDeviceCommandOptions& options, nlohmann::ordered_json& json,
                   TJournalRecord& record)
{
    const bool written = session.Updater().Write(
        [&](TKivUpdater&) {
            progress.Finish();
            if (options.Json)
                json["written"] = true;
            else
                std::cout << "Запись прошивки успешно завершена!\n" << std::flush;
        },
        record.CountPages(progress.Start("Идет запись. Пожалуйста подождите...")));
    progress.Finish();
    if (!written) {
        if (options.Json)
            PrintJson(std::cout, {{"written", false}, {"complete", false}});
        std::cerr << "Запись прервана\n";
        ReportHalfWritten(session);
        return ExitInterrupted;
    }

    // Verification reads back the written firmware exactly as a comparison does.
    const int code = CompareAndReport(session, progress, options.Json, json,
                                      "Идет сравнение. Пожалуйста подождите",
                                      "Проверка записанной прошивки прервана", true);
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

        TInterruptGuard interrupt;
        // Nothing goes to the device unless the journal holds the start.
        record.Begin();
        nlohmann::ordered_json json;
        try {
            const int code = WriteAndVerify(session, progress, options, json, record);
            record.Finish(std::string(ResultName(code)), WriteMessage(code), !session.Updater().IsHalfWritten());
            return code;
        } catch (const std::exception& e) {
            progress.Finish();
            // Pages may have gone out before the failure: say what the device now holds.
            const bool complete = !session.Updater().IsHalfWritten();
            record.Fail(e, complete);
            const int code = ReportFailure(e, options.Json, std::cout, std::cerr, {{"complete", complete}});
            ReportHalfWritten(session);
            return code;
        }
    };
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
                 "прерывает запись между страницами. " +
                     ExitCodeNotes({{ExitOk, "записано и совпадает"},
                                    {ExitNotReady, "запись невозможна"},
                                    {ExitDifferent, "записано, но различается"}}) +
                     " Несколько --port: все приборы записываются одновременно, код 0 только "
                     "если все записаны и совпадают, иначе наибольший код среди портов.");
    command->add_option("--port", options->Ports,
                        "COM порт прибора (путь или имя устройства); можно указать несколько раз; "
                        "auto — найти порт, где отвечает прибор")
        ->required();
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
