// TComPort on a network port against a scripted server of the test's own on 127.0.0.1: what
// the port makes of servers that answer late, wrongly or not at all, of stale bytes before a
// purge's answer, and of a server that goes away. ser2net itself is in the CLI's tests.
#include "ComPortUnit.h"
#include "NetPortBackend.h"
#include "TelnetCodec.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kiv;
using namespace kiv::telnet;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// One connection on a loopback port, handed to Script on a thread of its own.
class TScriptedServer {
public:
    explicit TScriptedServer(std::function<void(int Fd)> Script) : Script_(std::move(Script))
    {
        Listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        EXPECT_EQ(::bind(Listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(Listen_, 1), 0);
        ::getsockname(Listen_, reinterpret_cast<sockaddr*>(&a), &size);
        Port_ = ntohs(a.sin_port);
        Thread_ = std::thread([this] {
            pollfd p{Listen_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                return;
            const int fd = ::accept4(Listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            Script_(fd);
            ::close(fd);
        });
    }
    ~TScriptedServer()
    {
        ::shutdown(Listen_, SHUT_RDWR);
        Thread_.join();
        ::close(Listen_);
    }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(Port_); }
    std::string Endpoint() const { return "127.0.0.1:" + std::to_string(Port_); }

private:
    std::function<void(int)> Script_;
    int Listen_ = -1;
    std::uint16_t Port_ = 0;
    std::thread Thread_;
};

void Send(int Fd, const Bytes& B) { ASSERT_EQ(::send(Fd, B.data(), B.size(), MSG_NOSIGNAL), static_cast<ssize_t>(B.size())); }

// Reads from Fd until Wanted occurs in what came (or 5 s pass); returns what came up to its
// end, and keeps the rest for the next call (the client sends requests back to back).
Bytes ReadUntil(int Fd, const Bytes& Wanted)
{
    static thread_local Bytes pending;
    const auto deadline = Clock::now() + 5s;
    auto found = pending.end();
    while ((found = std::search(pending.begin(), pending.end(), Wanted.begin(), Wanted.end())) == pending.end() &&
           Clock::now() < deadline) {
        pollfd p{Fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        std::uint8_t buffer[512];
        const ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        pending.insert(pending.end(), buffer, buffer + n);
    }
    const auto end = found == pending.end() ? pending.end() : found + static_cast<std::ptrdiff_t>(Wanted.size());
    Bytes got(pending.begin(), end);
    pending.erase(pending.begin(), end);
    return got;
}

Bytes Answer(std::uint8_t Command, std::uint8_t Value) { return {Iac, Sb, OptComPort, static_cast<std::uint8_t>(Command + 100), Value, Iac, Se}; }
Bytes Request(std::uint8_t Command, std::uint8_t Value) { return {Iac, Sb, OptComPort, Command, Value, Iac, Se}; }

bool Traced(const TTraceCapture& Capture, const std::string& Part)
{
    for (const auto& line : Capture.Lines())
        if (line.find(Part) != std::string::npos)
            return true;
    return false;
}

void OpenAsTheDeviceDoes(TComPort& Port, const std::string& Url)
{
    Port.Open(Url);
    Port.SetParams(9600, 8, 0, 0, PortFlagBinary | PortFlagDtrEnable);
    Port.SetTimeouts(0, 10, 0, 10, 0);
}

// A server that never takes part in the negotiation: the port waits a short while, says so
// in a trace line and carries the data, 0xFF doubled, and a break call is no failure.
TEST(NetPort, AServerSilentOnTheNegotiationStillCarriesTheData)
{
    TScriptedServer server([](int Fd) {
        const Bytes frame = {0x05, Iac, Iac, 0x06};
        const Bytes got = ReadUntil(Fd, frame);
        EXPECT_NE(std::search(got.begin(), got.end(), frame.begin(), frame.end()), got.end());
        Send(Fd, {0x05, Iac, Iac, 0x06});
        ReadUntil(Fd, {0x77});  // until the client is done
    });
    TTraceCapture trace;
    TComPort port;
    const auto start = Clock::now();
    OpenAsTheDeviceDoes(port, server.Url());
    EXPECT_GE(Clock::now() - start, TNetPortBackend::NegotiationWait);
    EXPECT_TRUE(Traced(trace, "не ответил на COM-PORT-OPTION")) << ::testing::PrintToString(trace.Lines());
    port.SetBreak();
    port.ClearBreak();
    const Bytes frame = {0x05, 0xFF, 0x06};
    port.WriteBuffer(frame.data(), 3, true);
    Bytes echo(3);
    port.ReadBuffer(echo.data(), 3, true);
    EXPECT_EQ(echo, frame);
    const std::uint8_t done = 0x77;
    port.WriteBuffer(&done, 1, true);
}

// The break answered with the wrong state (as one widely installed ser2net does after the
// first break): a trace line, no failure. What came before a purge's answer is stale and
// dropped; what came after it is the device's.
TEST(NetPort, WrongAnswersAreTracedAndBytesBeforeThePurgesAnswerAreDropped)
{
    TScriptedServer server([](int Fd) {
        Send(Fd, {Iac, Do, OptComPort, Iac, Will, OptBinary, Iac, Do, OptBinary});
        // The line's settings: each answered as asked.
        ReadUntil(Fd, Request(SetControl, ControlRtsOff));
        Send(Fd, {Iac, Sb, OptComPort, 101, 0, 0, 0x25, 0x80, Iac, Se});
        const std::pair<std::uint8_t, std::uint8_t> answers[] = {
            {SetDataSize, 8}, {SetParity, 1}, {SetStopSize, 1},
            {SetControl, ControlNoFlow}, {SetControl, ControlDtrOn}, {SetControl, ControlRtsOff}};
        for (const auto& [command, value] : answers)
            Send(Fd, Answer(command, value));
        ReadUntil(Fd, Request(SetControl, ControlBreakOn));
        Send(Fd, Answer(SetControl, ControlBreakOff));
        ReadUntil(Fd, Request(PurgeData, PurgeBoth));
        Send(Fd, {0xAA, 0xBB});  // sent before the purge took effect
        Send(Fd, Answer(PurgeData, PurgeBoth));
        Send(Fd, {0xCC});
        ReadUntil(Fd, {0x77});
    });
    TTraceCapture trace;
    TComPort port;
    OpenAsTheDeviceDoes(port, server.Url());
    // The scripted server is a thread of a test on a busy machine, not a device: time enough.
    port.SetTimeouts(0, 10, 3000, 10, 0);
    port.SetBreak();
    port.Purge(false);
    std::uint8_t byte = 0;
    ASSERT_EQ(port.ReadBuffer(&byte, 1, true), 1u);
    EXPECT_EQ(byte, 0xCC);
    port.SetTimeouts(0, 10, 0, 10, 0);
    EXPECT_EQ(port.ReadBuffer(&byte, 1, false), 0u);
    EXPECT_TRUE(Traced(trace, "сервер ответил на SET-CONTROL 06 вместо 05")) << ::testing::PrintToString(trace.Lines());
    EXPECT_FALSE(Traced(trace, "не ответил на COM-PORT-OPTION"));
    const std::uint8_t done = 0x77;
    port.WriteBuffer(&done, 1, true);
}

// The server goes: the read that falls short says which port and what happened, the line is
// gone for the link, and nothing waits longer than the read's own time-out.
TEST(NetPort, AServerThatGoesIsALineGoneNamingTheAddress)
{
    TScriptedServer server([](int Fd) {
        Send(Fd, {Iac, Do, OptComPort});
        ReadUntil(Fd, {0x5A});
    });
    TComPort port;
    OpenAsTheDeviceDoes(port, server.Url());
    const std::uint8_t ping = 0x5A;
    port.WriteBuffer(&ping, 1, true);
    std::uint8_t byte = 0;
    std::string message;
    const auto start = Clock::now();
    try {
        port.ReadBuffer(&byte, 1, true);
    } catch (const ENoAnswerException& e) {
        ADD_FAILURE() << "a broken connection is the port's failure, not a silent device: " << e.Message();
    } catch (const EPortException& e) {
        message = e.Message();
    }
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_NE(message.find("сетевой порт " + server.Endpoint() + ": сервер закрыл соединение"), std::string::npos)
        << message;
    std::string reason;
    EXPECT_TRUE(port.LineGone(reason));
    EXPECT_NE(reason.find(server.Endpoint()), std::string::npos) << reason;
}

TEST(NetPort, RefusedAndHeldPortsSayWhy)
{
    std::string endpoint;
    std::string url;
    {
        TScriptedServer probe([](int) {});
        endpoint = probe.Endpoint();
        url = probe.Url();
    }  // nothing listens there now
    TComPort port;
    try {
        port.Open(url);
        ADD_FAILURE() << "opened";
    } catch (const EPortException& e) {
        EXPECT_EQ(e.Message(), "Невозможно открыть порт " + url + ": сетевой порт " + endpoint + ": соединение отклонено");
    }

    TScriptedServer server([](int Fd) { ReadUntil(Fd, {0x77}); });
    TComPort first;
    first.Open(server.Url());
    TComPort second;
    try {
        second.Open(server.Url());
        ADD_FAILURE() << "opened twice";
    } catch (const EPortException& e) {
        EXPECT_NE(e.Message().find("уже открыт в этой программе"), std::string::npos) << e.Message();
    }
    const std::uint8_t done = 0x77;
    first.WriteBuffer(&done, 1, false);
}

// The round trip is measured and bounds the slack that every time-out gets.
TEST(NetPort, TheRoundTripIsMeasuredAndBoundsTheSlack)
{
    TRoundTrip rtt;
    EXPECT_EQ(rtt.Bound(), std::chrono::nanoseconds{0});
    for (int i = 0; i < 20; ++i)
        rtt.Sample(40ms);
    EXPECT_GE(rtt.Bound(), 40ms);
    EXPECT_LT(rtt.Bound(), 60ms);
    rtt.Sample(400ms);  // one late answer widens the bound at once
    EXPECT_GT(rtt.Bound(), 400ms);
}

}  // namespace
