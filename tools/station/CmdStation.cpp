// station --file F [--file G ...] (--port P ... | --ports auto) [--journal URL] [--station NAME]
// [--operator NAME] [--force] [--json] [--seconds N]: a production station (Station.h).

#include "AutoPort.h"
#include "CliCommon.h"
#include "CliFailure.h"
#include "CliPlatform.h"
#include "Commands.h"
#include "MultiWrite.h"
#include "PortNameCheck.h"
#include "Station.h"

#include <iostream>
#include <memory>

namespace kiv::cli {
namespace {

struct TStationCommandOptions {
    TStationOptions Station;
    std::string Ports;  // --ports
};

int RunStationCommand(TStationCommandOptions& Options)
{
    TStationOptions& station = Options.Station;
    station.AutoPorts = Options.Ports == AutoPortName;
    const TStationDisplay::TMode mode = station.Json ? TStationDisplay::TMode::Json
                                        : StdoutIsTerminal() ? TStationDisplay::TMode::Terminal
                                                             : TStationDisplay::TMode::Lines;
    try {
        return RunStation(station, std::cout, std::cerr, mode,
                          mode == TStationDisplay::TMode::Terminal ? StdoutColumns() : 80);
    } catch (const std::exception& e) {
        if (!station.Json)
            throw;
        // The stream stays one object a line, also for what stopped the station.
        TFailure failure = FailureOf(e);
        failure.Document["event"] = "error";
        PrintJsonLine(std::cout, failure.Document);
        std::cerr << failure.Message << '\n';
        return failure.ExitCode;
    }
}

}  // namespace

void RegisterStation(CLI::App& app, TCommandAction& action)
{
    auto options = std::make_shared<TStationCommandOptions>();
    CLI::App* command = app.add_subcommand(
        "station",
        "Станция прошивки: каждый порт отслеживается отдельно; прибор, подключённый к порту, "
        "записывается файлом, который ему подходит, и проверяется; затем порт ждёт, пока прибор "
        "отключат. Прибор, который по журналу уже записан и проверен тем же файлом и который "
        "при сравнении совпадает с файлом, не записывается повторно (\"уже прошит\"), если не "
        "указан --force; MAC 00000000 и FFFFFFFF прибор не отличают. На терминале — строка "
        "на порт и итоги под ними, иначе строка на событие, с --json — объект JSON на строку. "
        "Ctrl-C завершает работу после текущей страницы. Код 0, если ни один прибор не дал "
        "ошибки, иначе наибольший код среди приборов.");
    command->add_option("--file", options->Station.Files,
                        "файл прошивки (.kfu); несколько --file — каталог: каждому прибору тот, "
                        "что ему подходит")
        ->required();
    command->add_option("--port", options->Station.Ports,
                        std::string("порт станции, ") + NetworkPortHelp + "; можно указать несколько раз")
        ->check(PortNameCheck());
    command->add_option("--ports", options->Ports,
                        "auto — все USB-адаптеры (и имитаторы), в том числе подключённые позже")
        ->check(CLI::IsMember({std::string(AutoPortName)}));
    AddJournalOptions(*command, options->Station.Journal);
    command->add_flag("--force", options->Station.Force, "записывать и приборы, уже прошитые этим файлом");
    command->add_flag("--json", options->Station.Json, "по объекту JSON на событие");
    command->add_flag("--trace", options->Station.Trace, "печатать строки трассировки");
    command->add_option("--seconds", options->Station.Seconds, "завершить через N секунд")
        ->check(CLI::PositiveNumber);
    command->callback([options, &action, command] {
        // `--trace station` and `station --trace` are one request.
        if (const CLI::Option* trace = command->get_parent()->get_option_no_throw("--trace"); trace && trace->count() > 0)
            options->Station.Trace = true;
        const bool autoPorts = !options->Ports.empty();
        if (autoPorts == !options->Station.Ports.empty())
            throw CLI::ValidationError("--port", "укажите либо --port (один или несколько), либо --ports auto");
        if (const auto repeated = RepeatedPort(options->Station.Ports))
            throw CLI::ValidationError("--port", "порт " + *repeated + " указан дважды");
        action = {[options] { return RunStationCommand(*options); }, options->Station.Json};
    });
}

}  // namespace kiv::cli
