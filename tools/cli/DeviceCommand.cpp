/*
 * Runs a command's body on a started device session and prints what came of it. RunOnLink routes
 * the trace, settles the port name, starts the session and hands it to the body; RunRecordedOnLink
 * wraps that run in a journal record and fills in the file and the device before the body starts.
 * Bodies can report through PrintReadiness and PrintComparison, which write to stdout, while
 * traces, progress and the interruption text go to stderr and stay out of the JSON.
 */
#include "DeviceCommand.h"

#include "AutoPort.h"
#include "CliCommon.h"
#include "Commands.h"
#include "PortNameCheck.h"
#include "Trace.h"

#include <iostream>

namespace kiv::cli {

// CLI11 keeps references to the fields of Options and fills them while parsing, so Options must
// outlive the parse.
void AddLinkOptions(CLI::App& Command, TDeviceCommandOptions& Options, const std::string& PortHelp)
{
    Command.add_option("--port", Options.Port,
                       PortHelp + " " + NetworkPortHelp + "; auto — найти порт, где отвечает прибор")
        ->required()
        ->check(PortNameCheck());
    AddOutputFlags(Command, Options.Json, Options.Trace);
}

void AddOutputFlags(CLI::App& Command, bool& Json, bool& Trace)
{
    Command.add_flag("--json", Json, "вывести результат в JSON");
    Command.add_flag("--trace", Trace, "печатать строки трассировки в stderr");
}

void AddFirmwareFileOption(CLI::App& Command, std::string& File)
{
    // FileNameGiven refuses only an empty name; a missing or malformed file comes to light when it
    // is loaded.
    Command.add_option("--file", File, "файл прошивки (.kfu)")->required()->check(FileNameGiven());
}

void RouteTrace(const TDeviceCommandOptions& Options)
{
    // The sink captures nothing and stays in place after the return, unlike that of TTraceRoute.
    if (Options.Trace)
        SetTraceSink([](std::string_view line) { std::cerr << Printable(line) << '\n'; });
}

// Whatever Sink refers to must outlive this object. Nested routes must end in reverse order, since
// each puts back the sink it found.
TTraceRoute::TTraceRoute(bool Enabled, std::function<void(std::string_view Line)> Sink)
    : Enabled_(Enabled)
{
    if (Enabled_)
        Previous_ = SetTraceSink(std::move(Sink));
}

TTraceRoute::~TTraceRoute()
{
    if (Enabled_)
        SetTraceSink(std::move(Previous_));
}

int RunOnLink(const TDeviceCommandOptions& Options, const std::string& FileName,
              const std::function<int(TCliSession& Session, TProgressPrinter& Progress)>& Body)
{
    RouteTrace(Options);
    // A copy, because auto is to be replaced by the port found while Options keeps what the user
    // typed.
    std::string port = Options.Port;
    ResolveAutoPort(port, std::cerr);
    TProgressPrinter progress(std::cerr, StderrIsTerminal());
    TCliSession session;
    if (!session.Start(port, FileName, std::cerr))
        return ExitNoAnswer;
    return Body(session, progress);
}

int RunRecordedOnLink(const TDeviceCommandOptions& Options, const std::string& FileName, TJournalRecord& Record,
                      const std::function<int(TCliSession& Session, TProgressPrinter& Progress)>& Body)
{
    if (!FileName.empty())
        Record.SetFile(FileName);
    return Record.Run([&] {
        const int code = RunOnLink(Options, FileName, [&](TCliSession& Session, TProgressPrinter& Progress) {
            const TKivUpdater& updater = Session.Updater();
            if (updater.GetFileLoaded())
                Record.Entry().FileAppVersion = updater.GetFileHeader().AppVersion;
            if (updater.GetConnected())
                Record.SetDevice(updater, Session.DeviceName(updater.GetDeviceHeader().AppDeviceID));
            return Body(Session, Progress);
        });
        // Reached whenever a code is returned, also when the link never came up and Body did not
        // run; an exception passes it by.
        Record.Finish(std::string(ResultName(code)), code == ExitNoAnswer ? NoAnswerMessage(Options.Port) : "");
        return code;
    });
}

// A space follows the first line and "; " separates the rest: {"A:", "b", "c"} gives "A: b; c". No
// lines give an empty text.
std::string VerdictText(const std::vector<std::string>& Lines)
{
    std::string text;
    for (std::size_t i = 0; i < Lines.size(); ++i)
        text += i == 0 ? Lines[i] : (i == 1 ? " " : "; ") + Lines[i];
    return text;
}

void PrintReadiness(TCliSession& Session, const TReadiness& Readiness, bool Json)
{
    if (Json)
        PrintJson(std::cout, ReadinessToJson(Session, Readiness));
    else
        PrintLines(std::cout, Readiness.Lines);
}

int CompareAndReport(TCliSession& Session, TProgressPrinter& Progress, bool Json,
                     nlohmann::ordered_json Document, const std::string& Title,
                     const std::string& Interrupted)
{
    // Set only by the callback. Without it, an interrupted comparison would leave an empty list of
    // differences and pass for a match.
    bool compared = false;
    std::vector<std::string> differences;
    Session.Updater().Compare(
        [&](TKivUpdater&, const std::vector<std::string>& found) {
            compared = true;
            differences = found;
        },
        Progress.Start(Title));
    Progress.Finish();
    if (!compared) {
        std::cerr << Interrupted << '\n';
        return ExitInterrupted;
    }
    return PrintComparison(Json, std::move(Document), differences);
}

// An unset Complete leaves the key out of the JSON instead of writing null. The exit code follows
// Differences alone, whatever Complete holds.
int PrintComparison(bool Json, nlohmann::ordered_json Document,
                    const std::vector<std::string>& Differences, std::optional<bool> Complete)
{
    if (Json) {
        Document["identical"] = Differences.empty();
        Document["differences"] = DifferencesToJson(Differences);
        if (Complete)
            Document["complete"] = *Complete;
        PrintJson(std::cout, Document);
    } else if (Differences.empty()) {
        std::cout << "Прошивки в файле и в приборе совпадают!\n";
    } else {
        PrintDifferences(std::cout, Differences);
    }
    return Differences.empty() ? ExitOk : ExitDifferent;
}

}  // namespace kiv::cli
