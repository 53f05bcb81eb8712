#pragma once
// TJournalService: the journal of one running program. Made once at the start from a
// TJournalLocation; it opens (and creates or migrates) the file, marks "прервана" the rows
// that programs killed earlier left unfinished, and for a server checks the login at once,
// so a wrong password or database stops the program before any device is touched. Each
// thread that records operations takes its own journal from Open.
//
// With a server, every row is committed to the local file first; a sender thread delivers
// finished rows in the background, marking each sent only after the server has committed
// it. A server that cannot be reached, or goes away, stops nothing: rows wait in the file,
// PendingCount says how many, and they go when the server is back (also when another
// program, or `journal --sync`, sends them).
//
// A finished result the file cannot take when it comes (locked, disk full) is kept and
// written as soon as the file takes it (JournalBacklog.h); WaitingResults says how many wait.
// At the end (SettleResults, else the destructor) they get up to ResultWait more, and those
// still refused go to the spool file, which the next start writes in before anything else.
//
// Errors: the constructor raises EJournalError when the file cannot be opened or written, or
// the server refuses the login or the address; a server that cannot be reached is no error.
// Threads: Open, PendingCount, PendingNotice and Flush from any thread; each journal from
// Open belongs to the thread that uses it, and goes before the service does. The destructor gives the sender a last chance to
// deliver (up to FlushOnClose, only while the server answers), then stops it.

#include "JournalBacklog.h"
#include "JournalLocation.h"
#include "JournalServer.h"
#include "JournalUnit.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <stop_token>
#include <thread>

namespace kiv {

// "1 строка ждёт", "3 строки ждут", "5 строк ждут": the count and its words agree.
std::string RowsWaitingText(std::size_t Count);

// Told from the sender's thread when delivery to the server fails after it went (or at the
// start), with the reason, and when it goes again (Trouble false).
using TServerWatch = std::function<void(const std::string& Text, bool Trouble)>;

struct TJournalServiceOptions {
    std::chrono::milliseconds BusyTimeout{5000};
    // After a failed delivery, before the next try.
    std::chrono::milliseconds RetryInterval{3000};
    // How often the sender looks for rows that other programs left in the same file.
    std::chrono::milliseconds PollInterval{5000};
    TServerTimeouts ServerTimeouts;
    // Rows per insert.
    std::size_t Batch = 250;
    // A background sender (journal --sync delivers in its own thread instead).
    bool Sender = true;
    std::chrono::milliseconds FlushOnClose{10000};
    // How long the end waits for the file to take results it refused before they go to the
    // spool file.
    std::chrono::milliseconds ResultWait{30000};
    // How often a refused result is offered again.
    std::chrono::milliseconds ResultRetry{1000};
};

class TJournalService {
public:
    explicit TJournalService(TJournalLocation Location, TJournalServiceOptions Options = {});
    ~TJournalService();
    TJournalService(const TJournalService&) = delete;
    TJournalService& operator=(const TJournalService&) = delete;

    // False for --journal none: Open then gives no journal.
    bool Enabled() const { return Location_.Kind != TJournalLocation::TKind::None; }
    bool HasServer() const { return Location_.Kind == TJournalLocation::TKind::Server; }
    // A journal for the calling thread; null when not Enabled. Its Finish keeps a result the
    // file refuses and raises EJournalResultKept with the reason.
    std::unique_ptr<IJournal> Open();
    // Raises EJournalError unless this program may write the journal's file (read-only file
    // or folder, held by another program beyond the busy time-out).
    void CheckWritable();

    // Finished results waiting for the file to take them.
    std::size_t WaitingResults() const { return Backlog_ ? Backlog_->Count() : 0; }
    std::string WaitingProblem() const { return Backlog_ ? Backlog_->Problem() : std::string(); }
    // Waits up to ResultWait for the waiting results, then spools the rest; once (later calls
    // give an empty answer). Spool names the spool file.
    TResultBacklog::TSettled SettleResults();
    std::string SpoolPath() const { return SpoolPathOf(Location_.File); }
    // Results the start wrote in from the spool file.
    std::size_t Unspooled() const { return Unspooled_; }

    // Rows waiting for the server, as last counted, plus the rows finished since (0 without a
    // server). Cheap: for a display that asks often.
    std::size_t PendingCount() const { return Pending_.load(); }
    // The same counted in the file now, in the calling thread.
    std::size_t CountPending();
    // "журнал: N строк ждут отправки" while rows wait; empty otherwise.
    std::string PendingNotice() const;
    // Where the server's trouble and its end are told (empty: nowhere). A trouble known
    // already is told at once. Cleared before what Watch uses goes.
    void SetServerWatch(TServerWatch Watch);
    // Whether the server took the last delivery (or the login, before the first).
    bool ServerReachable() const { return Reachable_.load(); }
    // Why the last delivery failed; empty after a success.
    std::string ServerProblem() const;
    // Waits until the sender has delivered everything finished so far, or has failed to,
    // or Timeout has passed. True when nothing waits.
    bool Flush(std::chrono::milliseconds Timeout);
    // Delivers every waiting row in the calling thread; returns how many went. Raises
    // EJournalServerUnreachable or EJournalError when the server cannot take them.
    std::size_t Sync();

    const TJournalLocation& Location() const { return Location_; }
    const TJournalServiceOptions& Options() const { return Options_; }
    // The server's address as rows and messages name it; empty without a server.
    const std::string& ServerName() const { return Address_.Display; }

private:
    void Send(std::unique_ptr<IJournalServer> Server);
    // The file's journal without keeping (the backlog's own).
    std::unique_ptr<IJournal> OpenFile();
    // The spool's results into the file, before anything is marked interrupted.
    void Unspool(IJournal& Journal);
    // A row was finished: one more waits, and the sender is woken.
    void RowFinished();

    TJournalLocation Location_;
    TJournalServiceOptions Options_;
    TServerAddress Address_;
    std::atomic<std::size_t> Pending_{0};
    std::atomic<bool> Reachable_{false};
    mutable std::mutex Mutex_;
    std::condition_variable Changed_;
    std::uint64_t Requested_ = 0;  // rounds asked for (each Finish, each Flush)
    std::uint64_t Completed_ = 0;  // the last request a finished round had seen
    bool SenderDone_ = false;
    std::string Problem_;
    std::size_t Unspooled_ = 0;
    std::unique_ptr<TResultBacklog> Backlog_;
    bool Settled_ = false;
    TServerWatch Watch_;
    // Ends the sender and any wait for the server.
    std::stop_source Stop_;
    // Last: stopped and joined before anything it uses goes.
    std::jthread Sender_;
};

}  // namespace kiv
