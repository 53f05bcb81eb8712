#pragma once
// TPortFollower: one port of a production station, followed in a thread of its own with its
// own session (updater, device link and event loop), as `watch` follows a port.
//
// Each device that links up is identified, given the catalogue's file that is ready for it,
// written and verified; the result goes to the port's row; then the port waits for the
// device to go, so a device left plugged in is never written twice. A device is "уже прошит"
// (unless forced) only when the journal shows it written and verified with the same file and
// a comparison of the device now finds the file in it; MACs that tell no device apart
// (00000000, FFFFFFFF) never count. The row says why a device was written or skipped. A device
// that is not ready gets its reasons, and nothing is sent to it. A device whose result was a
// failure is handled again, without unplugging, when a retry is asked for while it stays. A port that cannot be opened
// is tried again: a missing one every second, one held by another program every few seconds.
//
// Errors: nothing raised; every failure ends up in the port's row (and the journal).
// Threads: construction, Start, RequestStop, Busy and destruction from the station's
// thread; RequestRetry from any thread; the work in the follower's own thread. The destructor asks for a stop and joins:
// a write stops after its current page.

#include "JournalRecord.h"
#include "StationCatalogue.h"
#include "StationState.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kiv::cli {

// Which port holds a device with which MAC, so two devices with one MAC are noticed.
class TMacRegistry {
public:
    // Port now holds a device with MAC: the other ports that hold one with the same MAC.
    std::vector<std::string> Enter(const std::string& Port, std::uint32_t MAC);
    void Leave(const std::string& Port);

private:
    std::mutex Mutex_;
    std::map<std::string, std::uint32_t> Held_;
};

// What every port of a station shares; outlives the followers.
struct TStationContext {
    const TCatalogue* Catalogue = nullptr;
    IStationView* View = nullptr;
    TMacRegistry* Macs = nullptr;
    // Opens the journal for the calling thread (one connection a thread); empty: no journal.
    std::function<std::unique_ptr<IJournal>()> OpenJournal;
    bool Force = false;  // write devices the journal shows as written already

    // Who records: the station, the operator, the program's version. The operator may change
    // while the ports work; each device's entry takes the one of its start.
    TJournalSource Source() const
    {
        std::lock_guard lock(SourceMutex_);
        return Source_;
    }
    void SetSource(TJournalSource Source)
    {
        std::lock_guard lock(SourceMutex_);
        Source_ = std::move(Source);
    }

private:
    mutable std::mutex SourceMutex_;
    TJournalSource Source_;
};

class TPortFollower {
public:
    TPortFollower(const TStationContext& Context, std::string Port, std::size_t Row);
    ~TPortFollower();
    TPortFollower(const TPortFollower&) = delete;
    TPortFollower& operator=(const TPortFollower&) = delete;

    void Start();
    void RequestStop();
    // The device whose result was a failure is handled again if it is still there.
    void RequestRetry();
    // A device is being identified, written or verified.
    bool Busy() const { return Busy_.load(); }
    const std::string& Port() const { return Port_; }
    std::size_t Row() const { return Row_; }

private:
    class TRowProgress;
    // A device as the port tells one from the next: a MAC when its block gave one.
    struct TDeviceId {
        std::int32_t Type = 0;
        std::int32_t Version = 0;
        std::optional<std::uint32_t> MAC;
        // By MAC where both have one, else by version.
        bool operator==(const TDeviceId& Other) const
        {
            return Type == Other.Type && MAC == Other.MAC && (MAC || Version == Other.Version);
        }
    };
    static TDeviceId DeviceId(TCliSession& Session);
    // Until the device's link is gone for good (a missed ping that the next cycle puts
    // right, with the same device, is not its going) or Stop; true when, before that, a
    // retry of a failed device was asked for.
    bool WaitUntilGone(TCliSession& Session, std::stop_token Stop);

    void Run(std::stop_token Stop);
    void Follow(TCliSession& Session, std::stop_token Stop);
    void HandleDevice(TCliSession& Session, std::stop_token Stop);
    // Why the device gets File written; nullopt when it holds File already (or a stop ended
    // the comparison that would tell).
    std::optional<std::string> WhyWrite(TCliSession& Session, TPortRow& Row, const TCatalogueFile& File,
                                        std::stop_token Stop);
    void Show(const TPortRow& Row);
    IJournal* Journal();

    const TStationContext& Context_;
    const std::string Port_;
    const std::size_t Row_;
    std::atomic<bool> Busy_{false};
    std::atomic<bool> Retry_{false};
    bool LastFailed_ = false;  // the follower thread's: the last device's result was a failure
    std::mutex SessionMutex_;
    TCliSession* Session_ = nullptr;  // while one is open: woken for a retry
    std::unique_ptr<IJournal> Journal_;  // the follower thread's own
    bool JournalOpened_ = false;
    std::jthread Thread_;
};

}  // namespace kiv::cli
