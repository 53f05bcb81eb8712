#include "JournalReader.h"

#include "JournalPlatform.h"
#include "JournalTime.h"
#include "SqliteJournal.h"
#include "Trace.h"

#include <utility>

namespace kiv {

TJournalReader::TJournalReader(std::string Path, std::chrono::milliseconds BusyTimeout)
    : Path_(std::move(Path)), Connection_(Path_, BusyTimeout, journal::TOpenMode::Read)
{
}

bool TJournalReader::MarkInterrupted(std::chrono::milliseconds Wait)
{
    try {
        TSqliteJournal journal(Path_, {Wait, {}, {}, journal::TOpenMode::Existing});
        journal.MarkInterrupted();
        return true;
    } catch (const EJournalError& e) {
        Trace(std::string("Журнал: прерванные строки показаны, но не отмечены в файле: ") + e.what());
        return false;
    }
}

std::size_t TJournalReader::Each(const TJournalFilter& Filter, const std::function<bool(TJournalEntry&)>& Row)
{
    if (!Connection_.HasJournal())
        return 0;
    // A row still to be marked is "прервана" to the reader: the filter sees it so.
    const bool interrupted = Filter.Result == std::string(JournalInterruptedResult);
    journal::TStatement select = SelectJournalRows(Connection_, Filter, ", owner_host, owner", false);
    if (Filter.Result && !interrupted)
        select.Bind(5, std::string_view(*Filter.Result));

    const std::string host = journal::HostName();
    const std::string self = journal::ThisProcessToken();
    std::size_t count = 0;
    while (select.Step()) {
        TJournalEntry entry = ReadJournalEntry(select);
        if (entry.Result == JournalStartedResult && select.Text(21) == host) {
            const std::string owner = select.Text(22);
            if (owner != self && !journal::ProcessRunning(owner)) {
                entry.Result = JournalInterruptedResult;
                entry.Message = JournalInterruptedMessage;
            }
        }
        if (Filter.Result && entry.Result != *Filter.Result)
            continue;
        ++count;
        if (!Row(entry)) {
            select.Reset();
            break;
        }
    }
    return count;
}

}  // namespace kiv
