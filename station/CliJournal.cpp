/*
 * Adds the journal options to a command and runs the journal for one command: open, check, pass
 * its troubles to the error stream, settle at the end. The constructor raises if the journal
 * cannot be opened or written, so a command that builds TCliJournal first stops before touching a
 * device. Lines from the server watch, the problem sink and the destructor share Err_ and take
 * ErrMutex_ for it.
 */
#include "CliJournal.h"

#include "CliCommon.h"

#include <cstdio>

namespace kiv::cli {

void AddJournalLocationOption(CLI::App& Command, TJournalOptions& Options)
{
    // CLI11 stores into Options while parsing, so Options must outlive the parse.
    Command.add_option("--journal", Options.Location,
                       "журнал операций: sqlite:ПУТЬ, postgresql://пользователь@сервер/база или none "
                       "(по умолчанию переменная KIV_JOURNAL, иначе journal.sqlite в папке данных "
                       "пользователя)");
}

void AddJournalOptions(CLI::App& Command, TJournalOptions& Options)
{
    AddJournalLocationOption(Command, Options);
    Command.add_option("--station", Options.Station, "станция в журнале (по умолчанию имя компьютера)");
    Command.add_option("--operator", Options.Operator, "оператор в журнале (по умолчанию имя пользователя)");
    // Zero passes the check, a negative number is refused during parsing. Without the option
    // ResultWait stays empty and OpenService leaves the service's setting alone.
    Command.add_option("--journal-wait", Options.ResultWait,
                       "сколько секунд в конце ждать, пока занятый журнал примет результаты (по "
                       "умолчанию 30); не принятые сохраняются рядом с журналом и записываются "
                       "при следующем запуске")
        ->check(CLI::NonNegativeNumber);
}

// Static because it runs while Service_ is being initialised, before the other members exist.
TJournalService TCliJournal::OpenService(const TJournalOptions& Options, const std::string& Operation,
                                         TJournalServiceOptions ServiceOptions)
{
    // Seconds may have a fraction: 2.5 becomes 2500 ms, and anything below a millisecond is cut
    // off.
    if (Options.ResultWait)
        ServiceOptions.ResultWait = std::chrono::milliseconds(static_cast<std::int64_t>(*Options.ResultWait * 1000));
    try {
        return TJournalService(ChooseJournalLocation(Options.Location), ServiceOptions);
    } catch (const EJournalError& e) {
        throw EJournalError(NotStartedText(Operation) + e.what());
    }
}

TCliJournal::TCliJournal(const TJournalOptions& Options, const std::string& Operation, std::ostream& Err,
                         TJournalServiceOptions ServiceOptions, bool WatchServer)
    : Service_(OpenService(Options, Operation, ServiceOptions)),
      Source_(MakeJournalSource(Options.Station, Options.Operator)),
      Err_(Err)
{
    // A journal this program may not write stops it before any device, not at the first.
    try {
        Service_.CheckWritable();
    } catch (const EJournalError& e) {
        throw EJournalError(NotStartedText(Operation) + e.what());
    }
    // The watch captures this, so the destructor has to remove it: ErrMutex_ is declared after
    // Service_ and is therefore destroyed before it.
    if (WatchServer && Service_.HasServer())
        Service_.SetServerWatch([this](const std::string& Text, bool) {
            std::lock_guard lock(ErrMutex_);
            Err_ << Printable(Text) << '\n' << std::flush;
        });
}

// May take the whole ResultWait and then up to ten seconds more for the flush. The verdict of
// SettleResults is dropped here, so a command that must know about lost results calls it itself
// beforehand.
TCliJournal::~TCliJournal()
{
    SettleResults([this](const std::string& Text) {
        std::lock_guard lock(ErrMutex_);
        Err_ << Printable(Text) << '\n' << std::flush;
    });
    if (!Service_.HasServer())
        return;
    // The sender outlives this body; what the watch writes with does not.
    Service_.SetServerWatch({});
    // A server that is down would only make the command wait: its rows go next time.
    if (Service_.ServerReachable())
        Service_.Flush(std::chrono::seconds(10));
    // An exception leaving a destructor would end the program, so a failed count is passed over.
    try {
        Service_.CountPending();
    } catch (const std::exception&) {
        // The count as the sender last knew it.
    }
    // Asked after the flush, so rows delivered by it are no longer reported as waiting.
    if (const std::string notice = Service_.PendingNotice(); !notice.empty()) {
        std::lock_guard lock(ErrMutex_);
        Err_ << notice << '\n';
    }
}

// With 3 results waiting and the problem "locked" the text is "Журнал: результатов ждут записи: 3
// (locked)".
std::string TCliJournal::WaitingNotice() const
{
    const std::size_t waiting = Service_.WaitingResults();
    if (waiting == 0)
        return {};
    const std::string problem = Service_.WaitingProblem();
    return "Журнал: результатов ждут записи: " + std::to_string(waiting) + (problem.empty() ? "" : " (" + problem + ")");
}

bool TCliJournal::SettleResults(const std::function<void(const std::string&)>& Say)
{
    // Said before the call that may block, so the person knows why the program pauses.
    if (const std::string notice = WaitingNotice(); !notice.empty()) {
        const auto wait = std::chrono::duration<double>(Service_.Options().ResultWait).count();
        char seconds[32];
        // %g drops needless zeros: 30 s prints as 30 and 2500 ms as 2.5.
        std::snprintf(seconds, sizeof seconds, "%g", wait);
        Say(notice + "; программа ждёт до " + seconds + " с, пока журнал их примет");
    }
    // Spooled results are kept for the next run and do not count as a failure; only lost ones make
    // the return value false.
    const TResultBacklog::TSettled settled = Service_.SettleResults();
    if (settled.Spooled > 0)
        Say("Журнал: результатов не записано: " + std::to_string(settled.Spooled) + " (" + settled.Problem +
            "); они сохранены в " + Service_.SpoolPath() + " и будут записаны при следующем запуске");
    if (settled.Lost > 0)
        Say("Журнал: результаты потеряны: " + std::to_string(settled.Lost) + " (" + settled.Problem + ")");
    return settled.Lost == 0;
}

// The returned function captures this and must not be called after the TCliJournal is gone.
std::function<void(const std::string&)> TCliJournal::ProblemSink()
{
    return [this](const std::string& Text) {
        std::lock_guard lock(ErrMutex_);
        Err_ << Printable(Text) << '\n' << std::flush;
    };
}

}  // namespace kiv::cli
