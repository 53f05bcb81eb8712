// check --port PORT --file FILE [--json]: loads the firmware file, waits for the device's
// link and prints the readiness verdict as the window shows it. Exit 0 ready, 3 not ready.

#include "CliCommon.h"
#include "CliSession.h"
#include "Commands.h"
#include "Trace.h"

#include <iostream>
#include <memory>
#include <string>

namespace kiv::cli {
namespace {

struct TCheckOptions {
    std::string Port;
    std::string FileName;
    bool Json = false;
    bool Trace = false;
};

int RunCheck(const TCheckOptions& options)
{
    if (options.Trace)
        SetTraceSink([](std::string_view line) { std::cerr << line << '\n'; });
    try {
        TCliSession session;
        if (!session.Start(options.Port, options.FileName, std::cerr))
            return ExitNoAnswer;
        const TReadiness readiness = session.Readiness();
        if (options.Json)
            PrintJson(std::cout, ReadinessToJson(session, readiness));
        else
            PrintLines(std::cout, readiness.Lines);
        return readiness.Ready ? ExitOk : ExitNotReady;
    } catch (const std::exception& e) {
        return ReportFailure(e, options.Json, std::cout, std::cerr);
    }
}

}  // namespace

void RegisterCheck(CLI::App& app, TCommandAction& action)
{
    auto options = std::make_shared<TCheckOptions>();
    CLI::App* command = app.add_subcommand(
        "check", "Проверить, подходит ли прошивка из файла прибору на порту, и вывести "
                 "заключение о готовности к записи. Код 0: прибор готов; 3: запись невозможна.");
    command->add_option("--port", options->Port, "COM порт прибора (путь или имя устройства)")
        ->required();
    command->add_option("--file", options->FileName, "файл прошивки (.kfu)")->required();
    command->add_flag("--json", options->Json, "вывести результат в JSON");
    command->add_flag("--trace", options->Trace, "печатать строки трассировки в stderr");
    command->callback([options, &action] { action = [options] { return RunCheck(*options); }; });
}

}  // namespace kiv::cli
