#include "Station.h"

#include "CliSession.h"
#include "DeviceCommand.h"
#include "PortFollower.h"
#include "SerialPortWatchUnit.h"
#include "StationCatalogue.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

namespace kiv::cli {
namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often the station's thread looks at Ctrl-C and offers the display a repaint.
constexpr auto Tick = 100ms;
// The port list is read again at least this often, in case a change went unnoticed.
constexpr auto Rescan = 5s;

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
    TCliJournal journal(Options.Journal, "write", Err);
    TStationDisplay display(Out, Mode, Width);
    const TTraceRoute traceRoute(Options.Trace, [&display](std::string_view Line) { display.Message(Line); });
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
    TStation station(Options, context, display);
    std::unique_ptr<TSerialPortWatch> watch;
    auto nextRescan = start + Rescan;
    if (Options.AutoPorts) {
        // Watched before the first listing, so an adapter plugged in between is not missed.
        watch = std::make_unique<TSerialPortWatch>(Options.Roots);
        station.Rescan();
    } else {
        for (const std::string& port : Options.Ports)
            station.Follow(port);
    }

    while (!TInterruptGuard::Requested() && TClock::now() < end) {
        if (watch) {
            const bool changed = watch->WaitForChange(Tick);
            if (changed || TClock::now() >= nextRescan) {
                station.Rescan();
                nextRescan = TClock::now() + Rescan;
            }
        } else {
            std::this_thread::sleep_for(Tick);
        }
        if (journal.Service().HasServer())
            display.SetPending(journal.Service().PendingCount());
        display.Redraw();
    }
    station.StopAll();
    display.Close();
    display.PrintSummary();
    return display.Totals().HighestCode;
}

}  // namespace kiv::cli
