#include "NetPortBackend.h"

#include "Trace.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A read that starts this soon after a write measures the trip with its first bytes; one
// that starts later would count the caller's own pause.
constexpr milliseconds FreshRead{10};
// How long a purge's answer may take before stale data is no longer dropped for it.
constexpr milliseconds PurgeAnswerWait{1000};

// The network ports open in this program: a second open of one is refused, as the system
// refuses a local port that is held.
std::mutex OpenPortsLock;
std::set<std::string> OpenPorts;

bool Claim(const std::string& Key)
{
    const std::lock_guard lock(OpenPortsLock);
    return OpenPorts.insert(Key).second;
}

void Unclaim(const std::string& Key)
{
    const std::lock_guard lock(OpenPortsLock);
    OpenPorts.erase(Key);
}

}  // namespace

void TRoundTrip::Sample(std::chrono::nanoseconds Rtt)
{
    if (Rtt < std::chrono::nanoseconds{0})
        return;
    if (!Known_) {
        Srtt_ = Rtt;
        RttVar_ = Rtt / 2;
        Known_ = true;
        return;
    }
    const auto error = Rtt > Srtt_ ? Rtt - Srtt_ : Srtt_ - Rtt;
    RttVar_ = (3 * RttVar_ + error) / 4;
    Srtt_ = (7 * Srtt_ + Rtt) / 8;
}

TNetPortBackend::TNetPortBackend() = default;

TNetPortBackend::~TNetPortBackend() { Close(); }

void TNetPortBackend::Release()
{
    if (!Key_.empty())
        Unclaim(Key_);
    Key_.clear();
}

void TNetPortBackend::Close()
{
    Socket_.Close();
    Release();
    Data_.clear();
    DiscardUntilPurged_.reset();
    AwaitingAnswer_.reset();
}

bool TNetPortBackend::Open(const std::string& PortName, TPortError& Error)
{
    Close();
    std::string reason;
    if (!ParseNetAddress(PortName, Address_, reason)) {
        Error = {0, reason, "неверный сетевой адрес: " + reason};
        return false;
    }
    const std::string key = NetworkPortKey(PortName);
    if (!Claim(key)) {
        Error = {0, "already open here", Where() + ": уже открыт в этой программе"};
        return false;
    }
    Key_ = key;
    TSocketFailure failure;
    const auto start = Clock::now();
    if (!Socket_.Connect(Address_.Host, Address_.Port, ConnectTimeout, failure)) {
        Release();
        Error = {failure.Code, failure.Reason, Where() + ": " + failure.What};
        return false;
    }
    // The handshake took one round trip.
    Rtt_ = {};
    Rtt_.Sample(Clock::now() - start);
    Codec_ = {};
    Telnet_ = Address_.Scheme == TNetScheme::Rfc2217;
    PurgeUnanswered_ = false;
    LineNoted_ = false;
    Traced_.clear();
    if (!Telnet_)
        return RefusedAfterConnecting(Error);

    Codec_.Start();
    const auto sent = Clock::now();
    const auto deadline = sent + NegotiationWait;
    SendPending(deadline);
    while (!Codec_.ComPortSettled() && Clock::now() < deadline && !Socket_.Lost(failure))
        Pump(deadline);
    if (Socket_.Lost(failure)) {
        // A server that takes one connection at a time closes the second at once.
        Error = {failure.Code, failure.Reason, Where() + ": " + failure.What};
        Socket_.Close();
        Release();
        return false;
    }
    if (Codec_.ComPortSettled())
        Rtt_.Sample(Clock::now() - sent);
    else
        Trace(Where() + ": сервер не ответил на COM-PORT-OPTION, порт работает без него");
    return RefusedAfterConnecting(Error);
}

bool TNetPortBackend::RefusedAfterConnecting(TPortError& Error)
{
    // A server that serves one client at a time takes the connection, says why in a line of
    // text and closes it ("Port already in use"). Over telnet the text follows the server's
    // negotiation at once, so a moment's listening catches it; raw, it is a round trip away.
    const auto until = Clock::now() + milliseconds(50) +
                       (Telnet_ ? milliseconds(0) : std::chrono::ceil<milliseconds>(Rtt_.Smoothed()));
    TSocketFailure failure;
    while (!Socket_.Lost(failure) && Pump(until)) {
    }
    if (!Socket_.Lost(failure))
        return true;
    std::string said;
    for (const std::uint8_t b : Data_)
        if (b >= 0x20 && b < 0x7F)
            said += static_cast<char>(b);
    Error = {failure.Code, failure.Reason + (said.empty() ? "" : "; сервер: " + said),
             Where() + ": " + failure.What + (said.empty() ? "" : " («" + said + "»)")};
    Socket_.Close();
    Release();
    Data_.clear();
    return false;
}

bool TNetPortBackend::SendPending(Clock::time_point Deadline)
{
    const std::vector<std::uint8_t> out = Codec_.TakeOutgoing();
    return Socket_.Send(out.data(), out.size(), Deadline) == out.size();
}

bool TNetPortBackend::Pump(Clock::time_point Deadline)
{
    std::uint8_t buffer[4096];
    const std::size_t n = Socket_.Receive(buffer, sizeof buffer, Deadline);
    if (n == 0)
        return false;
    const auto now = Clock::now();
    std::vector<std::uint8_t> data;
    std::size_t keepFrom = 0;
    if (Telnet_) {
        Codec_.Receive(std::span<const std::uint8_t>(buffer, n), data);
        for (const TTelnetEvent& event : Codec_.TakeEvents()) {
            switch (event.Kind) {
            case TTelnetEvent::TKind::PurgeDone:
                if (DiscardUntilPurged_) {
                    Rtt_.Sample(now - *DiscardUntilPurged_);
                    keepFrom = event.DataOffset;
                    DiscardUntilPurged_.reset();
                }
                break;
            case TTelnetEvent::TKind::Answer:
                break;
            case TTelnetEvent::TKind::Mismatch:
                // Once: a server with this habit repeats it at every link cycle.
                if (Traced_.insert(event.Text).second)
                    Trace(Where() + ": " + event.Text + ", работа продолжается");
                break;
            case TTelnetEvent::TKind::ComPortRefused:
                Trace(Where() + ": " + event.Text);
                break;
            case TTelnetEvent::TKind::ComPortAgreed:
                break;
            }
        }
        // Answers to the server's negotiation go out at once.
        if (Codec_.HasOutgoing())
            SendPending(now + milliseconds(1000));
    } else
        data.assign(buffer, buffer + n);

    if (DiscardUntilPurged_ && now - *DiscardUntilPurged_ > std::max<Clock::duration>(PurgeAnswerWait, 4 * Rtt_.Bound())) {
        Trace(Where() + ": сервер не ответил на PURGE-DATA, данные больше не отбрасываются");
        DiscardUntilPurged_.reset();
        PurgeUnanswered_ = true;
    }
    if (DiscardUntilPurged_)
        keepFrom = data.size();  // all of it came before the purge took effect
    if (keepFrom < data.size()) {
        if (AwaitingAnswer_) {
            Rtt_.Sample(now - *AwaitingAnswer_);
            AwaitingAnswer_.reset();
        }
        Data_.insert(Data_.end(), data.begin() + static_cast<std::ptrdiff_t>(keepFrom), data.end());
    }
    return true;
}

bool TNetPortBackend::SetLine(const TPortLineParams& Params, TPortError& Error)
{
    (void)Error;
    if (!Telnet_ || (Codec_.ComPortSettled() && !Codec_.ComPortAgreed())) {
        if (!LineNoted_)
            Trace(Where() + ": параметры линии не передаются, сервер должен быть настроен на " +
                  std::to_string(Params.BaudRate) + " бод");
        LineNoted_ = true;
        return true;
    }
    Codec_.SetBaudRate(Params.BaudRate);
    Codec_.SetDataSize(Params.ByteSize);
    Codec_.SetParity(Params.Parity);
    Codec_.SetStopSize(Params.StopBits);
    Codec_.SetControl(telnet::ControlNoFlow);
    Codec_.SetControl(Params.Dtr ? telnet::ControlDtrOn : telnet::ControlDtrOff);
    Codec_.SetControl(Params.Rts ? telnet::ControlRtsOn : telnet::ControlRtsOff);
    // A lost connection is found by the next read or by LineGone, as a pulled adapter is.
    SendPending(Clock::now() + milliseconds(1000));
    return true;
}

std::uint32_t TNetPortBackend::Read(void* Buffer, std::uint32_t Count, Clock::time_point Deadline)
{
    auto* out = static_cast<std::uint8_t*>(Buffer);
    if (AwaitingAnswer_ && Clock::now() - *AwaitingAnswer_ > FreshRead)
        AwaitingAnswer_.reset();
    std::uint32_t got = 0;
    for (;;) {
        const auto take = std::min<std::size_t>(Count - got, Data_.size());
        std::copy_n(Data_.begin(), take, out + got);
        Data_.erase(Data_.begin(), Data_.begin() + static_cast<std::ptrdiff_t>(take));
        got += static_cast<std::uint32_t>(take);
        // Nothing came: the deadline passed, the connection ended or the reader was woken.
        if (got >= Count || !Pump(Deadline))
            return got;
    }
}

std::uint32_t TNetPortBackend::Write(const void* Buffer, std::uint32_t Count, Clock::time_point Deadline)
{
    const auto* data = static_cast<const std::uint8_t*>(Buffer);
    bool whole = false;
    if (Telnet_) {
        Codec_.SendData(std::span<const std::uint8_t>(data, Count));
        whole = SendPending(Deadline);
    } else
        whole = Socket_.Send(data, Count, Deadline) == Count;
    AwaitingAnswer_ = Clock::now();
    return whole ? Count : 0;
}

void TNetPortBackend::Flush()
{
    // What has already come is old; so is what the server had before it purges.
    while (Pump(Clock::now())) {
    }
    Data_.clear();
    AwaitingAnswer_.reset();
    if (Telnet_ && Codec_.ComPortAgreed()) {
        Codec_.Purge(telnet::PurgeBoth);
        SendPending(Clock::now() + milliseconds(1000));
        // The answer tells old bytes from new ones; RFC 2217 has the server answer every
        // command, and one that did not answer a purge before is not waited for again.
        if (!PurgeUnanswered_)
            DiscardUntilPurged_ = Clock::now();
    }
}

bool TNetPortBackend::SetBreak(bool On, TPortError& Error)
{
    (void)Error;
    if (Telnet_ && Codec_.ComPortAgreed()) {
        Codec_.SetControl(On ? telnet::ControlBreakOn : telnet::ControlBreakOff);
        SendPending(Clock::now() + milliseconds(1000));
    }
    return true;
}

bool TNetPortBackend::LineGone(std::string& Reason)
{
    TSocketFailure failure;
    if (!Socket_.IsOpen() || !Socket_.Lost(failure))
        return false;
    Reason = Where() + ": " + failure.What + " (" + failure.Reason + ")";
    return true;
}

std::string TNetPortBackend::LostText()
{
    TSocketFailure failure;
    if (!Socket_.IsOpen() || !Socket_.Lost(failure))
        return {};
    return Where() + ": " + failure.What;
}

milliseconds TNetPortBackend::AnswerSlack() const
{
    const auto slack = std::chrono::ceil<milliseconds>(Rtt_.Bound()) + SlackFloor;
    return std::min(slack, MaxSlack);
}

std::unique_ptr<IPortBackend> MakeNetworkPortBackend() { return std::make_unique<TNetPortBackend>(); }

}  // namespace kiv
