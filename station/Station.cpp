#include "Station.h"

#include "DeviceSession.h"
#include "PortFollower.h"
#include "SerialPortWatchUnit.h"
#include "StationCatalogue.h"

#include <algorithm>
#include <set>

namespace kiv::cli {
namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The port list is read again at least this often, in case a change went unnoticed.
constexpr auto RescanEvery = 5s;
// How often the journal's rows still to send are counted, when it sends to a server.
constexpr auto PendingLook = 1s;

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

}  // namespace

struct TStation::TImpl {
    TImpl(const TStationOptions& Options, IStationView& View, std::ostream& Err)
        : Options_(Options), View_(View), Catalogue_(Options.Files),
          // Before any port: a journal that cannot be opened stops the station here.
          Journal_(Options.Journal, "write", Err, {}, false),
          // The server's trouble is shown as it begins and as it ends.
          ServerWatch_(Journal_.Service(), [&View](const std::string& Text, bool) { View.Message(Text, {}, "journal"); }),
          // Watched before the first listing, so an adapter plugged in between is not missed.
          // With named ports only its wait is used.
          Watch_(Options.Roots)
    {
        Context_.Catalogue = &Catalogue_;
        Context_.View = &View_;
        Context_.Macs = &Macs_;
        if (Journal_.Service().Enabled())
            Context_.OpenJournal = [this] { return Journal_.Open(); };
        Context_.SetSource(Journal_.Source());
        Context_.Force = Options.Force;
    }

    void Follow(const std::string& Port, const std::string& Description = {})
    {
        const std::size_t row = View_.AddPort(Port, Description);
        auto follower = std::make_unique<TPortFollower>(Context_, Port, row);
        follower->Start();
        std::lock_guard lock(FollowersMutex_);
        Followers_.push_back(std::move(follower));
    }

    bool Followed(const std::string& Port)
    {
        std::lock_guard lock(FollowersMutex_);
        return std::any_of(Followers_.begin(), Followers_.end(),
                           [&](const auto& f) { return f->Port() == Port; });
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
        for (;;) {
            std::unique_ptr<TPortFollower> gone;
            {
                std::lock_guard lock(FollowersMutex_);
                const auto it = std::find_if(Followers_.begin(), Followers_.end(), [&](const auto& f) {
                    return !present.count(f->Port()) && !f->Busy();
                });
                if (it == Followers_.end())
                    break;
                gone = std::move(*it);
                Followers_.erase(it);
            }
            const std::size_t row = gone->Row();
            gone.reset();  // joins, outside the lock: a retry may be waiting for it
            TPortRow goneRow;
            goneRow.State = TPortState::PortGone;
            View_.Update(row, goneRow);
        }
    }

    void StopAll()
    {
        std::vector<std::unique_ptr<TPortFollower>> followers;
        {
            std::lock_guard lock(FollowersMutex_);
            followers.swap(Followers_);
        }
        // Every port stops at once; then each is joined.
        for (auto& follower : followers)
            follower->RequestStop();
        followers.clear();
    }

    const TStationOptions Options_;
    IStationView& View_;
    const TCatalogue Catalogue_;
    TCliJournal Journal_;
    const TServerWatchGuard ServerWatch_;
    TSerialPortWatch Watch_;
    TMacRegistry Macs_;
    TStationContext Context_;
    std::mutex FollowersMutex_;
    std::vector<std::unique_ptr<TPortFollower>> Followers_;
};

TStation::TStation(const TStationOptions& Options, IStationView& View, std::ostream& Err)
    : Impl_(std::make_unique<TImpl>(Options, View, Err))
{
}

TStation::~TStation()
{
    Impl_->StopAll();
}

void TStation::Wake()
{
    Impl_->Watch_.Wake();
}

void TStation::Retry(const std::string& Port)
{
    std::lock_guard lock(Impl_->FollowersMutex_);
    for (const auto& follower : Impl_->Followers_)
        if (follower->Port() == Port)
            follower->RequestRetry();
}

void TStation::SetOperator(const std::string& Operator)
{
    TJournalSource source = Impl_->Context_.Source();
    source.Operator = Operator;
    Impl_->Context_.SetSource(std::move(source));
}

const TCatalogue& TStation::Catalogue() const
{
    return Impl_->Catalogue_;
}

TCliJournal& TStation::Journal()
{
    return Impl_->Journal_;
}

bool TStation::Run(const std::function<bool()>& Stopped)
{
    TImpl& impl = *Impl_;
    const TStationOptions& options = impl.Options_;
    TCliJournal& journal = impl.Journal_;
    IStationView& view = impl.View_;
    const auto start = TClock::now();
    const auto end = options.Seconds > 0
                         ? start + std::chrono::duration_cast<TClock::duration>(
                                       std::chrono::duration<double>(options.Seconds))
                         : TClock::time_point::max();
    auto nextRescan = start + RescanEvery;
    if (options.AutoPorts) {
        impl.Rescan();
    } else {
        for (const std::string& port : options.Ports)
            impl.Follow(port);
    }

    const bool server = journal.Service().HasServer();
    std::size_t waiting = 0;  // results the journal refused, as last told
    while (!Stopped()) {
        const auto now = TClock::now();
        if (now >= end)
            break;
        auto until = std::min(end, view.NextRedraw());
        if (options.AutoPorts)
            until = std::min(until, nextRescan);
        if (server || waiting > 0)
            until = std::min(until, now + PendingLook);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(until - now, TClock::duration::zero()));
        const bool changed = impl.Watch_.WaitForChange(std::min<std::chrono::milliseconds>(wait, RescanEvery));
        if (options.AutoPorts && (changed || TClock::now() >= nextRescan)) {
            impl.Rescan();
            nextRescan = TClock::now() + RescanEvery;
        }
        if (server)
            view.SetPending(journal.Service().PendingCount());
        if (const std::size_t results = journal.Service().WaitingResults(); results != waiting) {
            waiting = results;
            view.Message(waiting > 0 ? journal.WaitingNotice() : "Журнал: ждавшие результаты записаны");
        }
        view.Redraw();
    }
    impl.StopAll();
    // Results the journal refused get their bounded wait while the view still shows it.
    const bool kept = journal.SettleResults([&view](const std::string& Text) { view.Message(Text); });
    if (server) {
        // The count of rows still to send is the one the run ends with.
        if (journal.Service().ServerReachable())
            journal.Service().Flush(std::chrono::seconds(10));
        try {
            view.SetPending(journal.Service().CountPending());
        } catch (const std::exception&) {
            view.SetPending(journal.Service().PendingCount());
        }
    }
    return kept;
}

}  // namespace kiv::cli
