// kivupdater-cli: the updater's commands for scripts and the terminal.

#include "CliCommon.h"
#include "CliPlatform.h"
#include "Commands.h"
#include "RussianHelp.h"
#include "Trace.h"

#include <algorithm>
#include <iostream>

int main(int argc, char** argv)
{
    using namespace kiv::cli;
    PrepareConsole();

    // A reader that goes away (`| head`) must not kill a write between two pages: output
    // that cannot be written is noticed at the end instead (ExitCodeAfterOutput).
    IgnoreClosedPipe();

    CLI::App app("Программа обновления прошивки приборов Kiv: команды для терминала и "
                 "сценариев.",
                 "kivupdater-cli");
    app.require_subcommand(1);
    bool trace = false;
    app.add_flag("--trace", trace, "печатать строки трассировки в stderr");

    TCommandAction action;
    RegisterInspect(app, action);
    RegisterProbe(app, action);
    RegisterCheck(app, action);
    RegisterWrite(app, action);
    RegisterCompare(app, action);
    RegisterRead(app, action);
    RegisterWatch(app, action);
    RegisterPorts(app, action);
    RegisterStation(app, action);
    RegisterJournal(app, action);

    app.footer(ExitCodeHelp());
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; }))
        command->footer(ExitCodeHelp());
    kiv::tools::MakeHelpRussian(app);

    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> args = Utf8Arguments(argc, argv);
        std::reverse(args.begin(), args.end());
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        // Help and version are answers, not errors.
        return ExitCodeAfterOutput(code == 0 ? ExitOk : ExitUsage);
    }
    if (trace)
        kiv::SetTraceSink([](std::string_view line) { std::cerr << Printable(line) << '\n'; });

    if (!action.Run)
        return ExitUsage;
    int code = ExitFailure;
    try {
        code = action.Run();
    } catch (const std::exception& e) {
        code = ReportFailure(e, action.JsonErrors, std::cout, std::cerr);
    }
    return ExitCodeAfterOutput(code);
}
