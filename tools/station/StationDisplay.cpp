/*
 * Keeps one entry per port under a mutex and shows the entries either as a block repainted on the
 * terminal or as one text or JSON line per event. Port threads hand in rows and progress, and the
 * station's thread sleeps until NextRedraw, calls Redraw and is woken early by the change hook.
 * Methods ending in Locked, and the render helpers they use, expect the caller to hold the mutex.
 * Rows pass through the counter on their way in, which gives the totals. At the end Close paints
 * the block a last time, and PrintSummary then writes below it.
 */
#include "StationDisplay.h"

#include "CliCommon.h"
#include "JournalService.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kiv::cli {
namespace {

// Limits in characters, so that one long name cannot push the other columns off the line.
constexpr std::size_t MaxPortColumns = 28;
constexpr std::size_t MaxDeviceColumns = 30;

// Format must take exactly one double. The result is cut at 31 bytes.
std::string Fixed(double Value, const char* Format)
{
    char text[32];
    std::snprintf(text, sizeof text, Format, Value);
    return text;
}

// The fixed words of the JSON "event" key, kept apart from the display text that StateText gives.
// Done is told as "written" and Failed as "error".
const char* EventName(TPortState State)
{
    switch (State) {
    case TPortState::Waiting: return "waiting";
    case TPortState::Identifying: return "identifying";
    case TPortState::Writing: return "writing";
    case TPortState::Verifying: return "verifying";
    case TPortState::Done: return "written";
    case TPortState::AlreadyWritten: return "already written";
    case TPortState::NotReady: return "not ready";
    case TPortState::Failed: return "error";
    case TPortState::HalfWritten: return "half-written";
    case TPortState::PortGone: return "port gone";
    case TPortState::LeftAlone: return "left alone";
    }
    return "";
}

// The device's result says why it was written or skipped.
bool IsDecision(const TPortRow& Row)
{
    // A reason alone is not enough: in other states the text forms leave Why out, while the JSON
    // event still carries it.
    return !Row.Why.empty() && (Row.State == TPortState::Done || Row.State == TPortState::AlreadyWritten);
}

// A long port name (udev's by-id names run to 60 characters) keeps its end, where the
// adapter's serial number is.
std::string ShortPort(const std::string& Port)
{
    // Byte offsets where UTF-8 characters begin. Bytes of the form 10xxxxxx continue a character
    // and are skipped, so the cut below never splits one.
    std::vector<std::size_t> starts;  // of each character
    for (std::size_t i = 0; i < Port.size(); ++i)
        if ((static_cast<unsigned char>(Port[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    if (starts.size() <= MaxPortColumns)
        return Port;
    // One column goes to the ellipsis. With 60 characters the cut starts at character 60 - 27 =
    // 33, which leaves 27 characters and "…", 28 in all.
    return "…" + Port.substr(starts[starts.size() - (MaxPortColumns - 1)]);
}

std::string DeviceText(const TPortRow& Row)
{
    if (!Row.DeviceName.empty())
        return Row.DeviceName;
    return Row.DeviceType ? std::to_string(*Row.DeviceType) : std::string();
}

}  // namespace

// Block_ is built from the member Width_, not the argument, so it gets the value raised to at
// least 40. That needs Width_ to be declared before Block_ in the class.
TStationDisplay::TStationDisplay(std::ostream& Out, TMode Mode, std::size_t Width,
                                 TClock::time_point Start)
    : Out_(Out), Mode_(Mode), Width_(std::max<std::size_t>(Width, 40)), Start_(Start), Block_(Out, Width_)
{
}

// Returns the index that Update and Progress take. A port that comes back gets its old entry and
// index, with no second "following" line. Entries are only appended here, so an index handed out
// earlier stays valid.
std::size_t TStationDisplay::AddPort(const std::string& Port, const std::string& Description)
{
    std::lock_guard lock(Mutex_);
    for (std::size_t i = 0; i < Entries_.size(); ++i)
        if (Entries_[i].Port == Port)
            return i;
    TEntry entry;
    entry.Port = Port;
    Entries_.push_back(std::move(entry));
    MarkChangedLocked();
    const double time = Since(TClock::now());
    if (Mode_ == TMode::Json) {
        // Rounded to tenths: 12.34 becomes 123.4, then 123, then 12.3.
        PrintJsonLine(Out_, {{"time", std::round(time * 10) / 10}, {"port", Port},
                             {"event", "following"}, {"description", Description}});
    } else {
        const std::string line = Fixed(time, "%8.1f с  ") + "Отслеживается порт " + Printable(Port) +
                                 (Description.empty() ? "" : " (" + Printable(Description) + ")");
        // While the block is live, text has to go through it. After Close the block is no longer
        // repainted, and plain output follows it.
        if (Mode_ == TMode::Terminal && !Closed_)
            Block_.Above(line);
        else
            Out_ << line << '\n' << std::flush;
    }
    return Entries_.size() - 1;
}

// Takes a port's new row, counts it, tells it if it differs from the last one told, and decides
// what stays in sight. An index that AddPort did not return makes at() throw.
void TStationDisplay::Update(std::size_t Index, const TPortRow& Row)
{
    std::lock_guard lock(Mutex_);
    TEntry& entry = Entries_.at(Index);
    // A copy, because entry.Row is overwritten below and the old row is still needed for the
    // counter and for a kept failure.
    const TPortRow previous = entry.Row;
    // Against what was told last, not the row kept in sight: a port that went is told once,
    // whether its follower or the port list noticed it first, and whatever reason came along.
    const TPortRow& told = entry.LastTold;
    // The first row of an entry is always told. Changes of position, total or seconds alone are
    // not events, so progress does not flood the output.
    const bool event = !entry.Told ||
                       (told.State == TPortState::PortGone && Row.State == TPortState::PortGone
                            ? false
                            : told.State != Row.State || told.Reason != Row.Reason ||
                                  told.DeviceType != Row.DeviceType || told.MAC != Row.MAC ||
                                  told.Warning != Row.Warning || told.File != Row.File ||
                                  told.Why != Row.Why);
    // The previous row is the one in sight: after a kept failure it is still that failure, not the
    // Waiting row that was told since.
    Counter_.Count(Index, previous, Row);
    // A failure stays in sight when its device goes: the next device replaces it.
    const bool keepFailure = IsFailure(previous.State) &&
                             (Row.State == TPortState::Waiting || Row.State == TPortState::PortGone);
    // The new row goes in first even when a failure will be kept, because EventLocked prints
    // entry.Row. So after Failed, a Waiting row is told as waiting while the table goes back to
    // the failure; a following Identifying row then replaces it.
    entry.Row = Row;
    entry.Told = true;
    if (event)
        entry.LastTold = Row;
    MarkChangedLocked();
    if (event && Mode_ != TMode::Terminal)
        EventLocked(Index, TClock::now());
    if (keepFailure) {
        entry.Row = previous;
        // Only the warning comes from the new row, so an old warning does not outlive its cause.
        entry.Row.Warning = Row.Warning;
    }
}

// Changes only the numbers of the row in sight. It tells no event, so outside the terminal mode it
// prints nothing.
void TStationDisplay::Progress(std::size_t Index, std::int32_t Position, std::int32_t Total)
{
    std::lock_guard lock(Mutex_);
    TPortRow& row = Entries_.at(Index).Row;
    row.Position = Position;
    row.Total = Total;
    MarkChangedLocked();
}

TPortRow TStationDisplay::Row(std::size_t Index) const
{
    std::lock_guard lock(Mutex_);
    return Entries_.at(Index).Row;
}

// Prints at once in every mode and touches no row. Event appears only in JSON, where an empty Port
// becomes null.
void TStationDisplay::Message(std::string_view Text, std::string_view Port, std::string_view Event)
{
    std::lock_guard lock(Mutex_);
    const double time = Since(TClock::now());
    if (Mode_ == TMode::Json) {
        nlohmann::ordered_json json{{"time", std::round(time * 10) / 10}};
        json["port"] = Port.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(Port);
        json["event"] = Event;
        json["message"] = Text;
        PrintJsonLine(Out_, json);
        return;
    }
    const std::string line = Fixed(time, "%8.1f с  ") +
                             (Port.empty() ? std::string() : Printable(Port) + ": ") + Printable(Text);
    if (Mode_ == TMode::Terminal && !Closed_)
        Block_.Above(line);
    else
        Out_ << line << '\n' << std::flush;
}

void TStationDisplay::SetPending(std::optional<std::size_t> Pending)
{
    std::lock_guard lock(Mutex_);
    // The station sets the count on each pass of its loop, so only a different value asks for a
    // repaint. An empty value means no journal line in the block and a null "unsent" in the
    // summary.
    if (Pending_ != Pending)
        MarkChangedLocked();
    Pending_ = Pending;
}

// Wake runs with Mutex_ held, on the thread that made the change, so it must not call back into
// the display. Because the swap takes the same mutex, the old hook is not running and will not be
// called again once this returns.
void TStationDisplay::SetChangeWake(std::function<void()> Wake)
{
    std::lock_guard lock(Mutex_);
    Wake_ = std::move(Wake);
}

void TStationDisplay::MarkChangedLocked()
{
    // Only the first change since the last repaint wakes the station: a hundred progress steps
    // between two repaints cost one wake. The woken thread may ask NextRedraw at once, but it
    // waits for the mutex and so sees Changed_ already set.
    if (!Changed_ && Mode_ == TMode::Terminal && !Closed_ && Wake_)
        Wake_();
    Changed_ = true;
}

// The latest moment the station may sleep to. The far future means there is nothing to repaint, as
// in the line modes and after Close.
TStationDisplay::TClock::time_point TStationDisplay::NextRedrawLocked() const
{
    if (Mode_ != TMode::Terminal || Closed_)
        return TClock::time_point::max();
    if (!Block_.Painted())
        return TClock::time_point{};  // long past: now
    // A burst of changes is painted together, no sooner than MinRedrawInterval after the last
    // paint.
    if (Changed_)
        return LastPaint_ + MinRedrawInterval;
    // The totals' devices per hour and the running rows' seconds move on by themselves.
    const bool running = std::any_of(Entries_.begin(), Entries_.end(),
                                     [](const TEntry& e) { return IsRunning(e.Row.State); });
    return LastPaint_ + (running ? std::chrono::seconds(1) : std::chrono::seconds(10));
}

TStationDisplay::TClock::time_point TStationDisplay::NextRedraw() const
{
    std::lock_guard lock(Mutex_);
    return NextRedrawLocked();
}

// Does nothing before the repaint is due, so the loop can call it on every pass, whatever woke it.
void TStationDisplay::Redraw(TClock::time_point Now)
{
    std::lock_guard lock(Mutex_);
    if (Mode_ != TMode::Terminal || Closed_ || Now < NextRedrawLocked())
        return;
    Block_.Paint(RenderBlock(Now));
    LastPaint_ = Now;
    Changed_ = false;
}

void TStationDisplay::Close()
{
    std::lock_guard lock(Mutex_);
    if (Mode_ != TMode::Terminal || Closed_)
        return;
    // Painted whether due or not, so that changes made since the last repaint are in the block
    // that stays on the screen.
    Block_.Paint(RenderBlock(TClock::now()));
    Closed_ = true;
}

TStationTotals TStationDisplay::Totals(TClock::time_point Now) const
{
    std::lock_guard lock(Mutex_);
    // The counter's totals are copied and the running time is added to the copy.
    TStationTotals totals = Counter_.Totals();
    totals.Seconds = Since(Now);
    return totals;
}

void TStationDisplay::PrintSummary(TClock::time_point Now)
{
    // Totals locks Mutex_ itself, so it has to be called before the lock below; the other order
    // would lock the mutex twice on one thread.
    const TStationTotals totals = Totals(Now);
    std::lock_guard lock(Mutex_);
    if (Mode_ == TMode::Json) {
        PrintJsonLine(Out_, {{"time", std::round(totals.Seconds * 10) / 10},
                             {"event", "summary"},
                             {"written", totals.Written},
                             {"failed", totals.Failed},
                             {"skipped", totals.Skipped},
                             {"perHour", std::round(totals.PerHour())},
                             {"unsent", Pending_ ? nlohmann::ordered_json(*Pending_) : nlohmann::ordered_json(nullptr)},
                             {"exitCode", totals.HighestCode}});
        return;
    }
    // Written straight to the stream, not through the block, so on a terminal Close has to come
    // first.
    Out_ << "Итог: записано " << totals.Written << ", ошибок " << totals.Failed << ", пропущено "
         << totals.Skipped << ", приборов в час " << Fixed(totals.PerHour(), "%.0f")
         << ", время работы " << Fixed(totals.Seconds, "%.0f") << " с\n"
         << std::flush;
}

std::vector<std::string> TStationDisplay::RenderBlock(TClock::time_point Now) const
{
    using TCells = std::vector<std::string>;
    // Row 0 is the heading, so table row r belongs to Entries_[r - 1] further down.
    std::vector<TCells> table{{"Порт", "Состояние", "Прибор", "MAC", "с"}};
    for (const TEntry& entry : Entries_) {
        const TPortRow& row = entry.Row;
        // A waiting port shows no seconds; running rows count up and results show their final
        // time.
        const bool timed = IsRunning(row.State) || IsResult(row.State);
        table.push_back({ShortPort(Printable(entry.Port)), Printable(StateText(row)),
                         CutToColumns(Printable(DeviceText(row)), MaxDeviceColumns),
                         row.MAC ? Hex8(static_cast<std::int32_t>(*row.MAC)) : std::string(),
                         timed ? Fixed(RowSeconds(row, Now), "%.1f") : std::string()});
    }
    std::vector<std::size_t> widths(table.front().size(), 0);
    for (const TCells& cells : table)
        for (std::size_t c = 0; c < cells.size(); ++c)
            widths[c] = std::max(widths[c], TextWidth(cells[c]));
    // The state takes what the other columns leave of the line, and at least its own word.
    std::size_t others = 0;
    for (std::size_t c = 0; c < widths.size(); ++c)
        if (c != 1)
            others += widths[c] + 2;
    // With a width of 80 and other columns of 12, 20, 8 and 5, others is 14 + 22 + 10 + 7 = 53 and
    // the state gets at most 80 - 1 - 53 = 26, which leaves the last column free. The test against
    // others + 12 keeps the subtraction from wrapping below zero and the upper bound from falling
    // under 11, which clamp requires.
    widths[1] = std::clamp<std::size_t>(widths[1], 11, Width_ > others + 12 ? Width_ - 1 - others : 11);

    std::vector<std::string> lines;
    for (std::size_t r = 0; r < table.size(); ++r) {
        TCells& cells = table[r];
        if (TextWidth(cells[1]) > widths[1])
            cells[1] = CutToColumns(cells[1], widths[1] - 1) + "…";
        std::string line;
        for (std::size_t c = 0; c + 1 < cells.size(); ++c)
            line += PadRight(cells[c], widths[c]) + "  ";
        // Seconds right-aligned.
        line += std::string(widths.back() - TextWidth(cells.back()), ' ') + cells.back();
        // Warnings and reasons follow the table and are not counted in its widths, so such a line
        // can be longer than Width_.
        if (r > 0 && !Entries_[r - 1].Row.Warning.empty())
            line += "  ВНИМАНИЕ: " + Printable(Entries_[r - 1].Row.Warning);
        if (r > 0 && IsDecision(Entries_[r - 1].Row))
            line += "  (" + Printable(Entries_[r - 1].Row.Why) + ")";
        // Rows without seconds end in padding. For a line of blanks only, npos + 1 is 0 and the
        // whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(std::move(line));
    }
    // Worked out here instead of through Totals, which would lock the mutex the caller already
    // holds.
    TStationTotals totals = Counter_.Totals();
    totals.Seconds = Since(Now);
    lines.push_back("Записано: " + std::to_string(totals.Written) + "   ошибок: " +
                    std::to_string(totals.Failed) + "   пропущено: " + std::to_string(totals.Skipped) +
                    "   приборов в час: " + Fixed(totals.PerHour(), "%.0f"));
    if (Pending_)
        lines.push_back("журнал: " + RowsWaitingText(*Pending_) + " отправки");
    return lines;
}

// Must run while entry.Row is still the new row, before Update puts a kept failure back.
void TStationDisplay::EventLocked(std::size_t Index, TClock::time_point Now)
{
    const TEntry& entry = Entries_[Index];
    if (Mode_ == TMode::Json)
        PrintJsonLine(Out_, EventJson(entry, Now));
    else
        Out_ << LineText(entry, Now) << '\n' << std::flush;
}

std::string TStationDisplay::LineText(const TEntry& Entry, TClock::time_point Now) const
{
    const TPortRow& row = Entry.Row;
    std::string line = Fixed(Since(Now), "%8.1f с  ") + Printable(Entry.Port) + ": " + StateText(row);
    if (const std::string device = DeviceText(row); !device.empty())
        line += ", " + device;
    if (row.MAC)
        line += ", MAC " + Hex8(static_cast<std::int32_t>(*row.MAC));
    if (!row.File.empty())
        line += ", файл " + row.File;
    if (IsResult(row.State))
        line += ", " + Fixed(row.Seconds, "%.1f") + " с";
    if (!row.Warning.empty())
        line += "; ВНИМАНИЕ: " + row.Warning;
    if (IsDecision(row))
        line += "; " + row.Why;
    // The pieces above are mostly joined raw; this one pass makes the whole line printable, file
    // name, warning and reason included.
    return Printable(line);
}

// Every key is present in every event, with null where there is no value, so a reader need not
// test for missing keys. Only "message" stays an empty string when there is no reason.
nlohmann::ordered_json TStationDisplay::EventJson(const TEntry& Entry, TClock::time_point Now) const
{
    const TPortRow& row = Entry.Row;
    const nlohmann::ordered_json none(nullptr);
    nlohmann::ordered_json json;
    json["time"] = std::round(Since(Now) * 10) / 10;
    json["port"] = Entry.Port;
    json["event"] = EventName(row.State);
    json["state"] = StateText(row);
    json["deviceType"] = row.DeviceType ? nlohmann::ordered_json(*row.DeviceType) : none;
    json["deviceName"] = row.DeviceName.empty() ? none : nlohmann::ordered_json(row.DeviceName);
    json["MAC"] = row.MAC ? nlohmann::ordered_json(Hex8(static_cast<std::int32_t>(*row.MAC))) : none;
    json["file"] = row.File.empty() ? none : nlohmann::ordered_json(row.File);
    json["seconds"] = IsResult(row.State) ? nlohmann::ordered_json(std::round(row.Seconds * 10) / 10) : none;
    json["message"] = row.Reason;
    json["warning"] = row.Warning.empty() ? none : nlohmann::ordered_json(row.Warning);
    json["why"] = row.Why.empty() ? none : nlohmann::ordered_json(row.Why);
    // The state is asked before the exit code, so a skipped device is told apart from one that was
    // written.
    json["result"] = IsResult(row.State) ? nlohmann::ordered_json(row.State == TPortState::AlreadyWritten
                                                                     ? "already written"
                                                                     : std::string(ResultName(row.ExitCode)))
                                         : none;
    json["exitCode"] = IsResult(row.State) ? nlohmann::ordered_json(row.ExitCode) : none;
    return json;
}

// A result keeps the time stored in its row; any other state counts from Since up to Now, so it
// grows with each repaint.
double TStationDisplay::RowSeconds(const TPortRow& Row, TClock::time_point Now) const
{
    if (IsResult(Row.State))
        return Row.Seconds;
    return std::chrono::duration<double>(Now - Row.Since).count();
}

double TStationDisplay::Since(TClock::time_point Now) const
{
    return std::chrono::duration<double>(Now - Start_).count();
}

}  // namespace kiv::cli
