#pragma once
// The journal's rows as `kivupdater-cli journal` prints them: a table for a person (start in
// the computer's time zone), CSV for a spreadsheet, JSON for a program (times in UTC). Each
// row is written as it comes, so a listing's memory does not grow with the journal: the
// table's columns have fixed widths (a longer device or file name is cut, a port keeps its
// end), the JSON array has one row a line.
//
// CSV: the journal's own writer (JournalCsv.h), which the window's export shares.
//
// Errors: none. Threads: any.

#include "JournalCsv.h"
#include "JournalUnit.h"

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace kiv::cli {

enum class TListingFormat { Table, Csv, Json };

// Writes a listing: Row for each row in order, then End once (the table's count, the JSON
// array's close). Nothing is written before the first Row but the header.
class TJournalPrinter {
public:
    virtual ~TJournalPrinter() = default;
    virtual void Row(const TJournalEntry& Row) = 0;
    virtual void End() = 0;
};
// Writes the header (table, CSV) at once.
std::unique_ptr<TJournalPrinter> MakeJournalPrinter(TListingFormat Format, std::ostream& Out);

// One row as the JSON listing gives it.
nlohmann::ordered_json JournalEntryJson(const TJournalEntry& Row);

using kiv::CsvCell;

}  // namespace kiv::cli
