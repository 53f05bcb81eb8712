/*
 * Classifies port states, words them for display and counts results. TStationCounter uses IsResult
 * to pick out the row changes that end a device's work, and keeps state between calls, so it needs
 * the changes of a port in order. Written, Failed and Skipped grow with each counted result, while
 * Devices and FirstPass look only at a device's first one.
 */
#include "StationState.h"

#include "CliCommon.h"
#include "JournalRows.h"

namespace kiv::cli {

bool IsResult(TPortState State)
{
    return State == TPortState::Done || State == TPortState::AlreadyWritten || IsFailure(State);
}

bool IsFailure(TPortState State)
{
    return State == TPortState::NotReady || State == TPortState::Failed ||
           State == TPortState::HalfWritten;
}

bool IsRunning(TPortState State)
{
    return State == TPortState::Identifying || State == TPortState::Writing ||
           State == TPortState::Verifying;
}

std::string StateWord(TPortState State)
{
    switch (State) {
    case TPortState::Waiting: return "ждёт прибор";
    case TPortState::Identifying: return "опознание";
    case TPortState::Writing: return "запись";
    case TPortState::Verifying: return "проверка";
    case TPortState::Done: return "готово";
    case TPortState::AlreadyWritten: return "уже прошит";
    case TPortState::NotReady: return "не готов";
    case TPortState::Failed: return "ошибка";
    case TPortState::HalfWritten: return "записан не полностью";
    case TPortState::PortGone: return "порт отключён";
    case TPortState::LeftAlone: return "не отслеживается";
    }
    // Reached only by a value outside the enum. As the switch has no default, a compiler can warn
    // when a new state is left out.
    return {};
}

std::string StateText(const TPortRow& Row)
{
    std::string text = StateWord(Row.State);
    switch (Row.State) {
    case TPortState::Writing:
    case TPortState::Verifying:
        // While Total is 0 the bare word is shown instead of "0/0".
        if (Row.Total > 0)
            text += ' ' + std::to_string(Row.Position) + '/' + std::to_string(Row.Total);
        return text;
    case TPortState::NotReady:
    case TPortState::Failed:
    case TPortState::LeftAlone:
        return text + ": " + Row.Reason;
    case TPortState::HalfWritten:
        return Row.Reason.empty() ? text : text + ": " + Row.Reason;
    default:
        return text;
    }
}

void TStationCounter::Count(std::size_t Index, const TPortRow& Previous, const TPortRow& Row)
{
    if (Pluggings_.size() <= Index)
        Pluggings_.resize(Index + 1, 0);
    // The number only has to differ from one device to the next: going from PortGone to Waiting
    // raises it again, which does no harm.
    if ((Row.State == TPortState::Waiting || Row.State == TPortState::PortGone) &&
        Previous.State != Row.State)
        ++Pluggings_[Index];
    // A row set again to the same state is not a new result; another state must come between two
    // equal results for both to count.
    if (!IsResult(Row.State) || Previous.State == Row.State)
        return;
    if (Row.State == TPortState::Done)
        ++Totals_.Written;
    else if (Row.State == TPortState::AlreadyWritten)
        ++Totals_.Skipped;
    else {
        ++Totals_.Failed;
        Totals_.HighestCode = std::max(Totals_.HighestCode, Row.ExitCode);
    }
    if (Row.State == TPortState::AlreadyWritten)
        return;
    // MACs that name no single device (00000000, FFFFFFFF) are told apart by their plugging.
    const std::string key = Row.MAC && MacNamesOneDevice(*Row.MAC)
                                ? std::to_string(Row.DeviceType.value_or(0)) + ":" +
                                      Hex8(static_cast<std::int32_t>(*Row.MAC))
                                : "port " + std::to_string(Index) + "#" + std::to_string(Pluggings_[Index]);
    // emplace keeps the first result: a device that fails and is then written gives Failed 1,
    // Written 1, Devices 1, FirstPass 0.
    if (Devices_.emplace(key, Row.State == TPortState::Done).second) {
        ++Totals_.Devices;
        if (Row.State == TPortState::Done)
            ++Totals_.FirstPass;
    }
}

}  // namespace kiv::cli
