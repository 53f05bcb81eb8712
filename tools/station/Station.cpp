#include "Station.h"

#include "CliCommon.h"
#include "CliSession.h"
#include "DeviceCommand.h"
#include "PortFollower.h"
#include "SerialPortWatchUnit.h"
#include "StationCatalogue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

namespace kiv::cli {
namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The port list is read again at least this often, in case a change went unnoticed.
constexpr auto Rescan = 5s;
// How often the journal's rows still to send are counted, when it sends to a server.
constexpr auto PendingLook = 1s;

// The station's thread waits in the port watch; Ctrl-C and the display's changes wake it
// there, so an idle station's thread wakes only for the watch and its rescans.
std::atomic<TSerialPortWatch*> InterruptWatch{nullptr};
void WakeOnInterrupt()
{
    if (TSerialPortWatch* watch = InterruptWatch.load())
        watch->Wake();
}

// Sets the wakes up while the watch lives; the followers, which may still change the display
// while they stop, are gone before it.
class TWakeHooks {
public:
    TWakeHooks(TSerialPortWatch& Watch, TStationDisplay& Display) : Display_(Display)
    {
        InterruptWatch.store(&Watch);
        TInterruptGuard::SetWake(WakeOnInterrupt);
        Display_.SetChangeWake([&Watch] { Watch.Wake(); });
    }
    ~TWakeHooks()
    {
        Display_.SetChangeWake({});
        TInterruptGuard::SetWake(nullptr);
        InterruptWatch.store(nullptr);
    }
    TWakeHooks(const TWakeHooks&) = delete;
    TWakeHooks& operator=(const TWakeHooks&) = delete;

private:
    TStationDisplay& Display_;
};

// Where the journal's server trouble is told while it lives.
class TServerWatchGuard {
public:
    TServerWatchGuard(TJournalService& Service, TServerWatch Watch) : Service_(Service)
    {
        Service_.SetServerWatch(std::move(Watch));
    }
    ~TServerWatchGuard() { Service_.SetServerWatch({}); }
    TServerWatchGuard(const TServerWatchGuard&) = delete;
    TServerWatchGuard& operator=(const TServerWatchGuard&) = delete;

private:
    TJournalService& Service_;
};

class TStation {
public:
    TStation(const TStationOptions& Options, const TStationContext& Context, TStationDisplay& Display)
        : Options_(Options), Context_(Context), Display_(Display)
    {
    }

    void Follow(const std::string& Port, const std::string& Description = {})
    {
        const std::size_t row = Display_.AddPort(Port, Description);
        Followers_.push_back(std::make_unique<TPortFollower>(Context_, Port, row));
        Followers_.back()->Start();
    }

    // Follows the auto ports that came, lets go of the ones that went (once no device is
    // being worked on there: a write on a port that went fails by itself).
    void Rescan()
    {
        std::set<std::string> present;
        for (const TSerialPortInfo& port : ListAutoPorts(Options_.Roots)) {
            present.insert(port.Name);
            if (!Followed(port.Name))
                Follow(port.Name, port.Description);
        }
        for (auto it = Followers_.begin(); it != Followers_.end();) {
            TPortFollower& follower = **it;
            if (present.count(follower.Port()) || follower.Busy()) {
                ++it;
                continue;
            }
            const std::size_t row = follower.Row();
            it = Followers_.erase(it);  // joins
            TPortRow gone;
            gone.State = TPortState::PortGone;
            Display_.Update(row, gone);
        }
    }

    void StopAll()
    {
        for (auto& follower : Followers_)
            follower->RequestStop();
        Followers_.clear();
    }

private:
    bool Followed(const std::string& Port) const
    {
        return std::any_of(Followers_.begin(), Followers_.end(),
                           [&](const auto& f) { return f->Port() == Port; });
    }

    const TStationOptions& Options_;
    const TStationContext& Context_;
    TStationDisplay& Display_;
    std::vector<std::unique_ptr<TPortFollower>> Followers_;
};

}  // namespace

int RunStation(const TStationOptions& Options, std::ostream& Out, std::ostream& Err,
               TStationDisplay::TMode Mode, std::size_t Width)
{
    const TCatalogue catalogue(Options.Files);
    // Before any port: a journal that cannot be opened stops the station here.
    TCliJournal journal(Options.Journal, "write", Err, {}, false);
    TStationDisplay display(Out, Mode, Width);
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
    // The server's trouble is shown as it begins and as it ends, in every mode.
    const TServerWatchGuard serverWatch(journal.Service(), [&display](const std::string& Text, bool) {
        display.Message(Text, {}, "journal");
    });
    TMacRegistry macs;
    TStationContext context;
    context.Catalogue = &catalogue;
    context.Display = &display;
    context.Macs = &macs;
    if (journal.Service().Enabled())
        context.OpenJournal = [&journal] { return journal.Open(); };
    context.Source = journal.Source();
    context.Force = Options.Force;

    TInterruptGuard interrupt;
    const auto start = TClock::now();
    const auto end = Options.Seconds > 0
                         ? start + std::chrono::duration_cast<TClock::duration>(
                                       std::chrono::duration<double>(Options.Seconds))
                         : TClock::time_point::max();
    // Watched before the first listing, so an adapter plugged in between is not missed. With
    // named ports only its wait is used.
    TSerialPortWatch watch(Options.Roots);
    const TWakeHooks hooks(watch, display);
    TStation station(Options, context, display);
    auto nextRescan = start + Rescan;
    if (Options.AutoPorts) {
        station.Rescan();
    } else {
        for (const std::string& port : Options.Ports)
            station.Follow(port);
    }

    const bool server = journal.Service().HasServer();
    std::size_t waiting = 0;  // results the journal refused, as last told
    while (!TInterruptGuard::Requested()) {
        const auto now = TClock::now();
        if (now >= end)
            break;
        auto until = std::min(end, display.NextRedraw());
        if (Options.AutoPorts)
            until = std::min(until, nextRescan);
        if (server || waiting > 0)
            until = std::min(until, now + PendingLook);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(until - now, TClock::duration::zero()));
        const bool changed = watch.WaitForChange(std::min<std::chrono::milliseconds>(wait, Rescan));
        if (Options.AutoPorts && (changed || TClock::now() >= nextRescan)) {
            station.Rescan();
            nextRescan = TClock::now() + Rescan;
        }
        if (server)
            display.SetPending(journal.Service().PendingCount());
        if (const std::size_t results = journal.Service().WaitingResults(); results != waiting) {
            waiting = results;
            display.Message(waiting > 0 ? journal.WaitingNotice() : "Журнал: ждавшие результаты записаны");
        }
        display.Redraw();
    }
    station.StopAll();
    // Results the journal refused get their bounded wait while the display still shows it.
    const bool kept = journal.SettleResults([&display](const std::string& Text) { display.Message(Text); });
    if (server) {
        // The summary's count of rows still to send is the one the run ends with.
        if (journal.Service().ServerReachable())
            journal.Service().Flush(std::chrono::seconds(10));
        try {
            display.SetPending(journal.Service().CountPending());
        } catch (const std::exception&) {
            display.SetPending(journal.Service().PendingCount());
        }
    }
    display.Close();
    display.PrintSummary();
    return kept ? display.Totals().HighestCode : std::max(display.Totals().HighestCode, 1);
}

}  // namespace kiv::cli
