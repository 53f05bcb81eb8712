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

std::size_t TJournalReader::Each(const TJournalFilter& Filter, const std::function<bool(const TJournalEntry&)>& Row)
{
    if (!Connection_.HasJournal())
        return 0;
    journal::TStatement select = Connection_.Prepare(
        "SELECT " KIV_JOURNAL_COLUMNS ", owner_host, owner FROM journal WHERE (?1 IS NULL OR started >= ?1) "
        "AND (?2 IS NULL OR started < ?2) AND (?3 IS NULL OR mac = ?3) AND (?4 IS NULL OR port = ?4) "
        "AND (?5 IS NULL OR result = ?5) ORDER BY started, id");
    const auto bindText = [&select](int Index, const std::optional<std::string>& Value) {
        if (Value)
            select.Bind(Index, std::string_view(*Value));
    };
    bindText(1, Filter.Since ? std::optional(journal::UtcText(*Filter.Since)) : std::nullopt);
    bindText(2, Filter.Until ? std::optional(journal::UtcText(*Filter.Until)) : std::nullopt);
    select.Bind(3, Filter.MAC);
    bindText(4, Filter.Port);
    // A row still to be marked is "прервана" to the reader: the filter sees it so.
    const bool interrupted = Filter.Result == std::string(JournalInterruptedResult);
    bindText(5, interrupted ? std::optional<std::string>() : Filter.Result);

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
