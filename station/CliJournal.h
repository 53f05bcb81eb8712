#pragma once
// The journal as the commands of kivupdater-cli use it: the options (--journal, --station,
// --operator) and the journal of one command run (TCliJournal), opened before any port so
// that a journal that cannot be written stops the command before anything is sent.
//
// Errors: TCliJournal raises EJournalError (exit 1) when the journal cannot be opened or a
// server refuses the login. Threads: Open and ProblemSink from any thread; each journal that
// Open gives belongs to the thread that uses it.

#include "JournalRecord.h"
#include "JournalService.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

namespace kiv::cli {

struct TJournalOptions {
    std::optional<std::string> Location;  // --journal; else KIV_JOURNAL, else the default file
    std::string Station;                  // --station; else the host name
    std::string Operator;                 // --operator; else the login name
    // --journal-wait: how long the end waits for the journal to take results it refused.
    std::optional<double> ResultWait;
};

// --journal.
void AddJournalLocationOption(CLI::App& Command, TJournalOptions& Options);
// --journal, --station, --operator and --journal-wait.
void AddJournalOptions(CLI::App& Command, TJournalOptions& Options);

class TCliJournal {
public:
    // Operation ("write", "compare", "read") names what a journal that cannot be opened stops.
    // The server's trouble, and its end, is a line on Err unless WatchServer is false (a
    // display that shows it in its own way).
    TCliJournal(const TJournalOptions& Options, const std::string& Operation, std::ostream& Err,
                TJournalServiceOptions ServiceOptions = {}, bool WatchServer = true);
    // Settles the results that wait (SettleResults, telling Err), gives the sender its last
    // chance to deliver, then says on Err how many rows still wait for the server.
    ~TCliJournal();
    TCliJournal(const TCliJournal&) = delete;
    TCliJournal& operator=(const TCliJournal&) = delete;

    TJournalService& Service() { return Service_; }
    const TJournalSource& Source() const { return Source_; }
    // The calling thread's journal; null with --journal none.
    std::unique_ptr<IJournal> Open() { return Service_.Open(); }
    // Where an entry's result that could not be written is told: a line on Err.
    std::function<void(const std::string&)> ProblemSink();
    // The end's wait for results the journal refused, told to Say: that they wait and for how
    // long, then where those still refused were left. Once; false when some were lost (not
    // even the spool file took them).
    bool SettleResults(const std::function<void(const std::string&)>& Say);
    // "Журнал: N результатов ждут записи: reason"; empty when none waits.
    std::string WaitingNotice() const;

private:
    static TJournalService OpenService(const TJournalOptions& Options, const std::string& Operation,
                                       TJournalServiceOptions ServiceOptions);

    TJournalService Service_;
    TJournalSource Source_;
    std::ostream& Err_;
    std::mutex ErrMutex_;
};

}  // namespace kiv::cli
