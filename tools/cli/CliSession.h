#pragma once
// What the device commands of kivupdater-cli (check, write, compare, read, watch) share on
// top of the session on one port (DeviceSession.h): progress output on stderr, Ctrl-C as the
// cancel request, and the JSON and tables of a verdict and a comparison.
//
// Threads: see each class.

#include "DeviceSession.h"
#include "CliPlatform.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kiv::cli {

// Ctrl-C as a cancel request: while a guard lives, SIGINT (and SIGTERM, and SIGHUP from a
// closed terminal) only raises a flag, which the progress callbacks hand to the transfer as
// Cancel, so it stops between pages.
class TInterruptGuard {
public:
    TInterruptGuard();
    ~TInterruptGuard();
    TInterruptGuard(const TInterruptGuard&) = delete;
    TInterruptGuard& operator=(const TInterruptGuard&) = delete;
    static bool Requested();
    // Wake runs in the signal handler, after the flag is raised (on Linux it must be
    // async-signal-safe), until the guard goes; nullptr for none.
    static void SetWake(void (*Wake)());
};

// Progress of one transfer on `Err`: a bar redrawn in place on a terminal, otherwise a
// line at every tenth of the way. The event also hands a pending Ctrl-C over as Cancel.
// A printer that goes away with its bar open ends the line, so that a failure's message,
// printed after the command has unwound, starts on a line of its own.
class TProgressPrinter {
public:
    TProgressPrinter(std::ostream& Err, bool Terminal);
    ~TProgressPrinter() { Finish(); }
    TProgressPrinter(const TProgressPrinter&) = delete;
    TProgressPrinter& operator=(const TProgressPrinter&) = delete;
    // Starts a new transfer under Title.
    TProgressEvent Start(const std::string& Title);
    // The same in two parts, for an operation that takes its cancel request elsewhere (a
    // write with its verification): Begin starts a transfer under Title, Show draws a step.
    void Begin(const std::string& Title);
    void Show(std::int32_t Position, std::int32_t Total);
    // Ends the bar's line on a terminal.
    void Finish();

private:

    std::ostream& Err_;
    bool Terminal_;
    std::string Title_;
    int LastTenth_ = -1;
    bool BarOpen_ = false;
};

// The verdict with what it rests on: file and device headers, link, message, mismatches.
nlohmann::ordered_json ReadinessToJson(TCliSession& Session, const TReadiness& Readiness);


// The comparison's differences as JSON objects {offset, file, device}.
nlohmann::ordered_json DifferencesToJson(const std::vector<std::string>& Differences);
// The table of differing bytes: the title row "Ячейка Файл Прибор", then one row per byte.
void PrintDifferences(std::ostream& Out, const std::vector<std::string>& Differences);
// The verdict's lines, one a line, made printable (they quote names from file and device).
void PrintLines(std::ostream& Out, const std::vector<std::string>& Lines);

}  // namespace kiv::cli
