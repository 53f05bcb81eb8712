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
    RouteTrace(options);
    try {
        TCliSession session;
        if (!session.Start(options.Port, options.File, std::cerr))
            return ExitNoAnswer;
        const TReadiness readiness = session.Readiness();
        PrintReadiness(session, readiness, options.Json);
        return readiness.Ready ? ExitOk : ExitNotReady;
    } catch (const std::exception& e) {
        return ReportFailure(e, options.Json, std::cout, std::cerr);
    }
}

}  // namespace

void RegisterCheck(CLI::App& app, TCommandAction& action)
{
    auto options = std::make_shared<TDeviceCommandOptions>();
    CLI::App* command = app.add_subcommand(
        "check", "Проверить, подходит ли прошивка из файла прибору на порту, и вывести "
                 "заключение о готовности к записи. Код 0: прибор готов; 3: запись невозможна.");
    AddLinkOptions(*command, *options);
    AddFirmwareFileOption(*command, options->File);
    command->callback([options, &action] { action = [options] { return RunCheck(*options); }; });
}

}  // namespace kiv::cli
