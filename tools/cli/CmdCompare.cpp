// compare --port PORT --file FILE [--json]: reads the device back and compares it with the
// firmware in the file byte by byte. Exit 0 identical, 3 link down or device message,
// 4 different (the table of differing bytes is printed), 130 cancelled with Ctrl-C.

#include "CliCommon.h"
#include "CliSession.h"
#include "Commands.h"
#include "Trace.h"

#include <iostream>
#include <memory>
#include <string>

namespace kiv::cli {
namespace {

struct TCompareOptions {
    std::string Port;
    std::string FileName;
    bool Json = false;
    bool Trace = false;
};

int RunCompare(const TCompareOptions& options)
{
    if (options.Trace)
        SetTraceSink([](std::string_view line) { std::cerr << line << '\n'; });
    TProgressPrinter progress(std::cerr, StderrIsTerminal());
    try {
        TCliSession session;
        if (!session.Start(options.Port, options.FileName, std::cerr))
            return ExitNoAnswer;
        if (!session.LinkUsable()) {
            const TReadiness readiness = session.Readiness();
            if (options.Json)
                PrintJson(std::cout, ReadinessToJson(session, readiness));
            else
                PrintLines(std::cout, readiness.Lines);
            return ExitNotReady;
        }

        TInterruptGuard interrupt;
        bool compared = false;
        std::vector<std::string> differences;
        session.Updater().Compare(
            [&](TKivUpdater&, const std::vector<std::string>& found) {
                compared = true;
                differences = found;
            },
            progress.Start("Идет сравнение. Пожалуйста подождите..."));
        progress.Finish();
        if (!compared) {
            std::cerr << "Сравнение прервано\n";
            return ExitInterrupted;
        }
        if (options.Json) {
            nlohmann::ordered_json json;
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

void RegisterCompare(CLI::App& app, TCommandAction& action)
{
    auto options = std::make_shared<TCompareOptions>();
    CLI::App* command = app.add_subcommand(
        "compare", "Сравнить прошивку в файле с прошивкой в приборе побайтно. Код 0: "
                   "совпадают; 3: нет связи или прибор сообщает о проблеме; 4: различаются.");
    command->add_option("--port", options->Port, "COM порт прибора (путь или имя устройства)")
        ->required();
    command->add_option("--file", options->FileName, "файл прошивки (.kfu)")->required();
    command->add_flag("--json", options->Json, "вывести результат в JSON");
    command->add_flag("--trace", options->Trace, "печатать строки трассировки в stderr");
    command->callback([options, &action] { action = [options] { return RunCompare(*options); }; });
}

}  // namespace kiv::cli
