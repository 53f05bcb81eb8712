#include "Win32PortBackend.h"

#include "Trace.h"
#include "Win32Text.h"

#include <algorithm>
#include <thread>

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;

// How long the driver waits for the last bytes of an answer that are due any moment.
constexpr std::chrono::milliseconds TailWait{20};
// The longest sleep of a read, so a line that goes away is noticed soon.
constexpr std::chrono::milliseconds Slice{200};

TPortError ErrorFrom(DWORD Code, const char* Call)
{
    return TPortError{static_cast<int>(Code), std::string(Call) + ": " + win32::SystemMessage(Code), {}};
}

constexpr const char* NotASerialPort = "это не последовательный порт";

// A drive ("C:") or a folder: something the system refuses to open as we ask, yet no port.
bool IsDiskObject(const std::wstring& Path)
{
    const std::wstring name = Path.rfind(L"\\\\.\\", 0) == 0 ? Path.substr(4) : Path;
    if (name.size() == 2 && name[1] == L':')
        return true;
    const DWORD attributes = ::GetFileAttributesW(Path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The reasons read as on Linux, as the step a technician can take.
std::string OpenFailureReason(DWORD Code, const std::wstring& Path)
{
    switch (Code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return PortNotFoundReason;
    // A serial driver refuses a second open of its port with "access denied"; a folder or a
    // drive gets the same answer.
    case ERROR_ACCESS_DENIED:
        if (IsDiskObject(Path))
            return NotASerialPort;
        return "порт занят другой программой";
    case ERROR_SHARING_VIOLATION: return "порт занят другой программой";
    case ERROR_PRIVILEGE_NOT_HELD: return "нет прав доступа к порту";
    case ERROR_DIRECTORY: return NotASerialPort;
    default: return win32::SystemMessage(Code);
    }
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

std::string TWin32PortBackend::BareName(const std::string& PortName)
{
    std::string name = PortName;
    if (name.rfind("\\\\.\\", 0) == 0 || name.rfind("\\\\?\\", 0) == 0)
        name.erase(0, 4);
    // "COM5:" as `mode` prints it; "C:" alone is a drive and keeps its colon.
    if (name.size() > 2 && name.back() == ':')
        name.pop_back();
    return name;
}

std::string TWin32PortBackend::DevicePath(const std::string& PortName)
{
    // Another \\ form (a share) is the user's own choice.
    if (PortName.rfind("\\\\", 0) == 0 && PortName.rfind("\\\\.\\", 0) != 0 &&
        PortName.rfind("\\\\?\\", 0) != 0)
        return PortName;
    return "\\\\.\\" + BareName(PortName);
}

std::string PlatformPortKey(const std::string& PortName)
{
    // The object manager compares device names without regard to case.
    std::wstring key = win32::Widen(TWin32PortBackend::BareName(PortName));
    if (!key.empty())
        ::CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
    return win32::Narrow(key);
}

bool TWin32PortBackend::Open(const std::string& PortName, TPortError& Error)
{
    Close();
    const std::wstring path = win32::Widen(DevicePath(PortName));
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        Error = ErrorFrom(code, "CreateFileW");
        Error.UserReason = OpenFailureReason(code, path);
        return false;
    }
    // NUL, a file, a drive or a pipe opens as well: only a communications device has a line
    // state.
    DCB line{};
    line.DCBlength = sizeof line;
    if (::GetFileType(handle) != FILE_TYPE_CHAR || !::GetCommState(handle, &line)) {
        Error = ErrorFrom(::GetLastError(), "GetCommState");
        Error.UserReason = NotASerialPort;
        ::CloseHandle(handle);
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

bool TWin32PortBackend::LineGone(std::string& Reason)
{
    if (Handle_ == INVALID_HANDLE_VALUE)
        return false;
    // A pulled adapter (or, under Wine, a terminal whose other end closed) fails every call on
    // the old handle; a line that is there answers this one at once.
    DWORD errors = 0;
    COMSTAT status{};
    if (::ClearCommError(Handle_, &errors, &status))
        return false;
    const DWORD code = ::GetLastError();
    if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION)
        return false;  // a virtual port without the call: nothing to tell from it
    Reason = ErrorFrom(code, "ClearCommError").Reason;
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

bool TWin32PortBackend::ApplyTimeouts(DWORD WriteMultiplier)
{
    if (AppliedKnown_ && Applied_.WriteTotalTimeoutMultiplier == WriteMultiplier)
        return true;
    // A read returns once all it asked for is there, or after TailWait: it is only asked
    // for what is queued or about to arrive. A write gives up after WriteMultiplier ms a byte
    // (zero everywhere would mean no limit at all).
    COMMTIMEOUTS wanted{};
    wanted.ReadTotalTimeoutConstant = static_cast<DWORD>(TailWait.count());
    wanted.WriteTotalTimeoutMultiplier = WriteMultiplier;
    if (!::SetCommTimeouts(Handle_, &wanted)) {
        Trace(ErrorFrom(::GetLastError(), "SetCommTimeouts").Reason);
        AppliedKnown_ = false;
        return false;
    }
    Applied_ = wanted;
    AppliedKnown_ = true;
    return true;
}

bool TWin32PortBackend::Queued(DWORD& Count)
{
    COMSTAT status{};
    DWORD errors = 0;
    if (!::ClearCommError(Handle_, &errors, &status))
        return false;
    Count = status.cbInQue;
    return true;
}

bool TWin32PortBackend::Transfer(bool Reading, unsigned char* Data, DWORD Count, DWORD& Moved)
{
    // WriteFile only reads from the buffer.
    if (Reading ? ::ReadFile(Handle_, Data, Count, &Moved, nullptr)
                : ::WriteFile(Handle_, Data, Count, &Moved, nullptr))
        return true;
    const DWORD code = ::GetLastError();
    Trace(ErrorFrom(code, Reading ? "ReadFile" : "WriteFile").Reason);
    // A vanished device does not come back within this call; a line error that aborted the
    // call is cleared, and the line goes on.
    if (code != ERROR_OPERATION_ABORTED)
        return false;
    ::ClearCommError(Handle_, nullptr, nullptr);
    return true;
}

std::uint32_t TWin32PortBackend::Read(void* Buffer, std::uint32_t Count, Clock::time_point Deadline)
{
    using std::chrono::milliseconds;
    auto* data = static_cast<unsigned char*>(Buffer);
    std::uint32_t moved = 0;
    if (Handle_ == INVALID_HANDLE_VALUE ||
        !ApplyTimeouts(AppliedKnown_ ? Applied_.WriteTotalTimeoutMultiplier : 1))
        return 0;
    // One character's time on the line; before SetLine, a millisecond.
    const std::chrono::nanoseconds byteTime =
        ByteTime_ > std::chrono::nanoseconds::zero() ? ByteTime_ : milliseconds(1);
    while (moved < Count) {
        const std::uint32_t missing = Count - moved;
        DWORD queued = 0;
        const bool known = Queued(queued);
        const auto now = Clock::now();
        const bool late = now >= Deadline;
        std::uint32_t ask = missing;
        if (known && queued < missing) {
            if (late) {
                // The deadline has come: one last look takes what came.
                ask = queued;
            } else {
                // Sleep, in whole milliseconds, for the time the missing bytes need on the
                // line; short slices, so a line that goes away meanwhile is noticed soon.
                const auto rest = std::min<Clock::duration>(
                    {byteTime * (missing - queued), Slice, Deadline - now});
                if (const auto sleep = std::chrono::floor<milliseconds>(rest); sleep.count() > 0) {
                    ::Sleep(static_cast<DWORD>(sleep.count()));
                    continue;
                }
                // Less than a millisecond to go: the driver waits for the rest, woken by its
                // bytes, unless that could outlast the deadline.
                if (Deadline - now < TailWait) {
                    ask = queued;
                    if (ask == 0) {
                        std::this_thread::sleep_until(Deadline);
                        continue;
                    }
                }
            }
        }
        if (ask == 0)
            break;
        DWORD n = 0;
        const bool usable = Transfer(true, data + moved, ask, n);
        moved += n;
        if (!usable || late)
            break;
    }
    return moved;
}

std::uint32_t TWin32PortBackend::Write(const void* Buffer, std::uint32_t Count,
                                       Clock::time_point Deadline)
{
    const auto* data = static_cast<const unsigned char*>(Buffer);
    std::uint32_t moved = 0;
    // At least one call, so a deadline that has already passed still sends what fits.
    bool first = true;
    while (moved < Count && Handle_ != INVALID_HANDLE_VALUE) {
        const DWORD left = MillisecondsLeft(Deadline);
        if (!first && left == 0)
            break;
        first = false;
        // The callers' deadlines are so many milliseconds a byte: that rate is the driver's
        // own write time-out, set once rather than before every write.
        const std::uint32_t remaining = Count - moved;
        if (!ApplyTimeouts(std::max<DWORD>((left + remaining / 2) / remaining, 1)))
            break;
        DWORD n = 0;
        const bool usable = Transfer(false, const_cast<unsigned char*>(data) + moved, remaining, n);
        moved += n;
        // Nothing within the time given, or a line that has gone away: don't spin on it.
        if (!usable || n == 0)
            break;
    }
    return moved;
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
