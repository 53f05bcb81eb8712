#pragma once
// WriteAndVerify: writing the loaded firmware into the device and reading it back, as one
// operation that owns the serial line from its first check to its last verified byte. The
// window's worker, the command line's write (one port or several) and anything else that
// writes a device call it; none writes and verifies on its own.
//
// Contract, in order:
//  1. The line is taken (TLocalDevice::TLineHold) and held to the end: no link cycle, no
//     identification and no link event falls between the checks, the pages and the
//     verification. Taking it may wait for a cycle or an identification in progress (up to
//     about two seconds); link events that wait meanwhile run (in the UI thread).
//  2. With the line held: when the caller named the device it found ready (Expected) and the
//     updater now knows another one (a link-up came while the line was awaited), the
//     operation ends with EDeviceException "Прибор сменился во время операции"; without a
//     link at all, with EDeviceException "Не установлена связь с прибором". Nothing is sent.
//  3. Steps.OnWriteStep(0, pages), then the cancel request is read: a request made before this
//     point sends nothing, and the result is CancelledBeforeStart. The device keeps its
//     firmware and is not marked half-written.
//  4. The pages, with Steps.OnWriteStep after each. A cancel request stops the write after
//     the current page: WriteCancelled, and the device is marked half-written.
//  5. Every page acknowledged: the write is complete and is never reported as cancelled, also
//     when the request came during the last page. The half-written mark goes, the cancel
//     request is cleared (Cancel.Clear()), Steps.OnPagesWritten runs, and the verification
//     reads back every byte the write sent (TKivUpdater::Compare), calling
//     Steps.OnVerifyStep(0, blocks) first and after each block. Its result decides:
//     Identical; Different (the device is marked half-written again); or, when a new cancel
//     request stops it, VerificationCancelled, which leaves the device not marked: every page
//     was acknowledged.
// Since the line is held throughout, the device that is verified is the one that was written.
//
// Errors: what the updater raises (EUpdaterStateError without a file or a device, before
// anything is sent; EDeviceException with "Запись не удалась. " or "Сравнение не удалось. ";
// EPortException unchanged), and the two of step 2. A failure during the pages leaves the
// device marked half-written; a failure during the verification leaves it as step 5 left it.
// Threads: any one thread at a time per updater; not the UI thread of a window that must stay
// responsive (it blocks for the whole write). In the UI thread itself (the command line), link
// events that wait for the line run while the line is awaited. The steps run in the calling
// thread, with the line held: they must not take the line (a handed-over call that tries
// raises, LinkHandOver.h) nor wait for the UI thread.

#include "CancelRequestUnit.h"
#include "KivUpdaterUnit.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kiv {

// Said when the cancel request came before the first page.
inline constexpr const char* CancelledBeforeStartText =
    "Запись отменена до начала: в прибор ничего не записано";
// Said when a cancel request stopped the verification of a complete write.
inline constexpr const char* VerificationCancelledText = "Проверка записанной прошивки прервана";
// Said when the device known once the line was held is not the one the caller found ready.
inline constexpr const char* DeviceChangedText = "Прибор сменился во время операции";

enum class TWriteVerifyOutcome {
    CancelledBeforeStart,   // nothing sent
    WriteCancelled,         // stopped between pages: the device is half-written
    Identical,              // every page acknowledged, and read back equal
    Different,              // every page acknowledged, but read back different: half-written
    VerificationCancelled,  // every page acknowledged, the reading back stopped by a request
};

struct TWriteVerifyResult {
    TWriteVerifyOutcome Outcome = TWriteVerifyOutcome::CancelledBeforeStart;
    // Pages the device acknowledged.
    std::int32_t PagesWritten = 0;
    // Three texts per differing byte (TCompareEvent); empty unless Different.
    std::vector<std::string> Differences;

    // Every page acknowledged: whatever the verification says, the write itself is complete.
    bool WriteComplete() const
    {
        return Outcome == TWriteVerifyOutcome::Identical || Outcome == TWriteVerifyOutcome::Different ||
               Outcome == TWriteVerifyOutcome::VerificationCancelled;
    }
};

// The operation's steps as the caller shows them; each may be empty.
struct TWriteVerifySteps {
    // Position 0 once the line is held, then the pages done, of Total pages.
    std::function<void(std::int32_t Position, std::int32_t Total)> OnWriteStep;
    // Every page acknowledged; the verification follows.
    std::function<void()> OnPagesWritten;
    // Position 0 before the first block, then the blocks read back, of Total blocks.
    std::function<void(std::int32_t Position, std::int32_t Total)> OnVerifyStep;
};

// See the contract above. Expected: the device (type and MAC) the caller found ready; none
// skips the check of step 2 that it is still the one the updater knows.
TWriteVerifyResult WriteAndVerify(TKivUpdater& Updater, TCancelRequest& Cancel,
                                  const TWriteVerifySteps& Steps,
                                  std::optional<TDeviceIdentity> Expected = std::nullopt);

}  // namespace kiv
