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

#include "StationState.h"
#include "TerminalBlock.h"

namespace kiv::cli {

class TStationDisplay final : public IStationView {
public:
    enum class TMode { Terminal, Lines, Json };
    static constexpr std::chrono::milliseconds MinRedrawInterval{100};

    TStationDisplay(std::ostream& Out, TMode Mode, std::size_t Width = 80,
                    TClock::time_point Start = TClock::now());
    TStationDisplay(const TStationDisplay&) = delete;
    TStationDisplay& operator=(const TStationDisplay&) = delete;

    // A new row for Port (or the row it already has), shown as followed: its index.
    std::size_t AddPort(const std::string& Port, const std::string& Description = {}) override;
    // The row's new state; an event unless only the counters changed. A result counts in the
    // totals once, when it is set.
    void Update(std::size_t Index, const TPortRow& Row) override;
    // Pages done of the row's phase: no event, only a repaint.
    void Progress(std::size_t Index, std::int32_t Position, std::int32_t Total) override;
    TPortRow Row(std::size_t Index) const;
    // A warning or a trace line: above the rows, or a line (an object of Event) of its own.
    void Message(std::string_view Text, std::string_view Port = {}, std::string_view Event = "message") override;
    // Rows the journal still has to send; nullopt: the journal sends nothing. The JSON
    // summary gives it as "unsent".
    void SetPending(std::optional<std::size_t> Pending) override;

    // Terminal: paints when something changed and MinRedrawInterval has passed (the seconds
    // of running rows change too: at least once a second).
    void Redraw(TClock::time_point Now = TClock::now()) override;
    // When Redraw would paint next; max() when it has nothing to paint before a change.
    TClock::time_point NextRedraw() const override;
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
    TStationCounter Counter_;
    std::optional<std::size_t> Pending_;
    TTerminalBlock Block_;
    bool Changed_ = true;
    bool Closed_ = false;
    TClock::time_point LastPaint_{};
    std::function<void()> Wake_;
};

}  // namespace kiv::cli
