#pragma once
// TNetPortBackend: a serial port behind a serial device server, reached over TCP.
//
// "rfc2217://HOST:PORT" speaks telnet with the COM port option (TTelnetCodec): the line's
// settings, DTR and RTS, the break and the purges go to the server's serial port. The server's
// answers are checked and a difference is traced, never taken as a failure: servers differ in
// what they answer (some give a wrong state after a break) and the line works all the same.
// "socket://HOST:PORT" is raw TCP: bytes only; the server's port must already be set to the
// line this program uses, and a break has no way there (accepted and dropped, as on a line
// that carries none).
//
// Time: every answer takes the network's round trip on top of the line's own time. It is
// measured when the connection is made and with every answer after a request (the link's
// pings give one a second), and AnswerSlack hands TComPort a bound on it to add to its
// time-outs, at most MaxSlack so a dead server is still found out within seconds.
//
// Errors: as IPortBackend: results and TPortError, nothing raised. Failures name the address:
// "сетевой порт 10.0.0.5:2001: соединение отклонено". Threads: one caller at a time; Wake
// from any thread.

#include "ComPortUnit.h"
#include "NetAddress.h"
#include "NetSocket.h"
#include "TelnetCodec.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kiv {

// The round trip's estimate, after TCP's own (smoothed mean plus four mean deviations).
class TRoundTrip {
public:
    void Sample(std::chrono::nanoseconds Rtt);
    bool Known() const { return Known_; }
    std::chrono::nanoseconds Smoothed() const { return Srtt_; }
    // What a wait for an answer should add for the network.
    std::chrono::nanoseconds Bound() const { return Known_ ? Srtt_ + 4 * RttVar_ : std::chrono::nanoseconds{0}; }

private:
    bool Known_ = false;
    std::chrono::nanoseconds Srtt_{0};
    std::chrono::nanoseconds RttVar_{0};
};

class TNetPortBackend final : public IPortBackend {
public:
    static constexpr std::chrono::seconds ConnectTimeout{5};
    // How long the opening negotiation may take before the port goes on without the server's
    // word on the COM port option.
    static constexpr std::chrono::milliseconds NegotiationWait{1500};
    static constexpr std::chrono::milliseconds MaxSlack{3000};
    // A constant part of the slack: the server's own scheduling on a busy computer and a
    // sudden rise of the trip, beyond the measured one. It lengthens only a wait for an answer
    // that does not come (TComPort's drain takes no slack), never one that comes.
    static constexpr std::chrono::milliseconds SlackFloor{250};

    TNetPortBackend();
    ~TNetPortBackend() override;

    bool Open(const std::string& PortName, TPortError& Error) override;
    bool IsOpen() const override { return Socket_.IsOpen(); }
    void Close() override;
    bool SetLine(const TPortLineParams& Params, TPortError& Error) override;
    std::uint32_t Read(void* Buffer, std::uint32_t Count,
                       std::chrono::steady_clock::time_point Deadline) override;
    std::uint32_t Write(const void* Buffer, std::uint32_t Count,
                        std::chrono::steady_clock::time_point Deadline) override;
    // Drops what has come; over RFC 2217 also purges the server's queues and drops what was
    // on its way before the purge's answer.
    void Flush() override;
    bool SetBreak(bool On, TPortError& Error) override;
    bool LineGone(std::string& Reason) override;
    std::chrono::milliseconds AnswerSlack() const override;
    std::string LostText() override;
    bool CanWake() const override { return Socket_.CanWake(); }
    void Wake() override { Socket_.Wake(); }
    void ClearWake() override { Socket_.ClearWake(); }

    const TRoundTrip& RoundTrip() const { return Rtt_; }


private:
    using Clock = std::chrono::steady_clock;

    // Receives once (waiting until Deadline) and turns what came into data and events; false
    // when nothing came.
    bool Pump(Clock::time_point Deadline);
    bool SendPending(Clock::time_point Deadline);
    std::string Where() const { return "сетевой порт " + Address_.Endpoint(); }
    void Release();
    // After the connection is made: false, with Error, when the server closes it at once.
    bool RefusedAfterConnecting(TPortError& Error);

    TNetSocket Socket_;
    TNetAddress Address_;
    std::string Key_;  // held in the program's list of open network ports
    TTelnetCodec Codec_;
    bool Telnet_ = false;
    bool PurgeUnanswered_ = false;  // a purge went unanswered on this connection
    std::optional<Clock::time_point> DiscardUntilPurged_;  // the purge's sending time
    std::deque<std::uint8_t> Data_;  // the line's bytes, received and not yet read
    std::vector<std::uint8_t> Raw_;
    std::optional<Clock::time_point> AwaitingAnswer_;  // end of a write nothing has answered yet
    bool LineNoted_ = false;
    std::set<std::string> Traced_;  // a server's odd answer is traced once per connection
    TRoundTrip Rtt_;
};

// The backend for names IsNetworkPortName accepts.
std::unique_ptr<IPortBackend> MakeNetworkPortBackend();

}  // namespace kiv
