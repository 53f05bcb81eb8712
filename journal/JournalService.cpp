/*
 * Keeps a program's journal rows in a local SQLite file and, when a server is set, delivers the
 * finished ones from a background thread. A journal handed out by Open passes each result to the
 * local file, and a result the file refuses goes to the backlog. A finished row raises Pending_
 * and Requested_ and wakes the sender, which reads unsent rows in batches, delivers them and marks
 * them sent. Mutex_ guards the request counters, the problem text and the watch; Pending_ and
 * Reachable_ are atomics, so they are read without it.
 */
#include "JournalService.h"

#include "SqliteJournal.h"
#include "Trace.h"

#include <utility>
#include <vector>

namespace kiv {
namespace {

std::vector<std::string> IdsOf(const std::vector<TJournalEntry>& Rows)
{
    std::vector<std::string> ids;
    ids.reserve(Rows.size());
    for (const TJournalEntry& row : Rows)
        ids.push_back(row.Id);
    return ids;
}

// The journal of one thread when rows also go to a server: rows go to the local file (the
// sender delivers them); whether a device holds a file is asked of both, the later write
// deciding, so a device written at another station of the line counts.
class TServerJournal : public IJournal {
public:
    TServerJournal(std::string File, TSqliteJournalOptions Options, TServerAddress Address,
                   TServerTimeouts Timeouts, const std::atomic<bool>& Reachable)
        : Local_(std::move(File), std::move(Options)), Address_(std::move(Address)), Timeouts_(Timeouts),
          Reachable_(Reachable)
    {
    }

    void Begin(TJournalEntry& Entry) override { Local_.Begin(Entry); }
    void Finish(const TJournalEntry& Entry) override { Local_.Finish(Entry); }
    bool Progress(const TJournalEntry& Entry) override { return Local_.Progress(Entry); }

    bool HasVerifiedWrite(std::int32_t DeviceType, std::uint32_t MAC, const std::string& FileSha256) override
    {
        // The local answer comes first and stands when the server is skipped or fails. Otherwise
        // the later start decides: a local "ok" write of file X at 10:00 and a server row for file
        // Y at 10:05 give false for X. On equal times the local row wins.
        std::optional<TLastWrite> last = Local_.LastWrite(DeviceType, MAC);
        // While the sender cannot reach the server, asking it would only add its time-out.
        if (Reachable_.load()) {
            try {
                if (!Server_)
                    Server_ = MakeJournalServer(Address_, Timeouts_);
                last = LaterWrite(last, Server_->LastWrite(DeviceType, MAC));
            } catch (const EJournalError& e) {
                Trace(std::string("Журнал: сервер не ответил о приборе, решает местный журнал: ") + e.what());
            }
        }
        return IsVerifiedWriteOf(last, FileSha256);
    }

private:
    TSqliteJournal Local_;
    TServerAddress Address_;
    TServerTimeouts Timeouts_;
    // Refers to the service's own flag, so this journal must be destroyed before the service.
    const std::atomic<bool>& Reachable_;
    std::unique_ptr<IJournalServer> Server_;
};

// A thread's journal whose results are never lost: one the file refuses waits in the backlog.
class TKeepingJournal : public IJournal {
public:
    TKeepingJournal(std::unique_ptr<IJournal> Inner, TResultBacklog& Backlog)
        : Inner_(std::move(Inner)), Backlog_(Backlog)
    {
    }
    void Begin(TJournalEntry& Entry) override { Inner_->Begin(Entry); }
    void Finish(const TJournalEntry& Entry) override
    {
        try {
            Inner_->Finish(Entry);
        } catch (const EJournalError& e) {
            // The entry is kept before the throw, so a caller that sees EJournalResultKept knows
            // the result is already in the backlog and need not repeat it.
            Backlog_.Keep(Entry);
            throw EJournalResultKept(e.what());
        }
    }
    bool Progress(const TJournalEntry& Entry) override { return Inner_->Progress(Entry); }
    bool HasVerifiedWrite(std::int32_t DeviceType, std::uint32_t MAC, const std::string& FileSha256) override
    {
        return Inner_->HasVerifiedWrite(DeviceType, MAC, FileSha256);
    }

private:
    std::unique_ptr<IJournal> Inner_;
    TResultBacklog& Backlog_;
};

}  // namespace

TJournalService::TJournalService(TJournalLocation Location, TJournalServiceOptions Options)
    : Location_(std::move(Location)), Options_(Options)
{
    if (!Enabled())
        return;
    if (!HasServer()) {
        // Spooled results are written in before MarkInterrupted runs; in the other order their
        // rows would still look unfinished and be marked as interrupted.
        TSqliteJournal journal(Location_.File, {Options_.BusyTimeout, {}, {}});
        Unspool(journal);
        journal.MarkInterrupted();
        // The backlog gets its journals from OpenFile, not Open: a keeping journal would put a
        // refused result back into the backlog that is trying to write it.
        Backlog_ = std::make_unique<TResultBacklog>([this] { return OpenFile(); }, SpoolPath(),
                                                    Options_.ResultRetry);
        return;
    }
    Address_ = ParseServerAddress(Location_.ServerUrl);
    {
        TSqliteJournal local(Location_.File, {Options_.BusyTimeout, Address_.Display, {}});
        Unspool(local);
        local.MarkInterrupted();
        Pending_ = local.UnsentCount(Address_.Display);
    }
    auto server = MakeJournalServer(Address_, Options_.ServerTimeouts, Stop_.get_token());
    try {
        // Only an unreachable server is caught here. Any other error, such as a refused login,
        // leaves the constructor, and no sender has been started by then.
        server->Connect();
        Reachable_ = true;
    } catch (const EJournalServerUnreachable& e) {
        // Flashing goes on; the rows wait for the server.
        std::lock_guard lock(Mutex_);
        Problem_ = e.what();
        Trace(std::string("Журнал: ") + e.what());
    }
    Backlog_ = std::make_unique<TResultBacklog>([this] { return OpenFile(); }, SpoolPath(), Options_.ResultRetry);
    if (Options_.Sender)
        Sender_ = std::jthread([this, server = std::move(server)]() mutable { Send(std::move(server)); });
}

TJournalService::~TJournalService()
{
    if (Backlog_) {
        // Results are settled while the sender still runs, so rows that reach the file now can
        // still go out in the Flush below.
        const TResultBacklog::TSettled settled = SettleResults();
        if (settled.Spooled > 0)
            Trace("Журнал: результатов сохранено в " + SpoolPath() + ": " + std::to_string(settled.Spooled));
        if (settled.Lost > 0)
            Trace("Журнал: результаты не записаны: " + settled.Problem);
        Backlog_.reset();
    }
    if (!Sender_.joinable())
        return;
    if (Reachable_.load() && Options_.FlushOnClose.count() > 0)
        Flush(Options_.FlushOnClose);
    Stop_.request_stop();
    {
        // The empty lock closes a gap: without it the stop and the notify could both fall between
        // the sender's check of its condition and its sleep, and the sender would sleep on until
        // its interval ended.
        std::lock_guard lock(Mutex_);
    }
    Changed_.notify_all();
    Sender_.join();
}

void TJournalService::Unspool(IJournal& Journal)
{
    try {
        Unspooled_ = WriteSpool(Journal, SpoolPath());
    } catch (const EJournalError& e) {
        // They stay in the spool for a start that can write them.
        Trace(std::string("Журнал: результаты из ") + SpoolPath() + " не записаны: " + e.what());
    }
}

void TJournalService::CheckWritable()
{
    if (!Enabled())
        return;
    TSqliteJournal journal(Location_.File, {Options_.BusyTimeout, {}, {}});
    journal.CheckWritable();
}

TResultBacklog::TSettled TJournalService::SettleResults()
{
    if (!Backlog_ || Settled_)
        return {};
    // Set before the wait, so the destructor does not wait a second time after an explicit call.
    Settled_ = true;
    return Backlog_->Settle(Options_.ResultWait);
}

std::unique_ptr<IJournal> TJournalService::Open()
{
    if (!Enabled())
        return nullptr;
    return std::make_unique<TKeepingJournal>(OpenFile(), *Backlog_);
}

std::unique_ptr<IJournal> TJournalService::OpenFile()
{
    if (!HasServer())
        return std::make_unique<TSqliteJournal>(Location_.File, TSqliteJournalOptions{Options_.BusyTimeout, {}, {}});
    TSqliteJournalOptions options{Options_.BusyTimeout, Address_.Display, [this] { RowFinished(); }};
    TServerTimeouts lookup = Options_.ServerTimeouts;
    // A device waits for this answer: a short one, or the local rows decide.
    lookup.Connect = std::min(lookup.Connect, std::chrono::milliseconds(2000));
    lookup.Query = std::min(lookup.Query, std::chrono::milliseconds(3000));
    return std::make_unique<TServerJournal>(Location_.File, std::move(options), Address_, lookup, Reachable_);
}

std::string RowsWaitingText(std::size_t Count)
{
    const std::size_t lastTwo = Count % 100;
    const std::size_t last = Count % 10;
    const char* words = "строк ждут";
    // Numbers ending in 11 to 14 keep the default form whatever their last digit: 112 gives "строк
    // ждут", while 21 gives "строка ждёт" and 22 "строки ждут".
    if (lastTwo < 11 || lastTwo > 14) {
        if (last == 1)
            words = "строка ждёт";
        else if (last >= 2 && last <= 4)
            words = "строки ждут";
    }
    return std::to_string(Count) + ' ' + words;
}

std::string TJournalService::PendingNotice() const
{
    const std::size_t pending = PendingCount();
    return pending == 0 ? std::string() : "журнал: " + RowsWaitingText(pending) + " отправки";
}

namespace {

std::string TroubleText(const std::string& Problem)
{
    return "Журнал: строки не отправлены на сервер и ждут в файле: " + Problem;
}

}  // namespace

void TJournalService::SetServerWatch(TServerWatch Watch)
{
    // Watch runs with Mutex_ held, here and in Send, so it must not call ServerProblem,
    // SetServerWatch or Flush, which lock the same mutex. In return, once this call is back the
    // previous watch is no longer running.
    std::lock_guard lock(Mutex_);
    Watch_ = std::move(Watch);
    if (Watch_ && !Problem_.empty())
        Watch_(TroubleText(Problem_), true);
}

std::string TJournalService::ServerProblem() const
{
    std::lock_guard lock(Mutex_);
    return Problem_;
}

void TJournalService::RowFinished()
{
    // Counted at once, so a display shows the row before the sender has recounted the file.
    ++Pending_;
    {
        std::lock_guard lock(Mutex_);
        ++Requested_;
    }
    Changed_.notify_all();
}

std::size_t TJournalService::CountPending()
{
    if (!HasServer())
        return 0;
    TSqliteJournal local(Location_.File, {Options_.BusyTimeout, Address_.Display, {}});
    Pending_ = local.UnsentCount(Address_.Display);
    return Pending_.load();
}

bool TJournalService::Flush(std::chrono::milliseconds Timeout)
{
    if (Sender_.joinable()) {
        std::unique_lock lock(Mutex_);
        // A new request number forces a round that starts after this call. If Requested_ was 7,
        // the target is 8; a round already under way saw 7 and completes only 7, so the wait lasts
        // until the next one ends. Failed rounds complete too, which is why the result comes from
        // the pending count.
        const std::uint64_t target = ++Requested_;
        Changed_.notify_all();
        Changed_.wait_for(lock, Timeout, [&] { return SenderDone_ || Completed_ >= target; });
    }
    return PendingCount() == 0;
}

std::size_t TJournalService::Sync()
{
    if (!HasServer())
        return 0;
    TSqliteJournal local(Location_.File, {Options_.BusyTimeout, Address_.Display, {}});
    auto server = MakeJournalServer(Address_, Options_.ServerTimeouts, Stop_.get_token());
    server->Connect();
    std::size_t sent = 0;
    for (;;) {
        const std::vector<TJournalEntry> rows = local.Unsent(Address_.Display, Options_.Batch);
        if (rows.empty())
            break;
        server->Deliver(rows);
        // Marking takes the batch out of what Unsent returns next, which is what ends the loop. If
        // a later batch throws, the batches already marked stay sent.
        local.MarkSent(IdsOf(rows));
        sent += rows.size();
    }
    Pending_ = local.UnsentCount(Address_.Display);
    return sent;
}

void TJournalService::Send(std::unique_ptr<IJournalServer> Server)
{
    const std::stop_token stop = Stop_.get_token();
    std::unique_ptr<TSqliteJournal> local;
    while (!stop.stop_requested()) {
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(Mutex_);
            // Read before the rows are. A row finished during the round makes Requested_ differ
            // from seen, so the wait at the end returns at once and the row is not left until the
            // next poll.
            seen = Requested_;
        }
        bool failed = false;
        bool more = false;
        std::string problem;
        try {
            // Opened inside the try, so a file that cannot be opened counts as a failed round and
            // is tried again after RetryInterval.
            if (!local)
                local = std::make_unique<TSqliteJournal>(
                    Location_.File, TSqliteJournalOptions{Options_.BusyTimeout, Address_.Display, {}});
            const std::vector<TJournalEntry> rows = local->Unsent(Address_.Display, Options_.Batch);
            // With nothing to send, only a login says whether a server that failed is back.
            if (rows.empty() && !Reachable_.load())
                Server->Connect();
            if (!rows.empty()) {
                Server->Deliver(rows);
                // Only now, after the server's commit. Should this fail, the rows go again
                // and the server leaves out those it holds.
                local->MarkSent(IdsOf(rows));
                // A full batch may have more behind it, so the next round starts without waiting.
                // With 250 rows waiting and a batch of 250, a second, empty round follows and
                // completes the request.
                more = rows.size() == Options_.Batch;
            }
            Reachable_ = true;
            Pending_ = local->UnsentCount(Address_.Display);
        } catch (const EJournalServerUnreachable& e) {
            Reachable_ = false;
            failed = true;
            problem = e.what();
        } catch (const std::exception& e) {
            // Reachable_ keeps its value here, since this error does not say that the server is
            // out of reach.
            failed = true;
            problem = e.what();
        }
        if (failed && local) {
            try {
                // A failed recount is ignored: the previous number stays, and the delivery's own
                // error is the one reported.
                Pending_ = local->UnsentCount(Address_.Display);
            } catch (const std::exception&) {
            }
        }
        {
            std::lock_guard lock(Mutex_);
            // Compared with the previous round's text, so Problem_ may be replaced only after both
            // checks. The same error at each retry is traced once, while a changed reason is
            // traced again without calling the watch.
            if (problem != Problem_ && !problem.empty())
                Trace("Журнал: " + problem);
            // Told once when it starts and once when it ends, not at every retry.
            if (Watch_ && problem.empty() != Problem_.empty())
                Watch_(problem.empty() ? "Журнал: сервер " + Address_.Display + " снова принимает строки"
                                       : TroubleText(problem),
                       !problem.empty());
            Problem_ = problem;
            if (!more)
                Completed_ = seen;
        }
        Changed_.notify_all();
        if (more)
            continue;
        std::unique_lock lock(Mutex_);
        // After a failure only a stop ends the wait early; newly finished rows do not, so a server
        // that is down is tried once per RetryInterval however many rows arrive.
        Changed_.wait_for(lock, failed ? Options_.RetryInterval : Options_.PollInterval, [&] {
            return stop.stop_requested() || (!failed && Requested_ != seen);
        });
    }
    std::lock_guard lock(Mutex_);
    // Releases a Flush still waiting for a round that will no longer come.
    SenderDone_ = true;
    Changed_.notify_all();
}

}  // namespace kiv
