#pragma once
// What is asked of the journal's rows beside adding them: a listing with filters, and the
// last write into a device, which decides whether a device already holds a file.
// Threads: plain values.

#include "JournalUnit.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kiv {

// The rows a listing shows; an empty member does not filter.
struct TJournalFilter {
    std::optional<std::chrono::system_clock::time_point> Since = {};  // started at or after
    std::optional<std::chrono::system_clock::time_point> Until = {};  // started before
    std::optional<std::uint32_t> MAC = {};
    std::optional<std::string> Port = {};
    std::optional<std::string> Result = {};
    bool NewestFirst = false;  // by start time, then id; the newest first when set
};

// The last row that says what a device may hold now: a write that sent pages or may have (one
// that began, including one cut short by a crash), or a comparison that found the device
// different. Writes refused before anything was sent (not ready, no answer) do not count.
struct TLastWrite {
    std::chrono::system_clock::time_point Started{};
    std::string Result;
    std::string FileSha256;
    std::optional<bool> Complete;
    std::string Operation = "write";  // or "compare"
};

// 00000000 and FFFFFFFF are the MACs of devices whose MAC was never set: shared by every such
// device, they tell none apart.
inline bool MacNamesOneDevice(std::uint32_t MAC) { return MAC != 0 && MAC != 0xFFFFFFFFu; }

// Whether Last says the device holds FileSha256, written and verified.
inline bool IsVerifiedWriteOf(const std::optional<TLastWrite>& Last, const std::string& FileSha256)
{
    return Last && Last->Operation == "write" && Last->Result == "ok" && Last->Complete == true &&
           Last->FileSha256 == FileSha256;
}

// The later of two last writes (local rows and a server's).
inline std::optional<TLastWrite> LaterWrite(std::optional<TLastWrite> A, std::optional<TLastWrite> B)
{
    if (!A)
        return B;
    if (!B)
        return A;
    return B->Started > A->Started ? B : A;
}

}  // namespace kiv
