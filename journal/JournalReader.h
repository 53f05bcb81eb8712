#pragma once
// TJournalReader: the journal's rows for a listing, handed on one at a time as they are read,
// so a listing of a year's rows takes no more memory than one of ten. Reading needs no right
// to write: a read-only file or folder, a full disk, or a file another program is writing is
// read as it is, and a reader never creates a journal.
//
// Rows that a killed program left "начата" are marked "прервана" in the file by
// MarkInterrupted where this program may write; rows it could not mark are shown so by Each
// (result and message) without being stored.
//
// Errors: EJournalError "Журнал PATH: журнал не найден" when the file does not exist, and
// what SqliteStore.h raises (not a journal, damaged, a newer schema). MarkInterrupted raises
// nothing. Threads: one reader per thread.

#include "JournalRows.h"
#include "JournalUnit.h"
#include "SqliteStore.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace kiv {

class TJournalReader {
public:
    explicit TJournalReader(std::string Path,
                            std::chrono::milliseconds BusyTimeout = std::chrono::milliseconds(5000));

    // Marks the rows of killed programs "прервана" in the file, waiting at most Wait for
    // another program's write lock. False when the file could not take it (no right to
    // write, disk full, locked): Each then shows them so.
    bool MarkInterrupted(std::chrono::milliseconds Wait = std::chrono::milliseconds(500));

    // Calls Row for every row Filter passes, in its order, until Row returns false;
    // returns how many it was given. Row may keep the entry it is given (move it away).
    std::size_t Each(const TJournalFilter& Filter, const std::function<bool(TJournalEntry&)>& Row);

private:
    std::string Path_;
    journal::TConnection Connection_;
};

}  // namespace kiv
