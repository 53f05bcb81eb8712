/*
 * Ties a command to the operation journal from its options to its exit. The service is opened
 * during construction, so a journal that cannot be opened stops the command there. On destruction,
 * rows still waiting for a server get a limited time to leave, and what remains is reported.
 * Server notices and problem messages share one error stream under one mutex.
 */
#include "CliJournal.h"

#include "CliCommon.h"

namespace kiv::cli {

void AddJournalLocationOption(CLI::App& Command, TJournalOptions& Options)
{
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
}

TJournalService TCliJournal::OpenService(const TJournalOptions& Options, const std::string& Operation,
                                         TJournalServiceOptions ServiceOptions)
{
    // The error keeps its type and gains the operation's name in front of the cause.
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
    // The callback captures this, which is why the destructor must remove it before the members
    // go.
    if (WatchServer && Service_.HasServer())
        Service_.SetServerWatch([this](const std::string& Text, bool) {
            std::lock_guard lock(ErrMutex_);
            Err_ << Printable(Text) << '\n' << std::flush;
        });
}

TCliJournal::~TCliJournal()
{
    // Without a server there is nothing to send or count.
    if (!Service_.HasServer())
        return;
    // The sender outlives this body; what the watch writes with does not.
    Service_.SetServerWatch({});
    // A server that is down would only make the command wait: its rows go next time.
    if (Service_.ServerReachable())
        Service_.Flush(std::chrono::seconds(10));
    // An exception leaving a destructor would end the program, so a failed count is dropped.
    try {
        Service_.CountPending();
    } catch (const std::exception&) {
        // The count as the sender last knew it.
    }
    // Asked for after the flush and the count, so that it reflects what is still unsent.
    if (const std::string notice = Service_.PendingNotice(); !notice.empty()) {
        std::lock_guard lock(ErrMutex_);
        Err_ << notice << '\n';
    }
}

// The returned function holds this and must not be called once the journal is gone.
std::function<void(const std::string&)> TCliJournal::ProblemSink()
{
    return [this](const std::string& Text) {
        std::lock_guard lock(ErrMutex_);
        Err_ << Printable(Text) << '\n' << std::flush;
    };
}

}  // namespace kiv::cli
