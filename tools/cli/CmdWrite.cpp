// write --port PORT --file FILE [--json]: writes the firmware into a ready device, then
// verifies it by comparing, as the window does. Exit 0 written and identical, 3 not ready,
// 4 written but different, 5 port error, 6 device error, 130 cancelled with Ctrl-C.
// With --port given several times every device is written at once (MultiWrite.h); the exit
// code is then 0 only when all were written and verified, else the highest of the ports.

#include "CliCommon.h"
#include "CliSession.h"
#include "Commands.h"
#include "DeviceCommand.h"
#include "MultiWrite.h"

#include <iostream>
#include <memory>
#include <string>

namespace kiv::cli {
namespace {

int RunWrite(const TDeviceCommandOptions& options)
{
    RouteTrace(options);
    TProgressPrinter progress(std::cerr, StderrIsTerminal());
    try {
        TCliSession session;
        if (!session.Start(options.Port, options.File, std::cerr))
            return ExitNoAnswer;
        const TReadiness readiness = session.Readiness();
        if (!readiness.Ready) {
            PrintReadiness(session, readiness, options.Json);
            return ExitNotReady;
        }

        TInterruptGuard interrupt;
        nlohmann::ordered_json json;
        const bool written = session.Updater().Write(
            [&](TKivUpdater&) {
                progress.Finish();
                if (options.Json)
                    json["written"] = true;
                else
                    std::cout << "Запись прошивки успешно завершена!\n" << std::flush;
            },
            progress.Start("Идет запись. Пожалуйста подождите..."));
        progress.Finish();
        if (!written) {
            std::cerr << "Запись прервана\n";
            return ExitInterrupted;
        }

        // Verification reads back the written firmware exactly as a comparison does.
        return CompareAndReport(session, progress, options.Json, json,
                                "Идет сравнение. Пожалуйста подождите",
                                "Проверка записанной прошивки прервана");
    } catch (const std::exception& e) {
        progress.Finish();
        return ReportFailure(e, options.Json, std::cout, std::cerr);
    }
}

// One port keeps the single-device output; several go through the multi-port write.
int RunWriteCommand(const TMultiWriteOptions& options)
{
    if (options.Ports.size() == 1)
        return RunWrite({options.Ports.front(), options.FileName, options.Json, options.Trace});
    return RunMultiWrite(options, std::cout, std::cerr, StderrIsTerminal());
}

}  // namespace

void RegisterWrite(CLI::App& app, TCommandAction& action)
{
    auto options = std::make_shared<TMultiWriteOptions>();
    CLI::App* command = app.add_subcommand(
        "write", "Записать прошивку из файла в прибор и проверить её сравнением. Ctrl-C "
                 "прерывает запись между страницами. Код 0: записано и совпадает; 3: запись "
                 "невозможна; 4: записано, но различается. Несколько --port: все приборы "
                 "записываются одновременно, код 0 только если все записаны и совпадают, "
                 "иначе наибольший код среди портов.");
    command->add_option("--port", options->Ports,
                        "COM порт прибора (путь или имя устройства); можно указать несколько раз")
        ->required();
    AddFirmwareFileOption(*command, options->FileName);
    AddOutputFlags(*command, options->Json, options->Trace);
    command->callback([options, &action] {
        // Two workers on one line would fight over it; naming a port twice is a typing slip.
        if (const auto repeated = RepeatedPort(options->Ports))
            throw CLI::ValidationError("--port", "порт " + *repeated + " указан дважды");
        action = [options] { return RunWriteCommand(*options); };
    });
}

}  // namespace kiv::cli
