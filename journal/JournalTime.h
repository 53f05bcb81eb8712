#pragma once
// Times of journal entries as text: stored and exchanged in UTC as "2026-05-01T12:34:56.789Z"
// (so text order is time order), shown in the computer's time zone, and read from a
// technician's --since / --until.
//
// Errors: ParseUserTime raises EJournalError naming the text. Threads: any.

#include <chrono>
#include <string>

namespace kiv::journal {

using TTime = std::chrono::system_clock::time_point;

// "2026-05-01T12:34:56.789Z"; the zero time point gives an empty text.
std::string UtcText(TTime Time);
// The reverse of UtcText; the zero time point for an empty or malformed text.
TTime ParseUtcText(const std::string& Text);

// "2026-05-01", "2026-05-01 14:00", "2026-05-01T14:00:30", each optionally followed by "Z" or
// an offset such as "+03:00"; without one, the computer's time zone.
TTime ParseUserTime(const std::string& Text);

}  // namespace kiv::journal
