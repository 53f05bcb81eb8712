// write --port PORT --file FILE [--json]: writes the firmware into a ready device, then
// verifies it by comparing, as the window does. Exit 0 written and identical, 3 not ready,
// 4 written but different, 5 port error, 6 device error, 130 cancelled with Ctrl-C.

#include "CliCommon.h"
#include "CliSession.h"
#include "Commands.h"
#include "Trace.h"

#include <iostream>
#include <memory>
#include <string>

namespace kiv::cli {
namespace {

struct TWriteOptions {
    std::string Port;
    std::string FileName;
    bool Json = false;
    bool Trace = false;
};

int RunWrite(const TWriteOptions& options)
{
    if (options.Trace)
        SetTraceSink([](std::string_view line) { std::cerr << line << '\n'; });
    TProgressPrinter progress(std::cerr, StderrIsTerminal());
    try {
        TCliSession session;
        if (!session.Start(options.Port, options.FileName, std::cerr))
            return ExitNoAnswer;
        const TReadiness readiness = session.Readiness();
        if (!readiness.Ready) {
            if (options.Json)
                PrintJson(std::cout, ReadinessToJson(session, readiness));
            else
                PrintLines(std::cout, readiness.Lines);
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
        bool compared = false;
        std::vector<std::string> differences;
        session.Updater().Compare(
            [&](TKivUpdater&, const std::vector<std::string>& found) {
                compared = true;
                differences = found;
            },
            progress.Start("Идет сравнение. Пожалуйста подождите"));
        progress.Finish();
        if (!compared) {
            std::cerr << "Проверка записанной прошивки прервана\n";
            return ExitInterrupted;
        }
        if (options.Json) {
            json["identical"] = differences.empty();
            json["differences"] = DifferencesToJson(differences);
            PrintJson(std::cout, json);
        } else if (differences.empty()) {
            std::cout << "Прошивки в файле и в приборе совпадают!\n";
        } else {
            PrintDifferences(std::cout, differences);
        }
        return differences.empty() ? ExitOk : ExitDifferent;
    } catch (const std::exception& e) {
        progress.Finish();
        return ReportFailure(e, options.Json, std::cout, std::cerr);
    }
}

}  // namespace

void RegisterWrite(CLI::App& app, TCommandAction& action)
{
    auto options = std::make_shared<TWriteOptions>();
    CLI::App* command = app.add_subcommand(
        "write", "Записать прошивку из файла в прибор и проверить её сравнением. Ctrl-C "
                 "прерывает запись между страницами. Код 0: записано и совпадает; 3: запись "
                 "невозможна; 4: записано, но различается.");
    command->add_option("--port", options->Port, "COM порт прибора (путь или имя устройства)")
        ->required();
    command->add_option("--file", options->FileName, "файл прошивки (.kfu)")->required();
    command->add_flag("--json", options->Json, "вывести результат в JSON");
    command->add_flag("--trace", options->Trace, "печатать строки трассировки в stderr");
    command->callback([options, &action] { action = [options] { return RunWrite(*options); }; });
}

}  // namespace kiv::cli
