#include "PortFollower.h"

#include "CliCommon.h"
#include "CliFailure.h"
#include "ComPortUnit.h"
#include "JournalRows.h"
#include "NetAddress.h"
#include "PortWrite.h"
#include "Trace.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>

namespace kiv::cli {
namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a port that cannot be opened is tried again: a missing one soon, for the adapter
// may come back any moment; one held by another program seldom, to leave it alone.
constexpr auto MissingRetry = 1s;
constexpr auto HeldRetry = 5s;
// A link that comes back this soon with the same device was one missed ping (a busy line,
// a slow answer), not an unplugging: the device stayed and is not written again. A device
// really unplugged and plugged back takes longer.
constexpr auto LinkFlicker = 2500ms;
// An idle port's waits end on a link event, on the link's word that the port went or came
// back, or on a stop; this is only the longest they last regardless.
constexpr auto IdleLook = 30s;

// Sleeps Duration or until Stop.
void SleepFor(std::chrono::milliseconds Duration, std::stop_token Stop)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, Stop, Duration, [] { return false; });
}

// A port given as a path is gone when the path is; a name (COM5) or a network address tells
// nothing of itself.
bool PortMissing(const std::string& Port)
{
    std::error_code ec;
    return Port.find('/') != std::string::npos && !IsNetworkPortName(Port) &&
           !std::filesystem::exists(Port, ec);
}

double SecondsSince(TClock::time_point Start)
{
    return std::chrono::duration<double>(TClock::now() - Start).count();
}

}  // namespace

std::vector<std::string> TMacRegistry::Enter(const std::string& Port, std::uint32_t MAC)
{
    std::lock_guard lock(Mutex_);
    std::vector<std::string> others;
    for (const auto& [port, mac] : Held_)
        if (mac == MAC && port != Port)
            others.push_back(port);
    Held_[Port] = MAC;
    return others;
}

void TMacRegistry::Leave(const std::string& Port)
{
    std::lock_guard lock(Mutex_);
    Held_.erase(Port);
}

// The write's phases and pages into the port's row.
class TPortFollower::TRowProgress final : public IPortProgress {
public:
    TRowProgress(TPortFollower& Follower, TPortRow& Row) : Follower_(Follower), Row_(Row) {}
    void Phase(std::string_view Name, std::int32_t Total) override
    {
        Row_.State = Name == "verify" ? TPortState::Verifying : TPortState::Writing;
        Row_.Position = 0;
        Row_.Total = Total;
        Follower_.Show(Row_);
    }
    void Step(std::int32_t Position, std::int32_t Total) override
    {
        Row_.Position = Position;
        Follower_.Context_.View->Progress(Follower_.Row_, Position, Total);
    }

private:
    TPortFollower& Follower_;
    TPortRow& Row_;
};

TPortFollower::TPortFollower(const TStationContext& Context, std::string Port, std::size_t Row)
    : Context_(Context), Port_(std::move(Port)), Row_(Row)
{
}

TPortFollower::~TPortFollower()
{
    RequestStop();
}

void TPortFollower::Start()
{
    Thread_ = std::jthread([this](std::stop_token Stop) {
        // Several ports trace at once: each line says whose it is.
        const TTraceTag tag(Port_);
        Run(Stop);
    });
}

void TPortFollower::RequestStop()
{
    Thread_.request_stop();
}

void TPortFollower::RequestRetry()
{
    Retry_ = true;
    std::lock_guard lock(SessionMutex_);
    if (Session_)
        Session_->WakeLinkEvents();
}

void TPortFollower::Show(const TPortRow& Row)
{
    Context_.View->Update(Row_, Row);
}

IJournal* TPortFollower::Journal()
{
    if (!JournalOpened_ && Context_.OpenJournal) {
        JournalOpened_ = true;
        Journal_ = Context_.OpenJournal();
    }
    return Journal_.get();
}

void TPortFollower::Run(std::stop_token Stop)
{
    while (!Stop.stop_requested()) {
        TCliSession session;
        // Idle ports cost no wake-ups: a stop wakes the session's loop itself.
        session.CheckOnlyWhenWoken();
        const std::stop_callback wake(Stop, [&session] { session.WakeLinkEvents(); });
        try {
            session.OpenLink(Port_);
        } catch (const EPortException& e) {
            TPortRow row;
            const std::string prefix = "Невозможно открыть порт " + Port_ + ": ";
            row.Reason = e.Message().rfind(prefix, 0) == 0 ? e.Message().substr(prefix.size()) : e.Message();
            // A COM name has no file to look for: the open's own reason tells that the adapter
            // is not there.
            const bool missing = PortMissing(Port_) || row.Reason == PortNotFoundReason;
            row.State = missing ? TPortState::PortGone : TPortState::LeftAlone;
            Show(row);
            SleepFor(missing ? MissingRetry : HeldRetry, Stop);
            continue;
        }
        Show({});
        {
            std::lock_guard lock(SessionMutex_);
            Session_ = &session;
        }
        Follow(session, Stop);
        std::lock_guard lock(SessionMutex_);
        Session_ = nullptr;
        return;
    }
}

void TPortFollower::Follow(TCliSession& Session, std::stop_token Stop)
{
    const TKivUpdater& updater = Session.Updater();
    bool gone = false;
    while (!Stop.stop_requested()) {
        // Waits for a device; says so when the port itself goes and comes back.
        Session.RunLinkEvents(
            [&] { return updater.GetConnected() || Stop.stop_requested() || PortMissing(Port_) != gone; },
            IdleLook);
        if (Stop.stop_requested())
            return;
        if (!updater.GetConnected()) {
            if (PortMissing(Port_) != gone) {
                gone = !gone;
                TPortRow row;
                row.State = gone ? TPortState::PortGone : TPortState::Waiting;
                Show(row);
            }
            continue;
        }
        gone = false;
        Retry_ = false;
        Busy_ = true;
        HandleDevice(Session, Stop);
        Busy_ = false;
        while (WaitUntilGone(Session, Stop)) {
            Busy_ = true;
            HandleDevice(Session, Stop);
            Busy_ = false;
        }
        Context_.Macs->Leave(Port_);
        if (!Stop.stop_requested() && !updater.GetConnected()) {
            // Pulled together with its adapter: the row says the port went, not that it waits.
            gone = PortMissing(Port_);
            TPortRow row;
            row.State = gone ? TPortState::PortGone : TPortState::Waiting;
            Show(row);
        }
    }
}

TPortFollower::TDeviceId TPortFollower::DeviceId(TCliSession& Session)
{
    const TKivUpdater& updater = Session.Updater();
    TDeviceId id;
    id.Type = updater.GetDeviceHeader().AppDeviceID;
    id.Version = updater.GetDeviceHeader().AppVersion;
    if (updater.GetDeviceHeaderSource() == TBootHeaderSource::FullBlock)
        id.MAC = static_cast<std::uint32_t>(updater.GetDeviceHeader().MAC);
    return id;
}

bool TPortFollower::WaitUntilGone(TCliSession& Session, std::stop_token Stop)
{
    const TKivUpdater& updater = Session.Updater();
    const TDeviceId device = DeviceId(Session);
    for (;;) {
        // The device stays until its link goes: never written twice, unless a failure's
        // retry is asked for.
        while (updater.GetConnected() && !Stop.stop_requested()) {
            if (Retry_.exchange(false) && LastFailed_)
                return true;
            Session.RunLinkEvents(
                [&] { return !updater.GetConnected() || Stop.stop_requested() || Retry_.load(); }, IdleLook);
        }
        if (Stop.stop_requested())
            return false;
        Session.RunLinkEvents([&] { return updater.GetConnected() || Stop.stop_requested(); }, LinkFlicker);
        if (!updater.GetConnected() || !(DeviceId(Session) == device))
            return false;
        Trace(Port_ + ": связь с прибором восстановилась, прибор тот же");
    }
}

std::optional<std::string> TPortFollower::WhyWrite(TCliSession& Session, TPortRow& Row,
                                                   const TCatalogueFile& File, std::stop_token Stop)
{
    if (Context_.Force)
        return "--force";
    if (!Row.MAC)
        return "MAC прибора не прочитан";
    if (!MacNamesOneDevice(*Row.MAC))
        return "MAC " + Hex8(static_cast<std::int32_t>(*Row.MAC)) + " не отличает прибор";
    IJournal* journal = Journal();
    if (!journal)
        return "журнал не ведётся";
    if (!journal->HasVerifiedWrite(*Row.DeviceType, *Row.MAC, File.Sha256))
        return "журнал: не прошит этим файлом";
    // The journal names a device by its MAC, and MACs repeat: only the device itself can say
    // that it holds the file. The comparison reads and changes nothing.
    TKivUpdater& updater = Session.Updater();
    Row.State = TPortState::Verifying;
    Row.Position = 0;
    Row.Total = updater.GetCompareReadBlocks();
    Show(Row);
    bool compared = false;
    bool identical = false;
    updater.Compare(
        [&](TKivUpdater&, const std::vector<std::string>& Differences) {
            compared = true;
            identical = Differences.empty();
        },
        [&](TDevice&, std::int32_t Position, std::int32_t Total, bool& Cancel, const std::string&) {
            Cancel = Stop.stop_requested();
            Context_.View->Progress(Row_, Position, Total);
        });
    if (!compared)
        return std::nullopt;  // stopped
    if (identical)
        return std::nullopt;
    return "журнал: прошит этим файлом, но сравнение нашло различия";
}

void TPortFollower::HandleDevice(TCliSession& Session, std::stop_token Stop)
{
    const auto started = TClock::now();
    TKivUpdater& updater = Session.Updater();
    TPortRow row;
    row.State = TPortState::Identifying;
    row.Since = started;
    row.DeviceType = updater.GetDeviceHeader().AppDeviceID;
    row.DeviceName = Session.DeviceName(*row.DeviceType);
    if (updater.GetDeviceHeaderSource() == TBootHeaderSource::FullBlock)
        row.MAC = static_cast<std::uint32_t>(updater.GetDeviceHeader().MAC);
    if (row.MAC) {
        const std::vector<std::string> others = Context_.Macs->Enter(Port_, *row.MAC);
        if (!others.empty()) {
            row.Warning = "такой же MAC " + Hex8(static_cast<std::int32_t>(*row.MAC)) +
                          " у прибора на порту " + others.front();
            Context_.View->Message(row.Warning, Port_);
        }
    }
    Show(row);

    LastFailed_ = false;
    TJournalRecord record(Journal(), Context_.Source(), "write", Port_);
    record.SetProblemSink([this](const std::string& Text) { Context_.View->Message(Text, Port_); });
    record.SetDevice(updater, row.DeviceName);
    record.Entry().Warning = row.Warning;
    // The row's result; the journal entry ends with it (a skipped device has none).
    const auto finish = [&](TPortState State, int ExitCode, std::string Reason,
                            std::optional<bool> Complete = std::nullopt) {
        row.State = State;
        row.ExitCode = ExitCode;
        row.Reason = std::move(Reason);
        row.Seconds = SecondsSince(started);
        LastFailed_ = IsFailure(State);
        if (State != TPortState::AlreadyWritten)
            record.Finish(State == TPortState::NotReady ? JournalResult::NotReady : std::string(ResultName(ExitCode)),
                          row.Reason, Complete);
        Show(row);
    };

    try {
        if (!Session.DeviceMessage().empty())
            return finish(TPortState::NotReady, ExitNotReady, Session.DeviceMessage());
        const TFileChoice choice = Context_.Catalogue->Choose(Session);
        if (!choice.File)
            return finish(TPortState::NotReady, ExitNotReady, choice.Reason);
        const TCatalogueFile& file = Context_.Catalogue->Files()[*choice.File];
        row.File = file.Name;
        record.Entry().FileName = file.Name;
        record.Entry().FileSha256 = file.Sha256;
        record.Entry().FileAppVersion = file.AppVersion;
        const std::optional<std::string> why = WhyWrite(Session, row, file, Stop);
        if (!why) {
            if (Stop.stop_requested())
                return;
            row.Why = "журнал: прошит этим файлом; сравнение: совпадает";
            return finish(TPortState::AlreadyWritten, ExitOk, {});
        }
        row.Why = *why;

        TPortResult result;
        result.Port = Port_;
        TRowProgress progress(*this, row);
        try {
            WriteAndVerify(Session, progress, Stop, result, record);
        } catch (const std::exception& e) {
            TakeFailure(e, result);
        }
        if (result.ExitCode == ExitOk)
            finish(TPortState::Done, ExitOk, {}, result.Complete);
        else if (result.Complete == false)
            finish(TPortState::HalfWritten, result.ExitCode, result.Message, result.Complete);
        else
            finish(TPortState::Failed, result.ExitCode, result.Message, result.Complete);
    } catch (const std::exception& e) {
        // The catalogue's file read, or the journal's look-up.
        const TFailure failure = FailureOf(e);
        finish(TPortState::Failed, failure.ExitCode, failure.Message);
    }
}

}  // namespace kiv::cli
