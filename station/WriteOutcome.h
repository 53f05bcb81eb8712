#pragma once
// How a write with its verification (WriteAndVerify) ends on the command line, for one port
// and for several: the exit code, the message and whether the device holds the whole
// firmware; and the cancel request that Ctrl-C makes.
//
// Ctrl-C is heard until every page is acknowledged. A write it stops between pages ends with
// 130; one it stops before the first page sends nothing and ends with 130 too. Once every page
// is acknowledged it is no longer heard: the verification runs to its end, and a complete
// write ends with the verification's 0 or 4.
//
// Errors: none. Threads: any.

#include "CancelRequestUnit.h"
#include "WriteVerifyUnit.h"

#include <functional>
#include <optional>
#include <string>

namespace kiv::cli {

struct TWriteOutcome {
    int ExitCode = 0;
    std::string Message;  // why it is not ok; empty when it is
    // Once the write began: false while the device holds a half-written firmware; none when
    // nothing was sent.
    std::optional<bool> Complete;
};

// HalfWritten: the updater's verdict on the device after the operation.
TWriteOutcome OutcomeOf(const TWriteVerifyResult& Result, bool HalfWritten);
// What a failure left: part of the pages (false), all of them (true: PagesWritten), or
// nothing sent at all (none).
std::optional<bool> CompleteAfterFailure(bool HalfWritten, bool PagesWritten);

// Said when the verification goes on although Ctrl-C was pressed.
inline constexpr const char* VerificationGoesOnText =
    "Все страницы записаны: проверка будет доведена до конца";

}  // namespace kiv::cli
