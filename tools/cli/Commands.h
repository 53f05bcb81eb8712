#pragma once
// Registration of the commands of kivupdater-cli. Each Register* adds one subcommand to
// the application; when the user picks it, the subcommand's parse callback stores in
// `action` what to run. The action returns the process exit code (CliFailure.h) and raises
// whatever ends the command early: main() shows every such failure the one way,
// ReportFailure.

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace kiv::cli {

struct TCommandAction {
    std::function<int()> Run;
    // A failure also prints its JSON error object on stdout (--json).
    bool JsonErrors = false;
};

// For an option that names a file: an empty name is a slip of the command line (exit 64),
// not a file that is missing.
inline CLI::Validator FileNameGiven()
{
    return CLI::Validator(
        [](std::string& Value) { return Value.empty() ? std::string("пустое имя файла") : std::string(); },
        "");
}

void RegisterInspect(CLI::App& app, TCommandAction& action);
void RegisterProbe(CLI::App& app, TCommandAction& action);
void RegisterCheck(CLI::App& app, TCommandAction& action);
void RegisterWrite(CLI::App& app, TCommandAction& action);
void RegisterCompare(CLI::App& app, TCommandAction& action);
void RegisterRead(CLI::App& app, TCommandAction& action);
void RegisterWatch(CLI::App& app, TCommandAction& action);
void RegisterPorts(CLI::App& app, TCommandAction& action);
void RegisterStation(CLI::App& app, TCommandAction& action);
void RegisterJournal(CLI::App& app, TCommandAction& action);

}  // namespace kiv::cli
