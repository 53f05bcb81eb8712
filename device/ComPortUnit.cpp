#include "ComPortUnit.h"

#include "NetAddress.h"
#include "NetPortBackend.h"
#include "Trace.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(TLinkClock& Time, std::uint32_t Multiplier, std::uint32_t Count,
                                std::uint32_t Constant, std::chrono::milliseconds Slack)
{
    // 64-bit: a large count times a large multiplier must not wrap into a short wait.
    const std::uint64_t ms = std::uint64_t{Multiplier} * Count + Constant;
    return Time.Now() + std::chrono::milliseconds(ms) + Slack;
}

// "Невозможно открыть порт NAME", and the step the technician can take when the backend
// knows it.
std::string OpenFailure(const std::string& Name, const TPortError& Error)
{
    std::string message = "Невозможно открыть порт " + Name;
    if (!Error.UserReason.empty())
        message += ": " + Error.UserReason;
    return message;
}

void RaiseWithReason(const std::string& Message, const TPortError& Error)
{
    Trace(Message + ": " + Error.Reason);
    throw EPortException(Message);
}

// A short count whose line broke off (a network connection the server closed) is the port's
// failure, named first, not a device that fell silent.
[[noreturn]] void RaiseShort(const std::string& Message, IPortBackend& Backend, bool Read)
{
    const std::string lost = Backend.LostText();
    if (!lost.empty()) {
        Trace(Message + " (" + lost + ")");
        throw EPortException(lost + " (" + Message + ")");
    }
    if (Read) {
        Trace(Message);
        throw ENoAnswerException(Message);
    }
    throw EPortException(Message);
}

}  // namespace

TComPort::TComPort() : TComPort(MakePlatformPortBackend()) { ChoosesBackend_ = true; }

std::string PortKey(const std::string& PortName)
{
    return IsNetworkPortName(PortName) ? NetworkPortKey(PortName) : PlatformPortKey(PortName);
}

TComPort::TComPort(std::unique_ptr<IPortBackend> Backend) : Backend_(std::move(Backend)) {}

// Don't retry close on EINTR inside the backend: the descriptor is already gone.
TComPort::~TComPort() = default;

bool TComPort::IsOpen() const { return Backend_->IsOpen(); }

void TComPort::Close() { Backend_->Close(); }

bool TComPort::LineGone(std::string& Reason)
{
    return Backend_->IsOpen() && Backend_->LineGone(Reason);
}

void TComPort::Reopen()
{
    // No trace line here: a caller that tries every second traces only the changes.
    Backend_->Close();
    TPortError error;
    bool opened = false;
    {
        // Connecting to a network port can take seconds; the holder's stop ends it.
        std::optional<std::stop_callback<std::function<void()>>> wake;
        if (Backend_->CanWake() && Stop_.stop_possible())
            wake.emplace(Stop_, std::function<void()>([this] { Backend_->Wake(); }));
        opened = Backend_->Open(Name_, error);
    }
    Backend_->ClearWake();
    if (!opened)
        throw EPortException(OpenFailure(Name_, error) + " (" + error.Reason + ")");
    if (HasLine_ && !Backend_->SetLine(Line_, error)) {
        Backend_->Close();
        throw EPortException("Не удалось установить параметры порта! (" + error.Reason + ")");
    }
}

void TComPort::Open(const std::string& PortName)
{
    Name_ = PortName;
    Backend_->Close();
    if (ChoosesBackend_ && IsNetworkPortName(PortName) != NetworkBackend_) {
        NetworkBackend_ = !NetworkBackend_;
        Backend_ = NetworkBackend_ ? MakeNetworkPortBackend() : MakePlatformPortBackend();
    }
    TPortError error;
    if (!Backend_->Open(PortName, error))
        RaiseWithReason(OpenFailure(PortName, error), error);
}

void TComPort::SetParams(std::uint32_t BaudRate, std::uint8_t ByteSize, std::uint8_t StopBits,
                         std::uint8_t Parity, std::uint32_t Flags)
{
    TPortLineParams params;
    params.BaudRate = BaudRate;
    params.ByteSize = ByteSize;
    params.StopBits = StopBits;
    params.Parity = Parity;
    // DTR_CONTROL_ENABLE and RTS_CONTROL_ENABLE assert the line; DISABLE drops it. The
    // handshake modes have no counterpart here and leave the line asserted.
    params.Dtr = (Flags & PortFlagDtrMask) != 0;
    params.Rts = (Flags & PortFlagRtsMask) != 0;
    TPortError error;
    if (!Backend_->SetLine(params, error))
        RaiseWithReason("Не удалось установить параметры порта!", error);
    Line_ = params;
    HasLine_ = true;
}

void TComPort::SetTimeouts(std::uint32_t ReadIntervalTimeout,
                           std::uint32_t ReadTotalTimeoutMultiplier,
                           std::uint32_t ReadTotalTimeoutConstant,
                           std::uint32_t WriteTotalTimeoutMultiplier,
                           std::uint32_t WriteTotalTimeoutConstant)
{
    // Time-outs are applied by each read and write, so there is nothing the platform could
    // refuse; "Не удалось установить таймауты порта!" has no cause here.
    ReadIntervalTimeout_ = ReadIntervalTimeout;
    ReadTotalTimeoutMultiplier_ = ReadTotalTimeoutMultiplier;
    ReadTotalTimeoutConstant_ = ReadTotalTimeoutConstant;
    WriteTotalTimeoutMultiplier_ = WriteTotalTimeoutMultiplier;
    WriteTotalTimeoutConstant_ = WriteTotalTimeoutConstant;
}

std::uint32_t TComPort::ReadBuffer(void* Buffer, std::uint32_t Count, bool CheckCount)
{
    const auto deadline =
        DeadlineAfter(*Clock_, ReadTotalTimeoutMultiplier_, Count, ReadTotalTimeoutConstant_,
                      Backend_->AnswerSlack());
    const std::uint32_t got =
        Stop_.stop_possible()
            ? ReadHeedingStop(static_cast<std::uint8_t*>(Buffer), Count, deadline)
            : Backend_->Read(Buffer, Count, deadline);
    Trace("read:" + std::to_string(got));
    if (CheckCount && got != Count) {
        RaiseShort("Прочитанное количество байт " + std::to_string(got) +
                       " не соответствует запрашиваемому количеству " + std::to_string(Count),
                   *Backend_, true);
    }
    return got;
}

std::uint32_t TComPort::ReadHeedingStop(std::uint8_t* Buffer, std::uint32_t Count,
                                        Clock::time_point Deadline)
{
    if (Backend_->CanWake()) {
        std::uint32_t got = 0;
        {
            // Runs at once when the stop came before the read.
            std::stop_callback wake(Stop_, [this] { Backend_->Wake(); });
            got = Backend_->Read(Buffer, Count, Deadline);
        }
        Backend_->ClearWake();
        return got;
    }
    std::uint32_t got = 0;
    // At least one look, so a deadline already passed still takes what is there.
    do {
        const auto sliceEnd = std::min(Deadline, Clock_->Now() + StopSlice);
        got += Backend_->Read(Buffer + got, Count - got, sliceEnd);
        if (got >= Count || sliceEnd >= Deadline)
            break;
        // A backend back before its slice's end has seen the line hang up, or never waits
        // (a scripted line): waiting out the slice keeps the read's length either way and
        // does not spin on it.
        const auto now = Clock_->Now();
        if (now < sliceEnd)
            Clock_->SleepFor(sliceEnd - now, Stop_);
    } while (!Stop_.stop_requested());
    return got;
}

std::uint32_t TComPort::WriteBuffer(const void* Buffer, std::uint32_t Count, bool CheckCount)
{
    const auto deadline =
        DeadlineAfter(*Clock_, WriteTotalTimeoutMultiplier_, Count, WriteTotalTimeoutConstant_,
                      Backend_->AnswerSlack());
    const std::uint32_t written = Backend_->Write(Buffer, Count, deadline);
    if (CheckCount && written != Count)
        RaiseShort("Записанное количество байт не соответсвует запрашиваемому количеству", *Backend_, false);
    return written;
}

void TComPort::Purge(bool Drain)
{
    Backend_->Flush();
    if (!Drain)
        return;
    Clock_->SleepFor(std::chrono::milliseconds(20), Stop_);
    // Without the network's slack: a purge over the network drops what was on its way by
    // itself (TNetPortBackend::Flush), and this wait ends in a time-out on every quiet line.
    const auto deadline =
        DeadlineAfter(*Clock_, ReadTotalTimeoutMultiplier_, 5, ReadTotalTimeoutConstant_, {});
    const std::uint32_t got = Stop_.stop_possible()
                                  ? ReadHeedingStop(DrainBuffer_.data(), 5, deadline)
                                  : Backend_->Read(DrainBuffer_.data(), 5, deadline);
    Trace("read:" + std::to_string(got));
    Clock_->SleepFor(std::chrono::milliseconds(1), Stop_);
}

void TComPort::SetBreak()
{
    TPortError error;
    if (!Backend_->SetBreak(true, error))
        RaiseWithReason("Не удалось восстановить прием данных. Ошибка " +
                            std::to_string(error.Code),
                        error);
}

void TComPort::ClearBreak()
{
    TPortError error;
    if (!Backend_->SetBreak(false, error))
        RaiseWithReason("Не удалось остановить прием данных. Ошибка " +
                            std::to_string(error.Code),
                        error);
}

}  // namespace kiv
