#include "Win32PortBackend.h"

#include "Trace.h"
#include "Win32Text.h"

#include <algorithm>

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
        // MAXDWORD interval with zero totals: return at once with what is queued. Zero
        // everywhere would mean "wait for the whole count", with no time-out at all.
        wanted.ReadIntervalTimeout = Milliseconds == 0 ? MAXDWORD : 0;
        wanted.ReadTotalTimeoutMultiplier = 0;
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

std::uint32_t TWin32PortBackend::Read(void* Buffer, std::uint32_t Count,
                                      Clock::time_point Deadline)
{
    auto* out = static_cast<unsigned char*>(Buffer);
    std::uint32_t got = 0;
    // Read at least once, so a deadline that has already passed still picks up what is there.
    bool first = true;
    while (got < Count && Handle_ != INVALID_HANDLE_VALUE) {
        const DWORD left = MillisecondsLeft(Deadline);
        if (!first && left == 0)
            break;
        first = false;
        if (!ApplyTimeout(true, left))
            break;
        DWORD n = 0;
        if (!::ReadFile(Handle_, out + got, Count - got, &n, nullptr)) {
            const DWORD code = ::GetLastError();
            Trace(ErrorFrom(code, "ReadFile").Reason);
            // A vanished device does not come back within this call.
            if (code != ERROR_OPERATION_ABORTED)
                break;
            ::ClearCommError(Handle_, nullptr, nullptr);
        }
        got += n;
        // Nothing within the time given, or a line that has gone away: don't spin on it.
        if (n == 0)
            break;
    }
    return got;
}

std::uint32_t TWin32PortBackend::Write(const void* Buffer, std::uint32_t Count,
                                       Clock::time_point Deadline)
{
    const auto* in = static_cast<const unsigned char*>(Buffer);
    std::uint32_t written = 0;
    bool first = true;
    while (written < Count && Handle_ != INVALID_HANDLE_VALUE) {
        const DWORD left = MillisecondsLeft(Deadline);
        if (!first && left == 0)
            break;
        first = false;
        if (!ApplyTimeout(false, left))
            break;
        DWORD n = 0;
        if (!::WriteFile(Handle_, in + written, Count - written, &n, nullptr)) {
            const DWORD code = ::GetLastError();
            Trace(ErrorFrom(code, "WriteFile").Reason);
            if (code != ERROR_OPERATION_ABORTED)
                break;
            ::ClearCommError(Handle_, nullptr, nullptr);
        }
        written += n;
        if (n == 0)
            break;
    }
    return written;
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
