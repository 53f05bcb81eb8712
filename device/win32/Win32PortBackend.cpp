#include "Win32PortBackend.h"

#include "Trace.h"
#include "Win32Text.h"

#include <algorithm>
#include <thread>

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;

TPortError ErrorFrom(DWORD Code, const char* Call)
{
    return TPortError{static_cast<int>(Code), std::string(Call) + ": " + win32::SystemMessage(Code), {}};
}

// Milliseconds left until Deadline, rounded up so a sub-millisecond rest is still waited for.
DWORD MillisecondsLeft(Clock::time_point Deadline)
{
    const auto left = Deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms >= MAXDWORD - 1 ? MAXDWORD - 1 : static_cast<DWORD>(ms);
}

}  // namespace

std::unique_ptr<IPortBackend> MakePlatformPortBackend()
{
    return std::make_unique<TWin32PortBackend>();
}

TWin32PortBackend::~TWin32PortBackend() { Close(); }

std::string TWin32PortBackend::DevicePath(const std::string& PortName)
{
    if (PortName.rfind("\\\\", 0) == 0)
        return PortName;
    return "\\\\.\\" + PortName;
}

bool TWin32PortBackend::Open(const std::string& PortName, TPortError& Error)
{
    Close();
    const HANDLE handle = ::CreateFileW(win32::Widen(DevicePath(PortName)).c_str(),
                                        GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        Error = ErrorFrom(code, "CreateFileW");
        switch (code) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: Error.UserReason = "порт занят другой программой"; break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: Error.UserReason = "порт не найден"; break;
        default: Error.UserReason = win32::SystemMessage(code); break;
        }
        return false;
    }
    // Queue sizes are a request the driver may round or ignore; the port works either way.
    if (!::SetupComm(handle, 4096, 4096))
        Trace(ErrorFrom(::GetLastError(), "SetupComm").Reason);
    ::PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    Handle_ = handle;
    AppliedKnown_ = false;
    // USB adapters' latency timers have no setting in the Win32 API: nothing to request here.
    return true;
}

void TWin32PortBackend::Close()
{
    if (Handle_ == INVALID_HANDLE_VALUE)
        return;
    ::CloseHandle(Handle_);
    Handle_ = INVALID_HANDLE_VALUE;
    AppliedKnown_ = false;
}

bool TWin32PortBackend::SetLine(const TPortLineParams& Params, TPortError& Error)
{
    if (Handle_ == INVALID_HANDLE_VALUE) {
        Error = ErrorFrom(ERROR_INVALID_HANDLE, "SetCommState");
        return false;
    }
    if (Params.StopBits > 2 || Params.Parity > 4 || Params.ByteSize < 5 || Params.ByteSize > 8) {
        Error = ErrorFrom(ERROR_INVALID_PARAMETER, "SetCommState");
        return false;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Start from the driver's state: its XON/XOFF limits and characters stay as they are.
    if (!::GetCommState(Handle_, &dcb)) {
        Error = ErrorFrom(::GetLastError(), "GetCommState");
        return false;
    }
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = Params.BaudRate;
    dcb.ByteSize = Params.ByteSize;
    dcb.StopBits = Params.StopBits;  // ONESTOPBIT 0, ONE5STOPBITS 1, TWOSTOPBITS 2
    dcb.Parity = Params.Parity;      // NOPARITY 0 ... SPACEPARITY 4
    dcb.fBinary = TRUE;
    dcb.fParity = Params.Parity != 0;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = Params.Dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = Params.Rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(Handle_, &dcb)) {
        Error = ErrorFrom(::GetLastError(), "SetCommState");
        return false;
    }
    // Start bit, data bits, parity bit, stop bits.
    const int bits = 1 + Params.ByteSize + (Params.Parity != 0 ? 1 : 0) + (Params.StopBits == 2 ? 2 : 1);
    ByteTime_ = std::chrono::nanoseconds(1'000'000'000LL * bits / Params.BaudRate);
    // Some drivers apply the control modes only at the next open: set the lines now too.
    const struct {
        DWORD Function;
        const char* Call;
    } lines[] = {{Params.Dtr ? static_cast<DWORD>(SETDTR) : static_cast<DWORD>(CLRDTR), "EscapeCommFunction(DTR)"},
                 {Params.Rts ? static_cast<DWORD>(SETRTS) : static_cast<DWORD>(CLRRTS), "EscapeCommFunction(RTS)"}};
    for (const auto& line : lines) {
        if (::EscapeCommFunction(Handle_, line.Function))
            continue;
        const DWORD code = ::GetLastError();
        // A line without modem-control signals (a virtual port) has nothing to set.
        if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_PARAMETER ||
            code == ERROR_INVALID_FUNCTION)
            break;
        Error = ErrorFrom(code, line.Call);
        return false;
    }
    return true;
}

bool TWin32PortBackend::ApplyTimeout(bool Reading, DWORD Milliseconds)
{
    COMMTIMEOUTS wanted = AppliedKnown_ ? Applied_ : COMMTIMEOUTS{};
    if (Reading) {
        // MAXDWORD interval and multiplier: return as soon as any byte is there, waiting up
        // to the constant for the first. With a zero constant, MAXDWORD interval alone:
        // return at once with what is queued. (Zero everywhere would mean "wait for the
        // whole count", with no time-out at all.)
        wanted.ReadIntervalTimeout = MAXDWORD;
        wanted.ReadTotalTimeoutMultiplier = Milliseconds == 0 ? 0 : MAXDWORD;
        wanted.ReadTotalTimeoutConstant = Milliseconds;
    } else {
        // A zero write total means "no time-out": the shortest real one is 1 ms.
        wanted.WriteTotalTimeoutMultiplier = 0;
        wanted.WriteTotalTimeoutConstant = std::max<DWORD>(Milliseconds, 1);
    }
    if (AppliedKnown_ && wanted.ReadIntervalTimeout == Applied_.ReadIntervalTimeout &&
        wanted.ReadTotalTimeoutMultiplier == Applied_.ReadTotalTimeoutMultiplier &&
        wanted.ReadTotalTimeoutConstant == Applied_.ReadTotalTimeoutConstant &&
        wanted.WriteTotalTimeoutMultiplier == Applied_.WriteTotalTimeoutMultiplier &&
        wanted.WriteTotalTimeoutConstant == Applied_.WriteTotalTimeoutConstant)
        return true;
    if (!::SetCommTimeouts(Handle_, &wanted)) {
        Trace(ErrorFrom(::GetLastError(), "SetCommTimeouts").Reason);
        AppliedKnown_ = false;
        return false;
    }
    Applied_ = wanted;
    AppliedKnown_ = true;
    return true;
}

std::uint32_t TWin32PortBackend::Transfer(bool Reading, unsigned char* Data, std::uint32_t Count,
                                          Clock::time_point Deadline)
{
    std::uint32_t moved = 0;
    // At least one call, so a deadline that has already passed still picks up what is there.
    bool first = true;
    while (moved < Count && Handle_ != INVALID_HANDLE_VALUE) {
        if (Reading && moved > 0)
            AwaitRest(Count - moved, Deadline);
        const DWORD left = MillisecondsLeft(Deadline);
        if (!first && left == 0)
            break;
        first = false;
        if (!ApplyTimeout(Reading, left))
            break;
        DWORD n = 0;
        const BOOL ok = Reading ? ::ReadFile(Handle_, Data + moved, Count - moved, &n, nullptr)
                                : ::WriteFile(Handle_, Data + moved, Count - moved, &n, nullptr);
        if (!ok) {
            const DWORD code = ::GetLastError();
            Trace(ErrorFrom(code, Reading ? "ReadFile" : "WriteFile").Reason);
            // A vanished device does not come back within this call.
            if (code != ERROR_OPERATION_ABORTED)
                break;
            ::ClearCommError(Handle_, nullptr, nullptr);
        }
        moved += n;
        // Nothing within the time given, or a line that has gone away: don't spin on it.
        if (n == 0)
            break;
        // After part of an answer, one more look even past the deadline picks up what came.
        first = Reading;
    }
    return moved;
}

void TWin32PortBackend::AwaitRest(std::uint32_t Missing, Clock::time_point Deadline)
{
    COMSTAT status{};
    DWORD errors = 0;
    if (ByteTime_ <= std::chrono::nanoseconds::zero() || !::ClearCommError(Handle_, &errors, &status))
        return;
    if (status.cbInQue >= Missing)
        return;
    // Short slices, so a line that goes away meanwhile is noticed soon.
    constexpr auto Slice = std::chrono::milliseconds(200);
    const auto rest = ByteTime_ * (Missing - status.cbInQue);
    std::this_thread::sleep_until(std::min({Clock::now() + std::min<Clock::duration>(rest, Slice), Deadline}));
}

std::uint32_t TWin32PortBackend::Read(void* Buffer, std::uint32_t Count,
                                      Clock::time_point Deadline)
{
    return Transfer(true, static_cast<unsigned char*>(Buffer), Count, Deadline);
}

std::uint32_t TWin32PortBackend::Write(const void* Buffer, std::uint32_t Count,
                                       Clock::time_point Deadline)
{
    // WriteFile only reads from the buffer.
    return Transfer(false, static_cast<unsigned char*>(const_cast<void*>(Buffer)), Count, Deadline);
}

void TWin32PortBackend::Flush()
{
    if (Handle_ != INVALID_HANDLE_VALUE)
        ::PurgeComm(Handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
}

bool TWin32PortBackend::SetBreak(bool On, TPortError& Error)
{
    if (On ? ::SetCommBreak(Handle_) : ::ClearCommBreak(Handle_))
        return true;
    const DWORD code = ::GetLastError();
    // A virtual line without a break condition has nothing to hold.
    if (Handle_ != INVALID_HANDLE_VALUE &&
        (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION))
        return true;
    Error = ErrorFrom(code, On ? "SetCommBreak" : "ClearCommBreak");
    return false;
}

}  // namespace kiv
