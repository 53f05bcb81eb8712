#include "PosixPortBackend.h"

#include "PosixPortReason.h"

#include "Trace.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>
#include <termios.h>
#include <unistd.h>

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;

TPortError ErrorFrom(int Code, const char* Call)
{
    return TPortError{Code, std::string(Call) + ": " + std::generic_category().message(Code), {}};
}

bool SpeedFor(std::uint32_t BaudRate, speed_t& Speed)
{
    static constexpr struct {
        std::uint32_t Rate;
        speed_t Speed;
    } Table[] = {
        {50, B50},         {75, B75},           {110, B110},         {134, B134},
        {150, B150},       {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},     {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},     {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& row : Table)
        if (row.Rate == BaudRate) {
            Speed = row.Speed;
            return true;
        }
    return false;
}

bool SizeFlag(std::uint8_t ByteSize, tcflag_t& Flag)
{
    switch (ByteSize) {
    case 5: Flag = CS5; return true;
    case 6: Flag = CS6; return true;
    case 7: Flag = CS7; return true;
    case 8: Flag = CS8; return true;
    default: return false;
    }
}

// Milliseconds left until Deadline, rounded up so a sub-millisecond rest does not turn
// into a zero poll and a spin.
int MillisecondsLeft(Clock::time_point Deadline)
{
    const auto left = Deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

enum class TWait { Ready, TimedOut, HungUp };

// Waits for Events on Fd until Deadline, or until WakeFd (-1: none) is readable, which counts
// as the deadline passed unless Fd is ready too. Polls at least once, so a deadline that has
// already passed still picks up what is there.
TWait WaitFor(int Fd, short Events, Clock::time_point Deadline, int WakeFd = -1)
{
    for (;;) {
        const int timeout = MillisecondsLeft(Deadline);
        pollfd p[2] = {{Fd, Events, 0}, {WakeFd, POLLIN, 0}};
        const int rc = ::poll(p, WakeFd >= 0 ? 2 : 1, timeout);
        if (rc < 0) {
            const int err = errno;
            if (err == EINTR)
                continue;
            Trace(ErrorFrom(err, "poll").Reason);
            return TWait::HungUp;
        }
        if (rc == 0) {
            if (timeout == 0)
                return TWait::TimedOut;
            continue;  // the next round decides whether the deadline has really passed
        }
        if (p[0].revents & Events)
            return TWait::Ready;
        if (p[0].revents != 0)
            return TWait::HungUp;  // POLLHUP, POLLERR or POLLNVAL without data
        return TWait::TimedOut;    // woken
    }
}

// USB serial adapters hold received bytes until their latency timer runs out (16 ms on
// common FTDI defaults), and every turnaround of the bootloader protocol waits for that.
// Where the driver has the setting, ask for low latency; anything else (pseudo-terminals,
// drivers without it) is left as it is. Never fails the open.
void RequestLowLatency(int Fd)
{
    // "Not a serial driver" is the expected answer of a pseudo-terminal; anything else is traced.
    const auto traceFailure = [](const char* Call) {
        const int err = errno;
        if (err != ENOTTY && err != EINVAL)
            Trace(ErrorFrom(err, Call).Reason);
    };
    serial_struct info{};
    if (::ioctl(Fd, TIOCGSERIAL, &info) != 0) {
        traceFailure("ioctl(TIOCGSERIAL)");
        return;
    }
    if (info.flags & ASYNC_LOW_LATENCY)
        return;
    info.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(Fd, TIOCSSERIAL, &info) != 0)
        traceFailure("ioctl(TIOCSSERIAL)");
}

}  // namespace

std::unique_ptr<IPortBackend> MakePlatformPortBackend()
{
    return std::make_unique<TPosixPortBackend>();
}

std::string PlatformPortKey(const std::string& PortName)
{
    // The node the name leads to after its links, in the one absolute spelling.
    const std::string path = TPosixPortBackend::DevicePath(PortName);
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    if (error)
        return path;
    const auto resolved = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal().string() : resolved.string();
}

TPosixPortBackend::TPosixPortBackend() : WakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TPosixPortBackend::~TPosixPortBackend()
{
    Close();
    if (WakeFd_ >= 0)
        ::close(WakeFd_);
}

void TPosixPortBackend::Wake()
{
    Woken_ = true;
    const std::uint64_t one = 1;
    // Only fails when the counter is full, and then it is readable anyway.
    [[maybe_unused]] const ssize_t n = ::write(WakeFd_, &one, sizeof one);
}

void TPosixPortBackend::ClearWake()
{
    if (!Woken_.exchange(false))
        return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(WakeFd_, &count, sizeof count);
}

std::string TPosixPortBackend::DevicePath(const std::string& PortName)
{
    // "./p1" or "run/kivsim-port" is a path the user typed, relative to where they are.
    if (PortName.find('/') != std::string::npos)
        return PortName;
    return "/dev/" + PortName;
}

bool TPosixPortBackend::Open(const std::string& PortName, TPortError& Error)
{
    Close();
    const std::string path = DevicePath(PortName);
    // Non-blocking for good: every read and write waits in poll() against its own deadline.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        Error = ErrorFrom(err, "open");
        Error.UserReason = OpenFailureReason(err, path);
        return false;
    }
    // The lock holds against this program and against root; it comes first so a loser
    // never touches the holder's exclusive flag.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        Error = ErrorFrom(err, "flock");
        // Closed first, so our own descriptor is not taken for the holder's.
        ::close(fd);
        Error.UserReason = err == EWOULDBLOCK ? PortBusyReason(path) : OpenFailureReason(err, path);
        return false;
    }
    // TIOCEXCL keeps other programs out (except privileged ones); it also refuses anything
    // that is not a terminal.
    if (::ioctl(fd, TIOCEXCL) != 0) {
        const int err = errno;
        Error = ErrorFrom(err, "ioctl(TIOCEXCL)");
        ::close(fd);
        Error.UserReason = OpenFailureReason(err, path);
        return false;
    }
    RequestLowLatency(fd);
    Fd_ = fd;
    Path_ = path;
    return true;
}

bool TPosixPortBackend::LineGone(std::string& Reason)
{
    if (Fd_ < 0)
        return false;
    pollfd p{Fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        Reason = "line hung up";
        return true;
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(Fd_, &held) != 0) {
        Reason = ErrorFrom(errno, "fstat").Reason;
        return true;
    }
    if (::stat(Path_.c_str(), &named) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR || err == ENODEV || err == ENXIO) {
            Reason = ErrorFrom(err, "stat").Reason;
            return true;
        }
        return false;
    }
    if (named.st_rdev != held.st_rdev) {
        Reason = Path_ + " names another device now";
        return true;
    }
    return false;
}

void TPosixPortBackend::Close()
{
    if (Fd_ < 0)
        return;
    // The exclusive flag belongs to the tty, not to this descriptor: drop it, or it would
    // outlive us while anyone else still holds the line.
    ::ioctl(Fd_, TIOCNXCL);
    // Don't retry close on EINTR: the descriptor is already gone.
    ::close(Fd_);
    Fd_ = -1;
    ByteTime_ = {};
}

bool TPosixPortBackend::SetLine(const TPortLineParams& Params, TPortError& Error)
{
    if (Fd_ < 0) {
        Error = ErrorFrom(EBADF, "tcsetattr");
        return false;
    }
    termios tio{};
    if (::tcgetattr(Fd_, &tio) != 0) {
        Error = ErrorFrom(errno, "tcgetattr");
        return false;
    }
    speed_t speed{};
    tcflag_t size{};
    if (!SpeedFor(Params.BaudRate, speed)) {
        Error = {EINVAL, "unsupported baud rate " + std::to_string(Params.BaudRate), {}};
        return false;
    }
    if (!SizeFlag(Params.ByteSize, size)) {
        Error = {EINVAL, "unsupported byte size " + std::to_string(Params.ByteSize), {}};
        return false;
    }
    if (Params.StopBits != 0 && Params.StopBits != 2) {
        Error = {EINVAL, "unsupported stop bits code " + std::to_string(Params.StopBits), {}};
        return false;
    }
    if (Params.Parity > 4) {
        Error = {EINVAL, "unsupported parity code " + std::to_string(Params.Parity), {}};
        return false;
    }
    // cfmakeraw leaves the start/stop characters alone, so the driver's XON/XOFF settings
    // survive as the Windows layer keeps them.
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    tio.c_cflag |= size | CLOCAL | CREAD;
    if (Params.StopBits == 2)
        tio.c_cflag |= CSTOPB;
    switch (Params.Parity) {
    case 1: tio.c_cflag |= PARENB | PARODD; break;
    case 2: tio.c_cflag |= PARENB; break;
    case 3: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) {
        Error = ErrorFrom(errno, "cfsetspeed");
        return false;
    }
    if (::tcsetattr(Fd_, TCSANOW, &tio) != 0) {
        Error = ErrorFrom(errno, "tcsetattr");
        return false;
    }
    // Start bit, data bits, parity bit, stop bits.
    const int bits = 1 + Params.ByteSize + (Params.Parity != 0 ? 1 : 0) +
                     (Params.StopBits == 2 ? 2 : 1);
    ByteTime_ = std::chrono::nanoseconds(1'000'000'000LL * bits / Params.BaudRate);
    const int dtr = TIOCM_DTR;
    const int rts = TIOCM_RTS;
    const struct {
        bool On;
        const int* Bit;
    } lines[] = {{Params.Dtr, &dtr}, {Params.Rts, &rts}};
    for (const auto& line : lines) {
        if (::ioctl(Fd_, line.On ? TIOCMBIS : TIOCMBIC, line.Bit) == 0)
            continue;
        const int err = errno;
        // A pseudo-terminal or a bare UART has no modem-control lines: nothing to set.
        if (err == ENOTTY || err == EINVAL)
            break;
        Error = ErrorFrom(err, line.On ? "ioctl(TIOCMBIS)" : "ioctl(TIOCMBIC)");
        return false;
    }
    return true;
}

void TPosixPortBackend::AwaitRest(std::uint32_t Missing, Clock::time_point Deadline)
{
    int queued = 0;
    if (ByteTime_ <= std::chrono::nanoseconds::zero() || ::ioctl(Fd_, FIONREAD, &queued) != 0)
        return;
    if (queued < 0 || static_cast<std::uint32_t>(queued) >= Missing)
        return;
    // Short slices, so a line that hangs up meanwhile is noticed soon; a wake ends it at once.
    constexpr auto Slice = std::chrono::milliseconds(200);
    const auto rest = ByteTime_ * (Missing - static_cast<std::uint32_t>(queued));
    const auto until = std::min({Clock::now() + std::min<Clock::duration>(rest, Slice), Deadline});
    if (WakeFd_ < 0) {
        std::this_thread::sleep_until(until);
        return;
    }
    pollfd p{WakeFd_, POLLIN, 0};
    while (::poll(&p, 1, MillisecondsLeft(until)) < 0 && errno == EINTR) {
    }
}

std::uint32_t TPosixPortBackend::Read(void* Buffer, std::uint32_t Count,
                                      Clock::time_point Deadline)
{
    auto* out = static_cast<unsigned char*>(Buffer);
    std::uint32_t got = 0;
    // Wait first: with VMIN and VTIME 0 a tty answers an empty queue with 0, not EAGAIN, so
    // only poll() can tell "nothing yet" from "hung up".
    while (got < Count && Fd_ >= 0) {
        if (got > 0)
            AwaitRest(Count - got, Deadline);
        if (WaitFor(Fd_, POLLIN, Deadline, WakeFd_) != TWait::Ready)
            break;
        const ssize_t n = ::read(Fd_, out + got, Count - got);
        if (n > 0) {
            got += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n == 0)
            break;  // readable yet empty: the other side has hung up
        const int err = errno;
        if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK)
            continue;
        // EIO is how a tty reports a hang-up; anything else is traced and ends the read.
        if (err != EIO)
            Trace(ErrorFrom(err, "read").Reason);
        break;
    }
    return got;
}

std::uint32_t TPosixPortBackend::Write(const void* Buffer, std::uint32_t Count,
                                       Clock::time_point Deadline)
{
    const auto* in = static_cast<const unsigned char*>(Buffer);
    std::uint32_t written = 0;
    while (written < Count && Fd_ >= 0) {
        const ssize_t n = ::write(Fd_, in + written, Count - written);
        if (n > 0) {
            written += static_cast<std::uint32_t>(n);
            continue;
        }
        const int err = n < 0 ? errno : EAGAIN;
        if (err == EINTR)
            continue;
        if (err != EAGAIN && err != EWOULDBLOCK) {
            if (err != EIO)
                Trace(ErrorFrom(err, "write").Reason);
            break;
        }
        if (WaitFor(Fd_, POLLOUT, Deadline) != TWait::Ready)
            break;
    }
    return written;
}

void TPosixPortBackend::Flush()
{
    if (Fd_ >= 0)
        ::tcflush(Fd_, TCIOFLUSH);
}

bool TPosixPortBackend::SetBreak(bool On, TPortError& Error)
{
    if (::ioctl(Fd_, On ? TIOCSBRK : TIOCCBRK) == 0)
        return true;
    const int err = errno;
    // A line without a break condition (some pseudo-terminals) has nothing to hold.
    if (Fd_ >= 0 && (err == ENOTTY || err == EINVAL))
        return true;
    Error = ErrorFrom(err, On ? "ioctl(TIOCSBRK)" : "ioctl(TIOCCBRK)");
    return false;
}

}  // namespace kiv
