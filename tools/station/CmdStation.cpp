// station --file F [--file G ...] (--port P ... | --ports auto) [--journal URL] [--station NAME]
// [--operator NAME] [--force] [--json] [--seconds N]: a production station (Station.h) shown
// on the terminal, as lines or as JSON (StationDisplay.h).

#include "CliCommon.h"
#include "CliFailure.h"
#include "CliPlatform.h"
#include "CliSession.h"
#include "Commands.h"
#include "DeviceCommand.h"
#include "Station.h"
#include "StationDisplay.h"
#include "StationOptions.h"

#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>

namespace kiv::cli {
namespace {

// The station's thread waits in its port watch; Ctrl-C and the display's changes wake it
// there, so an idle station's thread wakes only for the watch and its rescans.
std::atomic<TStation*> InterruptStation{nullptr};
void WakeOnInterrupt()
{
    if (TStation* station = InterruptStation.load())
        station->Wake();
}

// Sets the wakes up while the station lives; its followers, which may still change the
// display while they stop, are gone before it.
class TWakeHooks {
public:
    TWakeHooks(TStation& Station, TStationDisplay& Display) : Display_(Display)
    {
        InterruptStation.store(&Station);
        TInterruptGuard::SetWake(WakeOnInterrupt);
        Display_.SetChangeWake([&Station] { Station.Wake(); });
    }
    ~TWakeHooks()
    {
        Display_.SetChangeWake({});
        TInterruptGuard::SetWake(nullptr);
        InterruptStation.store(nullptr);
    }
    TWakeHooks(const TWakeHooks&) = delete;
    TWakeHooks& operator=(const TWakeHooks&) = delete;

private:
    TStationDisplay& Display_;
};

// The exit code: 0 when no device failed, else the highest code of a failed device (1 at
// least when results were lost). Out: the display; Err: what the journal says at its end.
int RunStation(const TStationOptions& Options, std::ostream& Out, std::ostream& Err,
               TStationDisplay::TMode Mode, std::size_t Width)
{
    TStationDisplay display(Out, Mode, Width);
    TStation station(Options, display, Err);
    // Trace lines go to stderr, each with its port; on a terminal they go above the block
    // instead, on the same screen, so that the block is not torn.
    std::mutex traceMutex;
    const TTraceRoute traceRoute(Options.Trace, [&display, &Err, &traceMutex, Mode](std::string_view Line) {
        if (Mode == TStationDisplay::TMode::Terminal) {
            display.Message(Line);
            return;
        }
        std::lock_guard lock(traceMutex);
        Err << Printable(Line) << '\n' << std::flush;
    });
    TInterruptGuard interrupt;
    bool kept = false;
    {
        const TWakeHooks hooks(station, display);
        kept = station.Run([] { return TInterruptGuard::Requested(); });
    }
    display.Close();
    display.PrintSummary();
    return kept ? display.Totals().HighestCode : std::max(display.Totals().HighestCode, 1);
}

int RunStationCommand(TStationOptions& Station)
{
    const TStationDisplay::TMode mode = Station.Json ? TStationDisplay::TMode::Json
                                        : StdoutIsTerminal() ? TStationDisplay::TMode::Terminal
                                                             : TStationDisplay::TMode::Lines;
    try {
        return RunStation(Station, std::cout, std::cerr, mode,
                          mode == TStationDisplay::TMode::Terminal ? StdoutColumns() : 80);
    } catch (const std::exception& e) {
        if (!Station.Json)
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
    AddStationOptions(*command, *options);
    command->add_flag("--json", options->Station.Json, "по объекту JSON на событие");
    command->add_flag("--trace", options->Station.Trace, "печатать строки трассировки");
    command->add_option("--seconds", options->Station.Seconds, "завершить через N секунд")
        ->check(CLI::PositiveNumber);
    command->callback([options, &action, command] {
        // `--trace station` and `station --trace` are one request.
        if (const CLI::Option* trace = command->get_parent()->get_option_no_throw("--trace"); trace && trace->count() > 0)
            options->Station.Trace = true;
        CheckStationOptions(*options);
        action = {[options] { return RunStationCommand(options->Station); }, options->Station.Json};
    });
}

}  // namespace kiv::cli
