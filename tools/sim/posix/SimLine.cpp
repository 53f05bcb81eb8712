// The simulator's line on Linux: the master side of a pseudo-terminal; and its thread's
// priority.

#include "SimDeviceUnit.h"
#include "SimLineUnit.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace kiv::sim {

struct TSimLine::TState {
    int Master = -1;
};

namespace {

std::string Reason(int Code) { return std::generic_category().message(Code); }

}  // namespace

TSimLine::TSimLine() : State_(std::make_unique<TState>())
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        throw ESimError("posix_openpt: " + Reason(errno));
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        const int err = errno;
        ::close(master);
        throw ESimError("pseudo-terminal setup: " + Reason(err));
    }
    State_->Master = master;
    ProgramPort_ = name;
    const int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    Reset();
}

TSimLine::~TSimLine() { ::close(State_->Master); }

// Until the program sets the line itself the slave would be a cooked terminal that echoes
// our own answers back to us; termios calls on the master act on the slave.
void TSimLine::Reset()
{
    termios tio{};
    if (::tcgetattr(State_->Master, &tio) != 0)
        return;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    ::tcsetattr(State_->Master, TCSANOW, &tio);
}

unsigned TSimLine::Wait(bool WantWrite, std::chrono::milliseconds Timeout)
{
    pollfd p{State_->Master, static_cast<short>(POLLIN | (WantWrite ? POLLOUT : 0)), 0};
    const int rc = ::poll(&p, 1, static_cast<int>(Timeout.count()));
    if (rc < 0) {
        if (errno != EINTR)
            return HungUp;  // not a valid descriptor: treated as nobody there
        return None;
    }
    unsigned ready = None;
    if (p.revents & POLLIN)
        ready |= Readable;
    if (p.revents & POLLOUT)
        ready |= Writable;
    if (!(p.revents & POLLIN) && (p.revents & (POLLHUP | POLLERR)))
        ready |= HungUp;
    return ready;
}

long TSimLine::Read(std::uint8_t* Buffer, std::size_t Size)
{
    const ssize_t n = ::read(State_->Master, Buffer, Size);
    if (n > 0)
        return static_cast<long>(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    return -1;  // EIO: the slave is closed
}

long TSimLine::Write(const std::uint8_t* Buffer, std::size_t Size)
{
    const ssize_t n = ::write(State_->Master, Buffer, Size);
    if (n >= 0)
        return static_cast<long>(n);
    return errno == EAGAIN || errno == EINTR ? 0 : -1;  // EIO: nobody listens
}

void TSimDevice::RaiseThreadPriority()
{
    // Ignored without the right to it.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -20);
}

}  // namespace kiv::sim
