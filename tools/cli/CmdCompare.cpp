// compare --port PORT --file FILE [--json]: reads the device back and compares it with the
// firmware in the file byte by byte. Exit 0 identical, 3 link down or device message,
// 4 different (the table of differing bytes is printed), 130 cancelled with Ctrl-C.
// Each run is one journal entry.

#include "CliCommon.h"
#include "CliJournal.h"
#include "CliSession.h"
#include "Commands.h"
#include "DeviceCommand.h"

#include <iostream>
#include <memory>
#include <string>

namespace kiv::cli {
namespace {

int RunCompare(const TDeviceCommandOptions& options, const TJournalOptions& journalOptions)
{
    TCliJournal journal(journalOptions, "compare", std::cerr);
    const std::unique_ptr<IJournal> connection = journal.Open();
    TJournalRecord record(connection.get(), journal.Source(), "compare", options.Port);
    record.SetProblemSink(journal.ProblemSink());
    const auto compare = [&](TCliSession& session, TProgressPrinter& progress) -> int {
        if (!session.LinkUsable()) {
            PrintReadiness(session, session.Readiness(), options.Json);
            record.Finish(JournalResult::NotReady, VerdictText(session.LinkProblems()));
            return ExitNotReady;
        }
        TInterruptGuard interrupt;
        record.Begin();
        return CompareAndReport(session, progress, options.Json, {},
                                "Идет сравнение. Пожалуйста подождите...", "Сравнение прервано");
    };
    return RunRecordedOnLink(options, options.File, record, compare);
}

}  // namespace

void RegisterCompare(CLI::App& app, TCommandAction& action)
{
    auto options = std::make_shared<TDeviceCommandOptions>();
    auto journal = std::make_shared<TJournalOptions>();
    CLI::App* command = app.add_subcommand(
        "compare", "Сравнить прошивку в файле с прошивкой в приборе побайтно. " +
                       ExitCodeNotes({{ExitOk, "совпадают"},
                                      {ExitNotReady, "нет связи или прибор сообщает о проблеме"},
                                      {ExitDifferent, "различаются"}}));
    AddLinkOptions(*command, *options);
    AddFirmwareFileOption(*command, options->File);
    AddJournalOptions(*command, *journal);
    command->callback([options, journal, &action] {
        action = {[options, journal] { return RunCompare(*options, *journal); }, options->Json};
    });
}

}  // namespace kiv::cli
