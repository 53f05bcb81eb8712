/*
 * Carries a TCP client connection on non-blocking sockets, with every wait held to the caller's
 * deadline. Connect tries the resolved addresses in turn and keeps the first that answers. Send
 * and Receive try the system call first and go to Await only when it would block, so data already
 * there is taken even after the deadline. The first hard error is kept in the shared state, stops
 * further transfers and is read through Lost, until Close or a new Connect clears it. An event
 * descriptor polled beside the socket lets Wake end a wait early, and it stays signalled until
 * ClearWake.
 */
#include "NetSocket.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point Deadline)
{
    // Rounded up, so 0.3 ms left gives a 1 ms poll and a wait does not end just before its
    // deadline. A deadline already passed gives 0, which still checks the descriptors once.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
}

std::string ConnectWhat(int Code)
{
    switch (Code) {
    case ECONNREFUSED: return "соединение отклонено";
    case ETIMEDOUT: return "нет ответа";
    case ENETUNREACH:
    case EHOSTUNREACH: return "узел недоступен";
    default: return "не удалось соединиться";
    }
}

void SetOption(int Fd, int Level, int Name, int Value)
{
    // Best effort: a system without the option still connects, only with its defaults.
    [[maybe_unused]] const int rc = ::setsockopt(Fd, Level, Name, &Value, sizeof Value);
}

// Acknowledges what comes at once instead of up to 40 ms later. ser2net sends with Nagle's
// algorithm on: after the first piece of an answer it holds the rest until that piece is
// acknowledged, so a delayed acknowledgement here would hold every answer's tail. The system
// falls back to delaying by itself, hence again after every receive.
void AckAtOnce([[maybe_unused]] int Fd)
{
#ifdef TCP_QUICKACK
    SetOption(Fd, IPPROTO_TCP, TCP_QUICKACK, 1);
#endif
}

}  // namespace

struct TNetSocket::TImpl {
    int Fd = -1;
    // Belongs to the object, not to the connection: Close leaves it alone. If eventfd fails it is
    // -1, Await then polls the socket only, and CanWake says so.
    int WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> Woken{false};
    bool Failed = false;
    TSocketFailure Failure;

    ~TImpl()
    {
        if (Fd >= 0)
            ::close(Fd);
        if (WakeFd >= 0)
            ::close(WakeFd);
    }

    void Fail(int Code, const std::string& What)
    {
        // The first failure is the cause; later ones would only be its consequences, so they don't
        // overwrite it.
        if (Failed)
            return;
        Failed = true;
        // Code 0 means an orderly end of the stream, for which strerror would report success.
        Failure = {Code, Code ? std::strerror(Code) : "конец потока", What};
    }

    // Polls the socket for Events and the wake descriptor; the socket's revents, 0 on a
    // time-out or a wake.
    short Await(short Events, Clock::time_point Deadline)
    {
        for (;;) {
            pollfd fds[2] = {{Fd, Events, 0}, {WakeFd, POLLIN, 0}};
            const int n = ::poll(fds, WakeFd >= 0 ? 2 : 1, MillisecondsLeft(Deadline));
            if (n < 0 && errno == EINTR)
                continue;
            // A wake wins over a ready socket. Nothing is lost by that: the bytes stay queued, and
            // the next Receive tries recv before it waits.
            if (n <= 0 || (WakeFd >= 0 && (fds[1].revents & POLLIN)))
                return 0;
            // May hold POLLERR or POLLHUP without the event asked for. That also counts as ready,
            // and the caller's next system call brings out the error.
            return fds[0].revents;
        }
    }
};

TNetSocket::TNetSocket() : Impl_(std::make_unique<TImpl>()) {}

// Defined here, where TImpl is complete, as unique_ptr needs; closing the descriptors is left to
// TImpl's destructor.
TNetSocket::~TNetSocket() = default;

bool TNetSocket::IsOpen() const { return Impl_->Fd >= 0; }

void TNetSocket::Close()
{
    if (Impl_->Fd >= 0)
        ::close(Impl_->Fd);
    Impl_->Fd = -1;
    Impl_->Failed = false;
    Impl_->Failure = {};
}

bool TNetSocket::Connect(const std::string& Host, std::uint16_t Port,
                         std::chrono::milliseconds Timeout, TSocketFailure& Failure)
{
    Close();
    // Taken before the name lookup, so the time the lookup uses comes off what is left for
    // connecting. All addresses share this one deadline.
    const auto deadline = Clock::now() + Timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Leaves out address families that this machine has no address for, such as IPv6 on an
    // IPv4-only host.
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &hints, &found);
    if (rc != 0) {
        // Tells a name that does not exist from a lookup that did not work out, such as EAI_AGAIN
        // when the name server is not reached.
        const bool missing = rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL;
        Failure = {rc, ::gai_strerror(rc), missing ? "узел " + Host + " не найден" : "имя узла " + Host + " не разрешается"};
        return false;
    }
    // The answer if no address gives a more telling one. Whole seconds are shown: a Timeout of
    // 3500 ms reads as 3.
    Failure = {ETIMEDOUT, std::strerror(ETIMEDOUT), "нет ответа за " + std::to_string(Timeout.count() / 1000) + " с"};
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            Failure = {errno, std::strerror(errno), "не удалось создать сокет"};
            continue;
        }
        int code = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            code = errno;
            if (code == EINPROGRESS) {
                // Await polls Impl_->Fd, so the socket is lent to it for this wait and taken back
                // at once. Until the connection stands, IsOpen must not find it there.
                Impl_->Fd = fd;
                const short ready = Impl_->Await(POLLOUT, deadline);
                Impl_->Fd = -1;
                socklen_t size = sizeof code;
                // Ready only means that the attempt has ended, well or badly; SO_ERROR tells
                // which, with 0 for connected.
                if (ready == 0)
                    code = ETIMEDOUT;
                else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0)
                    code = errno;
            }
        }
        if (code != 0) {
            ::close(fd);
            // A time-out keeps the earlier reason: if the first address refused and the second
            // stayed silent, the user reads about the refusal.
            if (code != ETIMEDOUT)
                Failure = {code, std::strerror(code), ConnectWhat(code)};
            if (Clock::now() >= deadline)
                break;
            continue;
        }
        // Frames are small and every one waits for its echo: no coalescing delay.
        SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
        // A server that vanished without a word (power, cable) is found out within seconds
        // even on an idle connection.
        SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
        // Probes start after 5 s of silence and go 2 s apart; three unanswered ones end the
        // connection, about 5 + 3 * 2 = 11 s after the last sign of life. Receive then gets
        // ETIMEDOUT.
        SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, 5);
        SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 2);
        SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, 3);
        AckAtOnce(fd);
        Impl_->Fd = fd;
        ::freeaddrinfo(found);
        return true;
    }
    ::freeaddrinfo(found);
    return false;
}

std::size_t TNetSocket::Send(const std::uint8_t* Data, std::size_t Count, TDeadline Deadline)
{
    std::size_t sent = 0;
    while (sent < Count && Impl_->Fd >= 0 && !Impl_->Failed) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE,
        // which by default ends the process; this way it is an ordinary EPIPE.
        const ssize_t n = ::send(Impl_->Fd, Data + sent, Count - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (Impl_->Await(POLLOUT, Deadline) == 0)
                break;
            continue;
        }
        Impl_->Fail(errno, "соединение разорвано");
    }
    // A count short of Count means the deadline, a wake or a failure; only Lost tells the failure
    // from the other two.
    return sent;
}

std::size_t TNetSocket::Receive(std::uint8_t* Buffer, std::size_t Room, TDeadline Deadline)
{
    // Room 0 has to be caught here: recv would return 0 for it, which below means that the server
    // has closed the connection.
    if (Impl_->Fd < 0 || Impl_->Failed || Room == 0)
        return 0;
    for (;;) {
        const ssize_t n = ::recv(Impl_->Fd, Buffer, Room, 0);
        if (n > 0) {
            AckAtOnce(Impl_->Fd);
            // Returns the first piece that comes, without waiting to fill Room.
            return static_cast<std::size_t>(n);
        }
        if (n == 0) {
            Impl_->Fail(0, "сервер закрыл соединение");
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Impl_->Fail(errno, errno == ETIMEDOUT ? "сервер не отвечает" : "соединение разорвано");
            return 0;
        }
        if (Impl_->Await(POLLIN, Deadline) == 0)
            return 0;
    }
}

bool TNetSocket::Lost(TSocketFailure& Failure) const
{
    // Failure is written only when there is one; otherwise the caller's value stays as it was.
    if (Impl_->Failed)
        Failure = Impl_->Failure;
    return Impl_->Failed;
}

bool TNetSocket::CanWake() const { return Impl_->WakeFd >= 0; }

void TNetSocket::Wake()
{
    Impl_->Woken = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(Impl_->WakeFd, &one, sizeof one);
}

void TNetSocket::ClearWake()
{
    // The flag spares a system call when no wake has come. One read sets the counter back to 0
    // however many wakes were added to it.
    if (!Impl_->Woken.exchange(false))
        return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(Impl_->WakeFd, &count, sizeof count);
}

}  // namespace kiv
