// check --port PORT --file FILE [--json]: loads the firmware file, waits for the device's
// link and prints the readiness verdict as the window shows it. Exit 0 ready, 3 not ready.

#include "CliCommon.h"
#include "CliSession.h"
#include "Commands.h"
#include "DeviceCommand.h"

#include <iostream>
#include <memory>
#include <string>

namespace kiv::cli {
namespace {

int RunCheck(const TDeviceCommandOptions& options)
{
    return RunOnLink(options, options.File, [&](TCliSession& session, TProgressPrinter&) {
        const TReadiness readiness = session.Readiness();
        PrintReadiness(session, readiness, options.Json);
        return readiness.Ready ? ExitOk : ExitNotReady;
    });
}

}  // namespace

void RegisterCheck(CLI::App& app, TCommandAction& action)
{
    auto options = std::make_shared<TDeviceCommandOptions>();
    CLI::App* command = app.add_subcommand(
        "check", "Проверить, подходит ли прошивка из файла прибору на порту, и вывести "
                 "заключение о готовности к записи. " +
            ExitCodeNotes({{ExitOk, "прибор готов"}, {ExitNotReady, "запись невозможна"}}));
    AddLinkOptions(*command, *options);
    AddFirmwareFileOption(*command, options->File);
    command->callback([options, &action] {
        action = {[options] { return RunCheck(*options); }, options->Json};
    });
}

}  // namespace kiv::cli
