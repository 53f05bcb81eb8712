#pragma once
// What a production station knows of its ports, whichever front end shows it: each port's
// state and device (TPortRow), the counters of the results (TStationCounter), and the view
// the station's engine tells every change to (IStationView): the command line's terminal and
// JSON display, or the station's window.
//
// Errors: none. Threads: TPortRow and the totals are plain values; a TStationCounter is not
// thread-safe (its owner serialises the calls); a view is called from every port's thread
// and from the station's own thread, and guards itself.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// A device is being identified, written or verified.
bool IsRunning(TPortState State);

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
    // Distinct devices that got a result other than "уже прошит", and those of them whose
    // first result was "готово": a device written on its second attempt is not a first pass.
    std::size_t Devices = 0;
    std::size_t FirstPass = 0;
    double PerHour() const { return Seconds > 0 ? static_cast<double>(Written) * 3600.0 / Seconds : 0.0; }
    // Percent of Devices; none before the first device.
    std::optional<double> FirstPassYield() const
    {
        if (Devices == 0)
            return std::nullopt;
        return 100.0 * static_cast<double>(FirstPass) / static_cast<double>(Devices);
    }
};

// "запись 12/64", "не готов: reason", ... as rows and lines show a state.
std::string StateText(const TPortRow& Row);
// The state's word alone: "запись", "не готов", ... (a tile shows the reason apart).
std::string StateWord(TPortState State);

// Counts each port's results as its rows change. A device is told from the next by its type
// and MAC; without a MAC, by the port and its plugging (a row back to waiting ends a device).
class TStationCounter {
public:
    // Port Index's row went from Previous to Row.
    void Count(std::size_t Index, const TPortRow& Previous, const TPortRow& Row);
    const TStationTotals& Totals() const { return Totals_; }

private:
    TStationTotals Totals_;
    std::map<std::string, bool> Devices_;  // device key: its first result was "готово"
    std::vector<std::size_t> Pluggings_;   // per port, devices that went
};

// Where a station tells what happens on its ports.
class IStationView {
public:
    using TClock = std::chrono::steady_clock;
    virtual ~IStationView() = default;
    // A new row for Port (or the row it already has), shown as followed: its index.
    virtual std::size_t AddPort(const std::string& Port, const std::string& Description = {}) = 0;
    // The row's new state. A result counts in the totals once, when it is set.
    virtual void Update(std::size_t Index, const TPortRow& Row) = 0;
    // Pages done of the row's phase.
    virtual void Progress(std::size_t Index, std::int32_t Position, std::int32_t Total) = 0;
    // A warning, the journal's trouble, a trace line; Port empty when it is no port's.
    virtual void Message(std::string_view Text, std::string_view Port = {}, std::string_view Event = "message") = 0;
    // Rows the journal still has to send; nullopt: the journal sends nothing.
    virtual void SetPending(std::optional<std::size_t> Pending) = 0;
    // A view that paints on the station's own thread: when it wants to, and the paint.
    virtual TClock::time_point NextRedraw() const { return TClock::time_point::max(); }
    virtual void Redraw(TClock::time_point Now = TClock::now()) { (void)Now; }
};

}  // namespace kiv::cli
