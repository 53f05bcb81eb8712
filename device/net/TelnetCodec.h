#pragma once
// TTelnetCodec: the telnet stream with the COM port option, as a client speaks it to a serial
// device server. A pure codec: bytes from the server go in, the line's data and what happened
// come out, and whatever the client must send (its requests, its answers to the server's
// negotiation, its data with 0xFF doubled) is collected for the caller to send. It owns no
// socket and no clock, so any split of the stream gives the same result.
//
// The server's answers are information: an answer that differs from the request, or a refused
// option, becomes an event that the caller traces, never an error.
// Errors: none raised. Threads: one caller at a time.

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace kiv {

namespace telnet {
inline constexpr std::uint8_t Se = 240;
inline constexpr std::uint8_t Nop = 241;
inline constexpr std::uint8_t Sb = 250;
inline constexpr std::uint8_t Will = 251;
inline constexpr std::uint8_t Wont = 252;
inline constexpr std::uint8_t Do = 253;
inline constexpr std::uint8_t Dont = 254;
inline constexpr std::uint8_t Iac = 255;

inline constexpr std::uint8_t OptBinary = 0;
inline constexpr std::uint8_t OptSuppressGoAhead = 3;
inline constexpr std::uint8_t OptComPort = 44;

// COM port option commands, client to server; the server answers with the command + 100.
inline constexpr std::uint8_t SetBaudRate = 1;
inline constexpr std::uint8_t SetDataSize = 2;
inline constexpr std::uint8_t SetParity = 3;
inline constexpr std::uint8_t SetStopSize = 4;
inline constexpr std::uint8_t SetControl = 5;
inline constexpr std::uint8_t PurgeData = 12;
inline constexpr std::uint8_t ServerOffset = 100;

// SET-CONTROL values.
inline constexpr std::uint8_t ControlNoFlow = 1;
inline constexpr std::uint8_t ControlBreakOn = 5;
inline constexpr std::uint8_t ControlBreakOff = 6;
inline constexpr std::uint8_t ControlDtrOn = 8;
inline constexpr std::uint8_t ControlDtrOff = 9;
inline constexpr std::uint8_t ControlRtsOn = 11;
inline constexpr std::uint8_t ControlRtsOff = 12;

inline constexpr std::uint8_t PurgeBoth = 3;
}  // namespace telnet

struct TTelnetEvent {
    enum class TKind {
        ComPortAgreed,   // the server will take COM port commands
        ComPortRefused,  // the server will not: the line stays as the server has it
        Answer,          // the server answered a COM port command as asked
        Mismatch,        // it answered with another value than the one asked (Text says)
        PurgeDone,       // the answer to a purge: what came before it is stale data
    };
    TKind Kind;
    std::uint8_t Command = 0;  // the client's command number of an answer
    std::string Text;          // for a trace line
    // How many data bytes of this Receive call came before the event.
    std::size_t DataOffset = 0;
};

class TTelnetCodec {
public:
    // The opening negotiation: BINARY both ways, SUPPRESS-GO-AHEAD both ways, and the
    // COM port option. Queued to Outgoing.
    void Start();

    // Feeds bytes from the server: their data are appended to Data, events and replies
    // are queued.
    void Receive(std::span<const std::uint8_t> In, std::vector<std::uint8_t>& Data);
    // Queues data for the server, 0xFF doubled.
    void SendData(std::span<const std::uint8_t> Data);

    // COM port commands, queued to Outgoing (the value in network byte order).
    void SetBaudRate(std::uint32_t Baud);
    void SetDataSize(std::uint8_t Bits);
    // Parity as the port's line flags have it (0 none, 1 odd, 2 even, 3 mark, 4 space).
    void SetParity(std::uint8_t Parity);
    // Stop bits as the line flags have them (0 one, 1 one and a half, 2 two).
    void SetStopSize(std::uint8_t StopBits);
    void SetControl(std::uint8_t Value);
    void Purge(std::uint8_t Value);

    // Bytes to send, taken out of the codec.
    std::vector<std::uint8_t> TakeOutgoing();
    std::vector<TTelnetEvent> TakeEvents();
    bool HasOutgoing() const { return !Outgoing_.empty(); }

    // The server has agreed to the COM port option (a DO for it came).
    bool ComPortAgreed() const { return Us_[2] == TState::Yes; }
    // The server has answered the COM port option either way.
    bool ComPortSettled() const { return Us_[2] == TState::Yes || Us_[2] == TState::No; }

private:
    enum class TState : std::uint8_t { No, WantYes, Yes };
    enum class TParse : std::uint8_t { Data, Iac, Verb, Sub, SubIac };

    // Options we use, by index: BINARY, SUPPRESS-GO-AHEAD, COM-PORT (ours only).
    static int IndexOf(std::uint8_t Option);
    void OnVerb(std::uint8_t Verb, std::uint8_t Option);
    void OnSubNegotiation();
    void ReceiveBytes(std::span<const std::uint8_t> In, std::vector<std::uint8_t>& Data);
    void Command(std::uint8_t Verb, std::uint8_t Option);
    void ComPortCommand(std::uint8_t Command, std::span<const std::uint8_t> Value);

    std::vector<std::uint8_t> Outgoing_;
    std::vector<TTelnetEvent> Events_;
    std::vector<std::uint8_t>* Data_ = nullptr;  // the Receive call's output
    std::size_t DataStart_ = 0;
    void Event(TTelnetEvent::TKind Kind, std::uint8_t Command, std::string Text);
    TState Us_[3] = {TState::No, TState::No, TState::No};   // WILL we
    TState Him_[3] = {TState::No, TState::No, TState::No};  // WILL the server
    TParse Parse_ = TParse::Data;
    std::uint8_t Verb_ = 0;
    std::vector<std::uint8_t> Sub_;
    // The values asked and not yet answered, oldest first, per command number and, for
    // SET-CONTROL, per kind of setting (its answer is the state of that kind: break, DTR, RTS,
    // flow control), since servers leave some of them unanswered.
    static std::size_t QueueOf(std::uint8_t Command, std::span<const std::uint8_t> Value);
    std::deque<std::vector<std::uint8_t>> Asked_[20];
};

}  // namespace kiv
