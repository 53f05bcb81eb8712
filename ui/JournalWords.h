#pragma once
// How the window names the journal's rows in Russian: the operation ("запись"), the result in
// words ("успешно", "отменена"), the start in the computer's local time, and the device
// panel's line of its last operation.
// Errors: none. Threads: any (plain texts).

#include "JournalUnit.h"

#include <QString>

#include <chrono>
#include <string>
#include <vector>

namespace kiv {

// "запись", "сравнение", "считывание"; another name as it is.
QString OperationWords(const std::string& Operation);
// "успешно", "есть отличия", "отменена", ...; a name without words as it is.
QString ResultWords(const std::string& Result);
// Every result a row can hold, in the order a choice lists them.
const std::vector<std::string>& JournalResultNames();
// Whether Result is a failure a person should see (red in the list).
bool IsFailedResult(const std::string& Result);
// "17.12.2026 14:03:05" in the computer's time zone; WithSeconds false: "17.12.2026 14:03".
QString LocalTimeWords(std::chrono::system_clock::time_point Time, bool WithSeconds = true);
// "Последняя операция: запись 17.12.2026 14:03 — успешно, kiv9r_v20.kfu".
QString LastOperationWords(const TJournalEntry& Row);

}  // namespace kiv
