#pragma once
// The journal's rows as `kivupdater-cli journal` prints them: a table for a person (start in
// the computer's time zone), CSV for a spreadsheet, JSON for a program (times in UTC).
//
// CSV: UTF-8 with a byte order mark (so a spreadsheet reads the Cyrillic), a header row, ';'
// between cells and a decimal comma (what a Russian-locale spreadsheet expects), CRLF line
// ends, cells quoted when they hold ';', '"' or a line break. A text cell that a spreadsheet
// would take for a formula (starting with = + - @, a tab or a carriage return) gets a leading
// apostrophe, so text from a device or a file name never runs as a formula. The MAC stays
// text (="00A1B2C3"), or leading zeros would be lost.
//
// Errors: none. Threads: any.

#include "JournalUnit.h"

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kiv::cli {

void PrintJournalTable(std::ostream& Out, const std::vector<TJournalEntry>& Rows);
void PrintJournalCsv(std::ostream& Out, const std::vector<TJournalEntry>& Rows);
nlohmann::ordered_json JournalToJson(const std::vector<TJournalEntry>& Rows);

// One CSV cell as PrintJournalCsv writes a text: guarded, then quoted when needed.
std::string CsvCell(const std::string& Text);

}  // namespace kiv::cli
