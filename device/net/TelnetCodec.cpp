/*
 * Speaks the client's side of telnet with RFC 2217's COM port option, without touching a socket.
 * Commands and data are encoded into one outgoing buffer, which the caller takes and sends;
 * received bytes run through a state machine that separates line data from negotiation and from
 * the server's answers. Each COM port command leaves its value in a queue, and the answer is
 * compared with the oldest one waiting there. Results become events that the caller collects after
 * Receive.
 */
#include "TelnetCodec.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kiv {
namespace {

using namespace telnet;

// The buffer fits the longest piece exactly: a space, two digits and the closing zero.
std::string Hex(std::span<const std::uint8_t> Bytes)
{
    std::string text;
    char byte[4];
    for (const std::uint8_t b : Bytes) {
        std::snprintf(byte, sizeof byte, text.empty() ? "%02X" : " %02X", b);
        text += byte;
    }
    return text.empty() ? "пусто" : text;
}

// The "?" is also a signal: OnSubNegotiation drops every answer whose command has no name here, so
// a command added to the codec needs its name in this list to have its answers checked.
const char* CommandName(std::uint8_t Command)
{
    switch (Command) {
    case SetBaudRate: return "SET-BAUDRATE";
    case SetDataSize: return "SET-DATASIZE";
    case SetParity: return "SET-PARITY";
    case SetStopSize: return "SET-STOPSIZE";
    case SetControl: return "SET-CONTROL";
    case PurgeData: return "PURGE-DATA";
    default: return "?";
    }
}

}  // namespace

// The index into Us_ and Him_, our side and the server's side of each option; -1 marks an option
// OnVerb refuses.
int TTelnetCodec::IndexOf(std::uint8_t Option)
{
    switch (Option) {
    case OptBinary: return 0;
    case OptSuppressGoAhead: return 1;
    case OptComPort: return 2;
    default: return -1;
    }
}

void TTelnetCodec::Event(TTelnetEvent::TKind Kind, std::uint8_t Command, std::string Text)
{
    // Counted from where the current Receive began to append, so the caller can cut the data at
    // the event. If five bytes were decoded before a purge's answer, the offset is 5 and the data
    // from index 5 on is new.
    const std::size_t offset = Data_ ? Data_->size() - DataStart_ : 0;
    Events_.push_back({Kind, Command, std::move(Text), offset});
}

// SET-CONTROL carries unrelated settings under one command, so each group gets a queue of its own,
// numbered above RFC 2217's commands, which end at 12. DTR on (8) waits in queue 15 and RTS on
// (11) in 16, so an answer about one is not compared with the other.
std::size_t TTelnetCodec::QueueOf(std::uint8_t Command, std::span<const std::uint8_t> Value)
{
    if (Command != telnet::SetControl || Value.empty())
        return Command;
    // RFC 2217's groups of SET-CONTROL values: outbound flow (0-3), break (4-6), DTR (7-9),
    // RTS (10-12), inbound flow (13-16), DCD and DSR flow (17-19).
    const std::uint8_t v = Value[0];
    return v <= 3 ? 13 : v <= 6 ? 14 : v <= 9 ? 15 : v <= 12 ? 16 : v <= 16 ? 17 : 18;
}

void TTelnetCodec::Command(std::uint8_t Verb, std::uint8_t Option)
{
    Outgoing_.insert(Outgoing_.end(), {Iac, Verb, Option});
}

// WantYes is set as each request is queued, so that OnVerb takes the server's reply as an answer
// and sends nothing back.
void TTelnetCodec::Start()
{
    for (const std::uint8_t option : {OptBinary, OptSuppressGoAhead, OptComPort}) {
        const int i = IndexOf(option);
        Us_[i] = TState::WantYes;
        Command(Will, option);
    }
    // The server's side of COM-PORT-OPTION is not ours to ask for.
    for (const std::uint8_t option : {OptBinary, OptSuppressGoAhead}) {
        Him_[IndexOf(option)] = TState::WantYes;
        Command(Do, option);
    }
}

void TTelnetCodec::OnVerb(std::uint8_t Verb, std::uint8_t Option)
{
    const int i = IndexOf(Option);
    // Q-method of negotiation, reduced to what a client needs: agree to what we asked for
    // or can do, refuse the rest, and never answer an answer (that is how loops start).
    switch (Verb) {
    case Will: {
        const bool wanted = i >= 0 && Option != OptComPort;
        if (!wanted) {
            Command(Dont, Option);
            return;
        }
        // Only an offer made by the server itself needs a reply. In WantYes this is the answer to
        // our DO, and in Yes a repetition.
        if (Him_[i] == TState::No)
            Command(Do, Option);
        Him_[i] = TState::Yes;
        return;
    }
    case Wont:
        // Leaving Yes is confirmed with DONT; in WantYes the server has merely refused our
        // request, and a reply would answer an answer.
        if (i >= 0 && Him_[i] != TState::No) {
            if (Him_[i] == TState::Yes)
                Command(Dont, Option);
            Him_[i] = TState::No;
        }
        return;
    case Do:
        if (i < 0) {
            Command(Wont, Option);
            return;
        }
        if (Us_[i] == TState::No)
            Command(Will, Option);
        // Tested before the state changes below, so a repeated DO does not report the agreement
        // again.
        if (Us_[i] != TState::Yes && Option == OptComPort)
            Event(TTelnetEvent::TKind::ComPortAgreed, 0, "сервер принял COM-PORT-OPTION");
        Us_[i] = TState::Yes;
        return;
    case Dont:
        if (i >= 0 && Us_[i] != TState::No) {
            if (Us_[i] == TState::Yes)
                Command(Wont, Option);
            Us_[i] = TState::No;
            if (Option == OptComPort)
                Event(TTelnetEvent::TKind::ComPortRefused, 0,
                                   "сервер отказался от COM-PORT-OPTION: скорость и break не передаются");
        }
        return;
    default:
        return;
    }
}

void TTelnetCodec::OnSubNegotiation()
{
    if (Sub_.size() < 2 || Sub_[0] != OptComPort)
        return;
    const std::uint8_t answer = Sub_[1];
    const std::span<const std::uint8_t> value(Sub_.data() + 2, Sub_.size() - 2);
    // RFC 2217 numbers the server's answers 100 above the client's commands: 101 answers
    // SET-BAUDRATE, 1.
    if (answer < ServerOffset) {
        Event(TTelnetEvent::TKind::Mismatch, answer,
                           "сервер прислал команду клиента " + std::to_string(answer));
        return;
    }
    const std::uint8_t command = answer - ServerOffset;
    // Notifications of line and modem state: nothing here depends on them.
    if (CommandName(command)[0] == '?')
        return;
    // Answers carry no request number, so the pairing rests on the server answering the commands
    // of one queue in the order they were sent.
    auto& queue = Asked_[QueueOf(command, value)];
    // An answer nobody asked for is the server telling its state: nothing to check.
    if (queue.empty())
        return;
    const std::vector<std::uint8_t> asked = std::move(queue.front());
    queue.pop_front();
    // Reported whatever value came back, and before the comparison: the answer itself marks the
    // place in the stream where the caller may stop discarding.
    if (command == PurgeData)
        Event(TTelnetEvent::TKind::PurgeDone, command, "");
    // The sizes are compared first because std::equal, given only the start of the second range,
    // would read past a shorter answer. Asked for 9600 (00 00 25 80) and answered 00 00 12 C0, the
    // event names both.
    const bool same = asked.size() == value.size() && std::equal(asked.begin(), asked.end(), value.begin());
    if (same)
        Event(TTelnetEvent::TKind::Answer, command, "");
    else
        Event(TTelnetEvent::TKind::Mismatch, command,
                           std::string("сервер ответил на ") + CommandName(command) + " " + Hex(value) +
                               " вместо " + Hex(asked));
}

void TTelnetCodec::Receive(std::span<const std::uint8_t> In, std::vector<std::uint8_t>& Data)
{
    // Set only for the length of this call, because Event measures its offsets against it.
    // ReceiveBytes is separate so that its call to itself leaves DataStart_ alone.
    Data_ = &Data;
    DataStart_ = Data.size();
    ReceiveBytes(In, Data);
    Data_ = nullptr;
}

// The state lives in members, so a sequence cut in two by TCP goes on with the next call. A
// doubled FF stands for one FF byte, in data as in a sub-negotiation.
void TTelnetCodec::ReceiveBytes(std::span<const std::uint8_t> In, std::vector<std::uint8_t>& Data)
{
    for (const std::uint8_t b : In) {
        switch (Parse_) {
        case TParse::Data:
            if (b == Iac)
                Parse_ = TParse::Iac;
            else
                Data.push_back(b);
            break;
        case TParse::Iac:
            if (b == Iac) {
                Data.push_back(Iac);
                Parse_ = TParse::Data;
            } else if (b >= Will && b <= Dont) {
                Verb_ = b;
                Parse_ = TParse::Verb;
            } else if (b == Sb) {
                Sub_.clear();
                Parse_ = TParse::Sub;
            } else
                Parse_ = TParse::Data;  // NOP, GA, a stray SE and the like carry nothing
            break;
        case TParse::Verb:
            OnVerb(Verb_, b);
            Parse_ = TParse::Data;
            break;
        case TParse::Sub:
            if (b == Iac)
                Parse_ = TParse::SubIac;
            else
                Sub_.push_back(b);
            break;
        case TParse::SubIac:
            if (b == Iac) {
                Sub_.push_back(Iac);
                Parse_ = TParse::Sub;
            } else if (b == Se) {
                OnSubNegotiation();
                Parse_ = TParse::Data;
            } else {
                // A command inside a sub-negotiation ends it unfinished (as servers that
                // forget SE do); the command itself is read as usual.
                Parse_ = TParse::Iac;
                // The nested call goes one level deep at most, as the Iac state it starts in never
                // calls again.
                ReceiveBytes(std::span<const std::uint8_t>(&b, 1), Data);
            }
            break;
        }
    }
}

// Data joins the same buffer behind commands already queued, which keeps their order on the wire.
// 01 FF 02 leaves as 01 FF FF 02.
void TTelnetCodec::SendData(std::span<const std::uint8_t> Data)
{
    for (const std::uint8_t b : Data) {
        Outgoing_.push_back(b);
        if (b == Iac)
            Outgoing_.push_back(Iac);
    }
}

void TTelnetCodec::ComPortCommand(std::uint8_t Command, std::span<const std::uint8_t> Value)
{
    // The value is remembered before its FF bytes are doubled, since the parser undoubles the
    // answer it is compared with.
    Asked_[QueueOf(Command, Value)].emplace_back(Value.begin(), Value.end());
    Outgoing_.insert(Outgoing_.end(), {Iac, Sb, OptComPort, Command});
    for (const std::uint8_t b : Value) {
        Outgoing_.push_back(b);
        if (b == Iac)
            Outgoing_.push_back(Iac);
    }
    Outgoing_.insert(Outgoing_.end(), {Iac, Se});
}

void TTelnetCodec::SetBaudRate(std::uint32_t Baud)
{
    // Most significant byte first, as the option requires: 115200 goes as 00 01 C2 00.
    const std::uint8_t value[4] = {static_cast<std::uint8_t>(Baud >> 24), static_cast<std::uint8_t>(Baud >> 16),
                                   static_cast<std::uint8_t>(Baud >> 8), static_cast<std::uint8_t>(Baud)};
    ComPortCommand(telnet::SetBaudRate, value);
}

void TTelnetCodec::SetDataSize(std::uint8_t Bits) { ComPortCommand(telnet::SetDataSize, {&Bits, 1}); }

void TTelnetCodec::SetParity(std::uint8_t Parity)
{
    // The option counts from 1 (NONE) where the line flags count from 0.
    const std::uint8_t value = static_cast<std::uint8_t>(Parity + 1);
    ComPortCommand(telnet::SetParity, {&value, 1});
}

void TTelnetCodec::SetStopSize(std::uint8_t StopBits)
{
    // The line's codes 0, 1 and 2 mean 1, 1.5 and 2 stop bits, the option's 1, 2 and 3 mean 1, 2
    // and 1.5, so the last two change places. Any other code is sent as one stop bit.
    const std::uint8_t value = StopBits == 2 ? 2 : StopBits == 1 ? 3 : 1;
    ComPortCommand(telnet::SetStopSize, {&value, 1});
}

void TTelnetCodec::SetControl(std::uint8_t Value) { ComPortCommand(telnet::SetControl, {&Value, 1}); }

void TTelnetCodec::Purge(std::uint8_t Value) { ComPortCommand(telnet::PurgeData, {&Value, 1}); }

// The exchange leaves an empty buffer behind, so each byte is handed out once and sending it is
// then up to the caller.
std::vector<std::uint8_t> TTelnetCodec::TakeOutgoing() { return std::exchange(Outgoing_, {}); }

std::vector<TTelnetEvent> TTelnetCodec::TakeEvents() { return std::exchange(Events_, {}); }

}  // namespace kiv
