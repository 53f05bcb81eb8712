#pragma once
// The journal's rows as CSV for a spreadsheet, the one form the command line's `journal --csv`
// and the window's "Сохранить в CSV" both write: UTF-8 with a byte order mark (so a
// spreadsheet reads the Cyrillic), a header row, ';' between cells and a decimal comma (what a
// Russian-locale spreadsheet expects), CRLF line ends, times in UTC, cells quoted when they
// hold ';', '"' or a line break. A text cell that a spreadsheet would take for a formula
// (starting with = + - @, a tab or a carriage return) gets a leading apostrophe, so text from a
// device or a file name never runs as a formula. The MAC stays text (="00A1B2C3"), or leading
// zeros would be lost. Each row is written as it comes.
//
// Errors: none of its own; the stream's state tells a failed write. Threads: any.

#include "JournalUnit.h"

#include <ostream>
#include <string>

namespace kiv {

class TJournalCsvWriter {
public:
    // Writes the byte order mark and the header row at once.
    explicit TJournalCsvWriter(std::ostream& Out);
    void Row(const TJournalEntry& Row);

private:
    std::ostream& Out_;
};

// One CSV cell as the writer writes a text: guarded, then quoted when needed.
std::string CsvCell(const std::string& Text);

// Seconds and other fractions with one decimal and a decimal comma ("12,5"), as the CSV and the
// command line's table write them.
std::string DecimalComma(double Value);

}  // namespace kiv
