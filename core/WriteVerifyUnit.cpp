/*
 * Runs a write and its verification under one hold of the device's line. Progress callbacks carry
 * the caller's cancel request into both transfers, and the outcome follows from what the updater
 * returns or calls back.
 */
#include "WriteVerifyUnit.h"

namespace kiv {
namespace {

// A device-level progress event that shows the step and hands the cancel request over.
TProgressEvent StepEvent(const std::function<void(std::int32_t, std::int32_t)>& OnStep,
                         const TCancelRequest& Cancel)
{
    // Both captures are references, so the event must not outlive the arguments; here it is used
    // only during Write or Compare.
    return [&OnStep, &Cancel](TDevice&, std::int32_t Position, std::int32_t Total, bool& Stop,
                              const std::string&) {
        if (OnStep)
            OnStep(Position, Total);
        Stop = Cancel.Requested();
    };
}

}  // namespace

TWriteVerifyResult WriteAndVerify(TKivUpdater& Updater, TCancelRequest& Cancel,
                                  const TWriteVerifySteps& Steps,
                                  std::optional<TDeviceIdentity> Expected)
{
    TLocalDevice& device = Updater.RequireDevice();
    // Taken before the checks so that their answers still hold when the pages go out; released on
    // every return or exception.
    const TLocalDevice::TLineHold hold(device);

    if (!Updater.GetConnected())
        throw EDeviceException("Не установлена связь с прибором");
    if (Expected && *Expected != Updater.DeviceIdentity())
        throw EDeviceException(DeviceChangedText);

    TWriteVerifyResult result;
    if (Steps.OnWriteStep)
        Steps.OnWriteStep(0, Updater.GetCountPages());
    // The result still has its defaults here: CancelledBeforeStart and zero pages.
    if (Cancel.Requested())
        return result;

    const bool written = Updater.Write({}, StepEvent(Steps.OnWriteStep, Cancel));
    // Read before the branch, so a cancelled write reports its page count too.
    result.PagesWritten = device.PageIndex;
    if (!written) {
        result.Outcome = TWriteVerifyOutcome::WriteCancelled;
        return result;
    }

    // A request left over from the last page would otherwise stop the verification at its first
    // progress step.
    Cancel.Clear();
    if (Steps.OnPagesWritten)
        Steps.OnPagesWritten();
    if (Steps.OnVerifyStep)
        Steps.OnVerifyStep(0, Updater.GetCompareReadBlocks());
    // An empty difference list alone cannot tell a match from a cancelled comparison; this flag is
    // set only when the comparison ran to its end.
    bool compared = false;
    Updater.Compare(
        [&](TKivUpdater&, const std::vector<std::string>& Differences) {
            compared = true;
            // Copied because the list is valid only during the call.
            result.Differences = Differences;
        },
        StepEvent(Steps.OnVerifyStep, Cancel));
    if (!compared)
        result.Outcome = TWriteVerifyOutcome::VerificationCancelled;
    else if (result.Differences.empty())
        result.Outcome = TWriteVerifyOutcome::Identical;
    else
        result.Outcome = TWriteVerifyOutcome::Different;
    return result;
}

}  // namespace kiv
