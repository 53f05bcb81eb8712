#pragma once
// TSqliteJournal: the journal in an SQLite file (SqliteStore.h), as IJournal and with what
// the listing, the crash recovery and the delivery to a server need.
//
// An entry is one row. Begin inserts it as "начата", naming this process as its owner;
// Finish writes every field (and inserts the row when Begin was never called, for an
// operation that ended before anything was sent). A row whose owner process no longer runs
// is "прервана" after MarkInterrupted. With a server, a finished row waits for delivery
// until MarkSent.
//
// Errors: EJournalError (SqliteStore.h). Threads: one journal per thread; any number of
// journals, in any number of processes, may share one file.

#include "JournalRows.h"
#include "JournalUnit.h"
#include "SqliteStore.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kiv {

// The message of a row found unfinished after its program ended.
inline constexpr const char* JournalInterruptedMessage =
    "программа завершилась, не дописав результат (сбой, kill -9, выключение питания)";

// The entry's fields, in the order ReadJournalEntry reads them and a row is stored (?1 to ?21).
#define KIV_JOURNAL_COLUMNS                                                                  \
    "id, started, ended, station, operator, program_version, port, device_type, device_name, " \
    "version_before, mac, file_name, file_sha256, file_app_version, operation, result, "      \
    "pages_written, seconds, message, complete, warning"

// The entry of a row selected with KIV_JOURNAL_COLUMNS first.
TJournalEntry ReadJournalEntry(const journal::TStatement& Row);

// The rows Filter passes, KIV_JOURNAL_COLUMNS first, then Extra (", a, b" or empty), in the
// filter's order. BindResult false leaves the result to the caller (a reader that shows rows
// of killed programs as "прервана" before they are marked so).
journal::TStatement SelectJournalRows(journal::TConnection& Connection, const TJournalFilter& Filter,
                                      const char* Extra = "", bool BindResult = true);

struct TSqliteJournalOptions {
    std::chrono::milliseconds BusyTimeout{5000};
    // Where finished rows are delivered (a server's address without password), or empty.
    std::string Server;
    // Called after each Finish has committed (wakes the sender).
    std::function<void()> OnFinished;
    // Existing: a journal that is not there is "журнал не найден" rather than made.
    journal::TOpenMode Mode = journal::TOpenMode::Create;
};

class TSqliteJournal : public IJournal {
public:
    explicit TSqliteJournal(std::string Path, TSqliteJournalOptions Options = {});
    ~TSqliteJournal() override;

    void Begin(TJournalEntry& Entry) override;
    void Finish(const TJournalEntry& Entry) override;
    bool Progress(const TJournalEntry& Entry) override;
    bool HasVerifiedWrite(std::int32_t DeviceType, std::uint32_t MAC,
                          const std::string& FileSha256) override;

    std::optional<TLastWrite> LastWrite(std::int32_t DeviceType, std::uint32_t MAC);
    // Raises EJournalError unless this program may write the file.
    void CheckWritable() { Connection_.CheckWritable(); }
    // Rows by start time, then id (newest first when the filter says so).
    std::vector<TJournalEntry> Select(const TJournalFilter& Filter);
    // Marks "прервана" every unfinished row of this computer whose process is gone; returns
    // how many.
    std::size_t MarkInterrupted();

    // Finished rows for Server not yet confirmed, oldest first.
    std::vector<TJournalEntry> Unsent(const std::string& Server, std::size_t Limit);
    std::size_t UnsentCount(const std::string& Server);
    void MarkSent(const std::vector<std::string>& Ids);

    const std::string& Path() const { return Connection_.Path(); }

private:
    void Store(journal::TStatement& Statement, const TJournalEntry& Entry);

    TSqliteJournalOptions Options_;
    journal::TConnection Connection_;
    std::string Owner_;
    std::string OwnerHost_;
    journal::TStatement Insert_;
    journal::TStatement Upsert_;
    journal::TStatement LastWrite_;
    journal::TStatement Progress_;
};

}  // namespace kiv
