#pragma once
// TNetSocket: one TCP connection to a serial device server, as the network port needs it.
// One implementation per platform (posix/: BSD sockets, win32/: Winsock), picked by the build.
//
// Errors: results and TSocketFailure, never an exception; the system's text goes to Reason,
// the technician's words (Russian) to What. A connection that failed or was closed by the
// server stays failed (Lost) until Close.
// Threads: one caller at a time, except Wake, which any thread may call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kiv {

struct TSocketFailure {
    int Code = 0;
    std::string Reason;  // the system's words
    std::string What;    // "соединение отклонено", "узел не найден", ...
};

class TNetSocket {
public:
    using TDeadline = std::chrono::steady_clock::time_point;

    TNetSocket();
    ~TNetSocket();
    TNetSocket(const TNetSocket&) = delete;
    TNetSocket& operator=(const TNetSocket&) = delete;

    // Resolves Host and connects to the first of its addresses that answers, within Timeout
    // in all. The connection sends at once (no Nagle delay) and is probed by keep-alive.
    // A Wake ends the attempt as a time-out does.
    bool Connect(const std::string& Host, std::uint16_t Port, std::chrono::milliseconds Timeout,
                 TSocketFailure& Failure);
    bool IsOpen() const;
    void Close();

    // Sends Count bytes, waiting while the system's buffer is full until Deadline. Returns the
    // number sent; fewer on a time-out or a lost connection.
    std::size_t Send(const std::uint8_t* Data, std::size_t Count, TDeadline Deadline);
    // Waits until bytes come, the connection ends, Deadline passes or Wake is called, and reads
    // up to Room bytes of what is there. 0 when nothing came.
    std::size_t Receive(std::uint8_t* Buffer, std::size_t Room, TDeadline Deadline);
    // True once the server closed the connection or it failed; Failure says how.
    bool Lost(TSocketFailure& Failure) const;

    bool CanWake() const;
    void Wake();
    void ClearWake();

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl_;
};

}  // namespace kiv
