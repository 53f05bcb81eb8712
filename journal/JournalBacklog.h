#pragma once
// TResultBacklog: the finished results the journal could not take when they came (the file
// locked by another program, the disk full, its folder gone). A result is never dropped: it
// waits here and in a file beside the spool (so a program killed while it waits loses none),
// a thread of its own offers it to the journal again every RetryInterval, and it
// is written as soon as the journal takes it. At the end the owner calls Settle: the results
// still waiting get a last, bounded try, and those the journal will not take then go to the
// spool file beside it, which the next start writes in (WriteSpool).
//
// Errors: none raised but by WriteSpool (EJournalError when the journal will not take the
// spooled results; they stay in the spool file).
// Threads: Keep, Count, Settle from any thread; the retries in the backlog's own thread, with
// a journal of its own (Open is called there).

#include "JournalUnit.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kiv {

// What the journal's Finish raises when it kept a result it could not write (the reason is
// the journal's own).
KIV_DECLARE_EXCEPTION(EJournalResultKept, EJournalError);

// The spool file of a journal file: beside it, with ".spool" added. The files beside it whose
// names continue the spool's (".<uuid>.pending", ".<uuid>.claimed") are the results of one
// program while they wait, and spools being written in.
std::string SpoolPathOf(const std::string& JournalFile);
inline constexpr const char* PendingSuffix = ".pending";
inline constexpr const char* ClaimedSuffix = ".claimed";
inline constexpr const char* TemporarySuffix = ".tmp";

// Writes the results of the spool file Spool, and of the files a program that waited left
// beside it, into Journal (each as Finish writes it) and removes them; returns how many. A spool that is missing gives 0. Another program's
// start that takes the same spool at the same moment never writes a result twice: the file is
// claimed by renaming it first. Raises EJournalError when Journal will not take them: they
// go back into the spool.
std::size_t WriteSpool(IJournal& Journal, const std::string& Spool);

class TResultBacklog {
public:
    using TOpen = std::function<std::unique_ptr<IJournal>()>;
    TResultBacklog(TOpen Open, std::string Spool, std::chrono::milliseconds RetryInterval);
    // Stops the retries; results still waiting are the owner's to Settle before.
    ~TResultBacklog();
    TResultBacklog(const TResultBacklog&) = delete;
    TResultBacklog& operator=(const TResultBacklog&) = delete;

    // Entry waits for the journal (a later Keep of the same Id replaces it); after Settle it
    // goes to the spool file at once.
    void Keep(const TJournalEntry& Entry);
    // Results waiting now.
    std::size_t Count() const;
    // Why the last try failed.
    std::string Problem() const;

    struct TSettled {
        std::size_t Spooled = 0;  // written into the spool file
        std::size_t Lost = 0;     // not even the spool file took them
        std::string Problem;      // why the journal (and, with Lost, the spool) did not take them
    };
    // Waits up to Timeout for the journal to take every waiting result; those left go to the
    // spool file.
    TSettled Settle(std::chrono::milliseconds Timeout);

private:
    void Retry(std::stop_token Stop);
    // One try to write every waiting result; true when none waits.
    bool TryOnce(std::unique_ptr<IJournal>& Journal);

    TOpen Open_;
    const std::string Spool_;
    const std::string Pending_;  // the results waiting now, kept beside the spool until settled
    const std::chrono::milliseconds RetryInterval_;
    mutable std::mutex Mutex_;
    std::condition_variable_any Changed_;
    std::vector<TJournalEntry> Waiting_;
    std::string Problem_;
    bool Trying_ = false;  // the retry thread has results out of Waiting_ in hand
    bool Settled_ = false;  // Settle ran: a later Keep goes to the spool at once
    std::jthread Thread_;  // last: stopped before what it uses goes
};

}  // namespace kiv
