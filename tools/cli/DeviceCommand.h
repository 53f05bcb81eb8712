#pragma once
// What the device commands (probe, check, write, compare, read, watch) share on top of a
// session: their common options, trace routing, the start of a command on a session, the
// printed verdict and the verifying comparison.

#include "CliJournal.h"
#include "CliSession.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

namespace kiv::cli {

struct TDeviceCommandOptions {
    std::string Port;
    std::string File;  // the firmware file (--file), or read's output file (--out)
    bool Json = false;
    bool Trace = false;
};

// Adds --port (required), --json and --trace.
void AddLinkOptions(CLI::App& Command, TDeviceCommandOptions& Options,
                    const std::string& PortHelp = "COM порт прибора (путь или имя устройства)");
// Adds --json and --trace.
void AddOutputFlags(CLI::App& Command, bool& Json, bool& Trace);
// Adds the required --file.
void AddFirmwareFileOption(CLI::App& Command, std::string& File);

// With --trace the trace lines go to stderr, one a line.
void RouteTrace(const TDeviceCommandOptions& Options);

// Routes trace lines to Sink while it lives (a display that keeps its lines in place), then
// puts the previous sink back. Does nothing when not Enabled.
class TTraceRoute {
public:
    TTraceRoute(bool Enabled, std::function<void(std::string_view Line)> Sink);
    ~TTraceRoute();
    TTraceRoute(const TTraceRoute&) = delete;
    TTraceRoute& operator=(const TTraceRoute&) = delete;

private:
    bool Enabled_;
    std::function<void(std::string_view)> Previous_;
};

// The start the commands on a session share (check, write, compare, read): trace routed,
// FileName loaded (none when empty), the port opened and the link waited for; then Body runs
// on the session, with progress on stderr. ExitNoAnswer, the message on stderr, when no link
// event came. Raises what loading and opening raise, and what Body raises: a failure is the
// caller's to report.
int RunOnLink(const TDeviceCommandOptions& Options, const std::string& FileName,
              const std::function<int(TCliSession& Session, TProgressPrinter& Progress)>& Body);

// RunOnLink as one journal entry: Record takes the file before the port is opened and the
// device once the link is up; an error that ends the command finishes the entry with its
// outcome; no answer, and any end Body left unfinished, finish it by the exit code. Body
// calls Record.Begin() before it sends anything.
int RunRecordedOnLink(const TDeviceCommandOptions& Options, const std::string& FileName, TJournalRecord& Record,
                      const std::function<int(TCliSession& Session, TProgressPrinter& Progress)>& Body);

// "Запись невозможна: reason; reason" from the verdict's lines, on one line.
std::string VerdictText(const std::vector<std::string>& Lines);

// The readiness verdict: the JSON document, or its lines.
void PrintReadiness(TCliSession& Session, const TReadiness& Readiness, bool Json);

// Reads the device back and compares it with the file, showing progress under Title, and
// prints the outcome (PrintComparison). Returns ExitOk, ExitDifferent, or ExitInterrupted
// after printing Interrupted.
int CompareAndReport(TCliSession& Session, TProgressPrinter& Progress, bool Json,
                     nlohmann::ordered_json Document, const std::string& Title,
                     const std::string& Interrupted);
// A finished comparison: the match or the table of differing bytes; with Json, Document
// completed with "identical", "differences" and, when given, "complete" (the device holds no
// half-written firmware). Returns ExitOk or ExitDifferent.
int PrintComparison(bool Json, nlohmann::ordered_json Document,
                    const std::vector<std::string>& Differences,
                    std::optional<bool> Complete = std::nullopt);

}  // namespace kiv::cli
