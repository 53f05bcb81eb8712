// compare --port PORT --file FILE [--json]: reads the device back and compares it with the
// firmware in the file byte by byte. Exit 0 identical, 3 link down or device message,
// 4 different (the table of differing bytes is printed), 130 cancelled with Ctrl-C.

#include "CliCommon.h"
#include "CliSession.h"
#include "Commands.h"
#include "DeviceCommand.h"

#include <iostream>
#include <memory>
#include <string>

namespace kiv::cli {
namespace {

int RunCompare(const TDeviceCommandOptions& options)
{
    const auto compare = [&](TCliSession& session, TProgressPrinter& progress) -> int {
        if (!session.LinkUsable()) {
            PrintReadiness(session, session.Readiness(), options.Json);
            return ExitNotReady;
        }
        TInterruptGuard interrupt;
        return CompareAndReport(session, progress, options.Json, {},
                                "Идет сравнение. Пожалуйста подождите...", "Сравнение прервано");
    };
    return RunOnLink(options, options.File, compare);
}

}  // namespace

void RegisterCompare(CLI::App& app, TCommandAction& action)
{
    auto options = std::make_shared<TDeviceCommandOptions>();
    CLI::App* command = app.add_subcommand(
        "compare", "Сравнить прошивку в файле с прошивкой в приборе побайтно. " +
                       ExitCodeNotes({{ExitOk, "совпадают"},
                                      {ExitNotReady, "нет связи или прибор сообщает о проблеме"},
                                      {ExitDifferent, "различаются"}}));
    AddLinkOptions(*command, *options);
    AddFirmwareFileOption(*command, options->File);
    command->callback([options, &action] {
        action = {[options] { return RunCompare(*options); }, options->Json};
    });
}

}  // namespace kiv::cli
