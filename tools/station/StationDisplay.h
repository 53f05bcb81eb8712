#pragma once
// TStationDisplay: what a production station shows, one row per followed port.
//
// On a terminal the rows form a block repainted in place (port, state, device type and
// name, MAC, seconds), with the totals under it (written, failed, skipped, devices per hour)
// and, when the journal sends to a server, the rows still waiting to go. Events with a text of
// their own (a warning, a trace line) go above the block. Elsewhere every event is one line,
// or with JSON one object a line, flushed as it happens, so a pipe sees it at once.
// A device's result stays in its row after the device went when it is a failure, so an
// operator who unplugged it without looking still sees it; a good result gives way to
// "ждёт прибор".
//
// Errors: none of its own; the stream's state is not checked.
// Threads: every call from any thread (the ports' followers, the station's own thread);
// one mutex guards the rows and the stream.

#include <chrono>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "TerminalBlock.h"

namespace kiv::cli {

enum class TPortState {
    Waiting,         // ждёт прибор
    Identifying,     // опознание
    Writing,         // запись 12/64
    Verifying,       // проверка
    Done,            // готово
    AlreadyWritten,  // уже прошит
    NotReady,        // не готов: reason
    Failed,          // ошибка: reason
    HalfWritten,     // записан не полностью: reason
    PortGone,        // порт отключён
    LeftAlone,       // не отслеживается: reason (held by another program, ...)
};

// Whether a state ends a device's work, and how it counts in the totals.
bool IsResult(TPortState State);
bool IsFailure(TPortState State);

struct TPortRow {
    TPortState State = TPortState::Waiting;
    std::string Reason;  // NotReady, Failed, HalfWritten, LeftAlone
    std::int32_t Position = 0;
    std::int32_t Total = 0;
    std::optional<std::int32_t> DeviceType;
    std::string DeviceName;  // the settings document's name; empty when unknown
    std::optional<std::uint32_t> MAC;
    std::string File;     // the file chosen for the device
    double Seconds = 0;   // a result's time; running states count from Since
    std::chrono::steady_clock::time_point Since{};
    std::string Warning;  // another device with the same MAC, ...
    std::string Why;      // why the device is written or skipped
    int ExitCode = 0;     // a result's code, as the write command would exit
};

struct TStationTotals {
    std::size_t Written = 0;
    std::size_t Failed = 0;
    std::size_t Skipped = 0;
    int HighestCode = 0;  // of the failed devices; 0 when none failed
    double Seconds = 0;   // since the station started
    double PerHour() const { return Seconds > 0 ? static_cast<double>(Written) * 3600.0 / Seconds : 0.0; }
};

// "запись 12/64", "не готов: reason", ... as rows and lines show a state.
std::string StateText(const TPortRow& Row);

class TStationDisplay {
public:
    using TClock = std::chrono::steady_clock;
    enum class TMode { Terminal, Lines, Json };
    static constexpr std::chrono::milliseconds MinRedrawInterval{100};

    TStationDisplay(std::ostream& Out, TMode Mode, std::size_t Width = 80,
                    TClock::time_point Start = TClock::now());
    TStationDisplay(const TStationDisplay&) = delete;
    TStationDisplay& operator=(const TStationDisplay&) = delete;

    // A new row for Port (or the row it already has), shown as followed: its index.
    std::size_t AddPort(const std::string& Port, const std::string& Description = {});
    // The row's new state; an event unless only the counters changed. A result counts in the
    // totals once, when it is set.
    void Update(std::size_t Index, const TPortRow& Row);
    // Pages done of the row's phase: no event, only a repaint.
    void Progress(std::size_t Index, std::int32_t Position, std::int32_t Total);
    TPortRow Row(std::size_t Index) const;
    // A warning or a trace line: above the rows, or a line (an object of Event) of its own.
    void Message(std::string_view Text, std::string_view Port = {}, std::string_view Event = "message");
    // Rows the journal still has to send; nullopt: the journal sends nothing. The JSON
    // summary gives it as "unsent".
    void SetPending(std::optional<std::size_t> Pending);

    // Terminal: paints when something changed and MinRedrawInterval has passed (the seconds
    // of running rows change too: at least once a second).
    void Redraw(TClock::time_point Now = TClock::now());
    // When Redraw would paint next; max() when it has nothing to paint before a change.
    TClock::time_point NextRedraw() const;
    // Called (under the display's lock, so it must be brief and never call back) when a
    // terminal's block gets something new to paint after a paint: the caller of Redraw need
    // not look often while nothing changes.
    void SetChangeWake(std::function<void()> Wake);
    // Terminal: paints once more; nothing is painted after it.
    void Close();
    TStationTotals Totals(TClock::time_point Now = TClock::now()) const;
    // The last word: the totals and how long the station ran.
    void PrintSummary(TClock::time_point Now = TClock::now());

    // The lines a terminal shows now (header, rows, totals); for tests and the pictures.
    std::vector<std::string> RenderBlock(TClock::time_point Now) const;

private:
    struct TEntry {
        std::string Port;
        TPortRow Row;
        bool Told = false;  // the first state is an event even when it is the default
        TPortRow LastTold;  // the row of the last event
    };
    void EventLocked(std::size_t Index, TClock::time_point Now);
    std::string LineText(const TEntry& Entry, TClock::time_point Now) const;
    nlohmann::ordered_json EventJson(const TEntry& Entry, TClock::time_point Now) const;
    double RowSeconds(const TPortRow& Row, TClock::time_point Now) const;
    double Since(TClock::time_point Now) const;
    void MarkChangedLocked();
    TClock::time_point NextRedrawLocked() const;

    mutable std::mutex Mutex_;
    std::ostream& Out_;
    const TMode Mode_;
    const std::size_t Width_;
    const TClock::time_point Start_;
    std::vector<TEntry> Entries_;
    TStationTotals Totals_;
    std::optional<std::size_t> Pending_;
    TTerminalBlock Block_;
    bool Changed_ = true;
    bool Closed_ = false;
    TClock::time_point LastPaint_{};
    std::function<void()> Wake_;
};

}  // namespace kiv::cli
