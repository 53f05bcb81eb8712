/*
 * Carries a TCP client connection over Winsock, with non-blocking sockets and select for every
 * wait. Connect starts Winsock if needed, resolves the name and keeps the first address that
 * answers before the shared deadline. Send and Receive call Winsock first and wait in AwaitSocket
 * only on WSAEWOULDBLOCK, then try again. A hard error or the server's close is recorded once,
 * blocks further transfers and is reported by Lost until Close resets it. Waits end on the socket
 * or the deadline alone, as waking is not offered here.
 */
#include "NetSocket.h"

#include "Win32Text.h"

// winsock2.h before windows.h, which the text helpers may bring along.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <algorithm>

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;

// Winsock needs its start once per process; it is never ended (the process does that).
bool StartWinsock()
{
    // A static local is initialised once even when several threads arrive together. The result is
    // remembered too: after a failed start every later Connect fails at once.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

timeval TimeLeft(Clock::time_point Deadline)
{
    // Rounded up, so a wait does not end a fraction of a microsecond early. A passed deadline
    // becomes 0, with which select only looks and returns.
    auto left = std::chrono::ceil<std::chrono::microseconds>(Deadline - Clock::now()).count();
    if (left < 0)
        left = 0;
    // At most 1000 s, which keeps the seconds well within the 32-bit long of Windows.
    if (left > 1'000'000'000)
        left = 1'000'000'000;
    timeval tv{};
    // 2,500,000 microseconds become 2 s and 500,000 us; tv_usec must stay below one million.
    tv.tv_sec = static_cast<long>(left / 1'000'000);
    tv.tv_usec = static_cast<long>(left % 1'000'000);
    return tv;
}

std::string ConnectWhat(int Code)
{
    switch (Code) {
    case WSAECONNREFUSED: return "соединение отклонено";
    case WSAETIMEDOUT: return "нет ответа";
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH: return "узел недоступен";
    default: return "не удалось соединиться";
    }
}

// Waits until the socket is readable (Write false) or writable; false on a time-out.
bool AwaitSocket(SOCKET Socket, bool Write, Clock::time_point Deadline)
{
    // The sets are filled anew for each call, because select overwrites them with the sockets it
    // found ready.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(Socket, &set);
    fd_set errors;
    FD_ZERO(&errors);
    FD_SET(Socket, &errors);
    timeval tv = TimeLeft(Deadline);
    // A failed connect shows in the error set, not the write set.
    const int n = ::select(0, Write ? nullptr : &set, Write ? &set : nullptr, &errors, &tv);
    // True also when only the error set fired, so it means "try now", not "all is well": Connect
    // then asks SO_ERROR, and Send and Receive repeat their call. A failing select gives -1 and
    // counts as a time-out.
    return n > 0;
}

}  // namespace

struct TNetSocket::TImpl {
    SOCKET Socket = INVALID_SOCKET;
    bool Failed = false;
    TSocketFailure Failure;

    void Fail(int Code, const std::string& What)
    {
        // Keeps the first failure, since what follows it is mostly its echo.
        if (Failed)
            return;
        Failed = true;
        // Code 0 stands for the server's orderly close, which has no system message.
        Failure = {Code, Code ? win32::SystemMessage(static_cast<unsigned long>(Code)) : "конец потока", What};
    }
};

TNetSocket::TNetSocket() : Impl_(std::make_unique<TImpl>()) {}

// TImpl has no destructor of its own here, so this Close is what releases the socket.
TNetSocket::~TNetSocket() { Close(); }

bool TNetSocket::IsOpen() const { return Impl_->Socket != INVALID_SOCKET; }

void TNetSocket::Close()
{
    if (Impl_->Socket != INVALID_SOCKET)
        ::closesocket(Impl_->Socket);
    Impl_->Socket = INVALID_SOCKET;
    // Clears the old failure as well, or Send and Receive would refuse to work on the next
    // connection.
    Impl_->Failed = false;
    Impl_->Failure = {};
}

bool TNetSocket::Connect(const std::string& Host, std::uint16_t Port, std::chrono::milliseconds Timeout,
                         TSocketFailure& Failure)
{
    Close();
    if (!StartWinsock()) {
        Failure = {0, "WSAStartup failed", "сеть недоступна"};
        return false;
    }
    // The name lookup runs on this clock too, so a slow one leaves less time for connecting.
    const auto deadline = Clock::now() + Timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &hints, &found);
    if (rc != 0) {
        // These codes say that the name has no address; others, such as WSATRY_AGAIN, only that it
        // could not be looked up now.
        const bool missing = rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA || rc == EAI_NONAME;
        Failure = {rc, win32::SystemMessage(static_cast<unsigned long>(rc)),
                   missing ? "узел " + Host + " не найден" : "имя узла " + Host + " не разрешается"};
        // Nothing to free: getaddrinfo hands out a list only when it succeeds.
        return false;
    }
    // Stands if every address stays silent; a more exact reason from one of them replaces it
    // below.
    Failure = {WSAETIMEDOUT, win32::SystemMessage(WSAETIMEDOUT),
               "нет ответа за " + std::to_string(Timeout.count() / 1000) + " с"};
    for (const addrinfo* a = found; a; a = a->ai_next) {
        // The flag keeps child processes from inheriting the socket; an inherited handle would
        // hold the connection open after Close.
        const SOCKET s = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                                      WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            const int code = ::WSAGetLastError();
            Failure = {code, win32::SystemMessage(static_cast<unsigned long>(code)), "не удалось создать сокет"};
            continue;
        }
        // Set before connect, which would otherwise block for the system's own time-out instead of
        // the caller's.
        u_long nonBlocking = 1;
        ::ioctlsocket(s, FIONBIO, &nonBlocking);
        int code = 0;
        if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
            code = ::WSAGetLastError();
            // The normal answer of a non-blocking connect: the attempt is under way, and its
            // result comes later through select.
            if (code == WSAEWOULDBLOCK) {
                if (!AwaitSocket(s, true, deadline))
                    code = WSAETIMEDOUT;
                else {
                    int size = sizeof code;
                    // Clears the WSAEWOULDBLOCK left from connect; getsockopt then puts the
                    // attempt's result here, 0 for connected.
                    code = 0;
                    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size) != 0)
                        code = ::WSAGetLastError();
                }
            }
        }
        if (code != 0) {
            ::closesocket(s);
            // A silent address does not hide what an earlier one said, such as a refusal.
            if (code != WSAETIMEDOUT)
                Failure = {code, win32::SystemMessage(static_cast<unsigned long>(code)), ConnectWhat(code)};
            // Addresses not yet tried are given up once the time is gone; an attempt that fails
            // early leaves the rest of it to the next address.
            if (Clock::now() >= deadline)
                break;
            continue;
        }
        // Frames are small and every one waits for its echo: no coalescing delay.
        const BOOL on = TRUE;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        // A server that vanished without a word is found out within seconds.
        tcp_keepalive keepAlive{1, 5000, 2000};
        // Not read afterwards, but WSAIoctl demands a place for the byte count when no OVERLAPPED
        // is passed.
        DWORD returned = 0;
        ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned, nullptr, nullptr);
        // Every piece acknowledged at once instead of up to 200 ms later: ser2net sends with
        // Nagle's algorithm on and holds an answer's tail until its first piece is
        // acknowledged. Systems before Windows 10 1703 refuse it and keep their delay.
        DWORD everyPiece = 1;
        ::WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &everyPiece, sizeof everyPiece, nullptr, 0, &returned, nullptr, nullptr);
        // Only a connected socket is handed over; from here on Close owns it.
        Impl_->Socket = s;
        ::freeaddrinfo(found);
        return true;
    }
    ::freeaddrinfo(found);
    return false;
}

std::size_t TNetSocket::Send(const std::uint8_t* Data, std::size_t Count, TDeadline Deadline)
{
    std::size_t sent = 0;
    while (sent < Count && Impl_->Socket != INVALID_SOCKET && !Impl_->Failed) {
        // Winsock takes an int length, so a call gets at most 1 MiB: a block of 3 MiB needs at
        // least three rounds.
        const int n = ::send(Impl_->Socket, reinterpret_cast<const char*>(Data + sent),
                             static_cast<int>(std::min<std::size_t>(Count - sent, 1 << 20)), 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int code = ::WSAGetLastError();
        if (code == WSAEWOULDBLOCK) {
            // The send buffer stayed full until the deadline. This is no failure: the short count
            // tells the caller how much was taken.
            if (!AwaitSocket(Impl_->Socket, true, Deadline))
                break;
            continue;
        }
        Impl_->Fail(code, "соединение разорвано");
    }
    return sent;
}

std::size_t TNetSocket::Receive(std::uint8_t* Buffer, std::size_t Room, TDeadline Deadline)
{
    // With Room 0 a recv result of 0 could not be told from the server's close, so it never gets
    // that far.
    if (Impl_->Socket == INVALID_SOCKET || Impl_->Failed || Room == 0)
        return 0;
    for (;;) {
        const int n = ::recv(Impl_->Socket, reinterpret_cast<char*>(Buffer),
                             static_cast<int>(std::min<std::size_t>(Room, 1 << 20)), 0);
        if (n > 0)
            return static_cast<std::size_t>(n);
        if (n == 0) {
            Impl_->Fail(0, "сервер закрыл соединение");
            return 0;
        }
        const int code = ::WSAGetLastError();
        if (code != WSAEWOULDBLOCK) {
            // WSAETIMEDOUT means that the peer stopped answering, not that Deadline passed; the
            // latter returns 0 and records no failure.
            Impl_->Fail(code, code == WSAETIMEDOUT ? "сервер не отвечает" : "соединение разорвано");
            return 0;
        }
        if (!AwaitSocket(Impl_->Socket, false, Deadline))
            return 0;
    }
}

bool TNetSocket::Lost(TSocketFailure& Failure) const
{
    // Leaves the caller's Failure untouched while the connection has not failed.
    if (Impl_->Failed)
        Failure = Impl_->Failure;
    return Impl_->Failed;
}

// Reads are cut into short slices by the port instead (TComPort::StopSlice).
bool TNetSocket::CanWake() const { return false; }
// Does nothing, since AwaitSocket has no second handle that could be signalled; callers learn this
// from CanWake.
void TNetSocket::Wake() {}
void TNetSocket::ClearWake() {}

}  // namespace kiv
