// The telnet / COM port codec on byte strings from a server, and the network port's address
// parsing: tables of cases, each also fed one byte at a time, since a server's stream may be
// cut anywhere.
#include "NetAddress.h"
#include "TelnetCodec.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace kiv;
using namespace kiv::telnet;
using Bytes = std::vector<std::uint8_t>;
using Kind = TTelnetEvent::TKind;

// Rows fill this by position, so a new field belongs at the end with a default, as PurgeOffset
// has. Events holds kinds only; offsets and texts are checked in the test body.
struct TCodecCase {
    const char* Name;
    std::function<void(TTelnetCodec&)> Asked;  // what the client sent before (its answers are checked)
    Bytes FromServer;
    Bytes Data;                // the line's bytes that must come out
    std::vector<Kind> Events;  // in order
    Bytes Reply;               // what the codec must send back
    std::size_t PurgeOffset = 0;  // where a PurgeDone falls in the data
};

// Joins pieces in the order given, so a row can put plain line bytes before, between and after
// whole sub-negotiations.
Bytes Cat(std::initializer_list<Bytes> Parts)
{
    Bytes all;
    for (const Bytes& p : Parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Frames a server's answer: the command code is the client's plus ServerOffset. Value goes in as
// it stands, so a 0xFF in it must already be doubled by the row: baud 0x0000FF00 is written 00 00
// FF FF 00.
Bytes Answer(std::uint8_t Command, Bytes Value)
{
    return Cat({{Iac, Sb, OptComPort, static_cast<std::uint8_t>(Command + ServerOffset)}, Value, {Iac, Se}});
}

// Feed calls Asked unconditionally and an empty std::function would throw, so rows with no earlier
// request name this one.
void NoneAsked(TTelnetCodec&) {}

const std::vector<TCodecCase>& Cases()
{
    // Requests of one kind are matched to answers in the order sent: in
    // BreakAnsweredWithTheWrongState On and Off are asked and Off and On come back, so both
    // answers mismatch. In ErasedPageEchoes eight 0xFF bytes on the wire are four bytes of data.
    static const std::vector<TCodecCase> cases = {
        {"PlainData", NoneAsked, {0x01, 0x02, 0x53}, {0x01, 0x02, 0x53}, {}, {}},
        {"DoubledIacIsOneDataByte", NoneAsked, {0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0x00, 0xFF, 0xFF}, {}, {}},
        {"ErasedPageEchoes", NoneAsked, Cat({{0x09}, Bytes(8, 0xFF)}), {0x09, 0xFF, 0xFF, 0xFF, 0xFF}, {}, {}},
        {"NopAndGoAheadCarryNothing", NoneAsked, {0x41, Iac, Nop, 0x42, Iac, 249, 0x43}, {0x41, 0x42, 0x43}, {}, {}},
        {"ComPortAgreed", NoneAsked, {Iac, Do, OptComPort}, {}, {Kind::ComPortAgreed}, {Iac, Will, OptComPort}},
        {"ComPortRefused", [](TTelnetCodec& c) { c.Start(); }, {Iac, Dont, OptComPort}, {}, {Kind::ComPortRefused}, {}},
        {"AgreementToOurRequestIsNotAnswered", [](TTelnetCodec& c) { c.Start(); },
         {Iac, Do, OptComPort, Iac, Will, OptBinary, Iac, Do, OptBinary, Iac, Will, OptSuppressGoAhead},
         {}, {Kind::ComPortAgreed}, {}},
        {"UnknownOptionsRefused", NoneAsked, {Iac, Will, 1, Iac, Do, 24, 0x55}, {0x55}, {}, {Iac, Dont, 1, Iac, Wont, 24}},
        {"ModemStateInsideAnEcho", NoneAsked,
         Cat({{0x09, 0x00, 0x01}, Answer(7, {0x30}), {0xFF, 0xFF, 0x02}}), {0x09, 0x00, 0x01, 0xFF, 0x02}, {}, {}},
        {"BreakAnsweredAsAsked", [](TTelnetCodec& c) { c.SetControl(ControlBreakOn); },
         Answer(SetControl, {ControlBreakOn}), {}, {Kind::Answer}, {}},
        {"BreakAnsweredWithTheWrongState", [](TTelnetCodec& c) { c.SetControl(ControlBreakOn); c.SetControl(ControlBreakOff); },
         Cat({Answer(SetControl, {ControlBreakOff}), Answer(SetControl, {ControlBreakOn})}), {},
         {Kind::Mismatch, Kind::Mismatch}, {}},
        // DTR and RTS left unanswered (as ser2net does for a `local` port): the break's answer
        // is still checked against the break asked, not against DTR.
        {"ControlAnswersKeepToTheirKind",
         [](TTelnetCodec& c) {
             for (const std::uint8_t v : {ControlNoFlow, ControlDtrOn, ControlRtsOff, ControlBreakOn})
                 c.SetControl(v);
         },
         Cat({Answer(SetControl, {ControlNoFlow}), Answer(SetControl, {ControlBreakOn})}), {},
         {Kind::Answer, Kind::Answer}, {}},
        {"BaudAnswerWithIacInside", [](TTelnetCodec& c) { c.SetBaudRate(0x0000FF00); },
         Answer(SetBaudRate, {0x00, 0x00, 0xFF, 0xFF, 0x00}), {}, {Kind::Answer}, {}},
        {"AnswerNobodyAskedIsIgnored", NoneAsked, Answer(SetControl, {ControlBreakOff}), {}, {}, {}},
        {"PurgeAnswerSplitsStaleFromFresh", [](TTelnetCodec& c) { c.Purge(PurgeBoth); },
         Cat({{0x11, 0x22}, Answer(PurgeData, {PurgeBoth}), {0x33}}), {0x11, 0x22, 0x33},
         {Kind::PurgeDone, Kind::Answer}, {}, 2},
        {"SubNegotiationWithoutSeEndsAtTheNextCommand", NoneAsked,
         {Iac, Sb, OptComPort, 107, 0x30, Iac, Do, OptBinary, 0x44}, {0x44}, {}, {Iac, Will, OptBinary}},
    };
    return cases;
}

struct TResult {
    Bytes Data;
    std::vector<TTelnetEvent> Events;
    Bytes Reply;
};

// Plays one row through a fresh codec, so no half-read command or pending request passes from one
// piece size to the next. Chunk must not be 0, or the loop would never advance.
TResult Feed(const TCodecCase& Case, std::size_t Chunk)
{
    TTelnetCodec codec;
    Case.Asked(codec);
    // Drops what Asked itself queued. Otherwise the offers made by Start would appear in Reply,
    // which is to hold only what the server's bytes provoked.
    codec.TakeOutgoing();
    TResult result;
    for (std::size_t at = 0; at < Case.FromServer.size(); at += Chunk) {
        // The last piece may be shorter: three bytes in pieces of two go in as two and one.
        const std::size_t n = std::min(Chunk, Case.FromServer.size() - at);
        // Must be read before this piece's data is appended, since it is the base for the offsets
        // of this piece's events.
        const std::size_t before = result.Data.size();
        Bytes data;
        codec.Receive(std::span<const std::uint8_t>(Case.FromServer.data() + at, n), data);
        result.Data.insert(result.Data.end(), data.begin(), data.end());
        // Events are drained after every piece, while the base that belongs to them is still at
        // hand.
        for (TTelnetEvent e : codec.TakeEvents()) {
            // In the purge row cut into twos, the answer ends in the fifth piece, whose only data
            // byte is 0x33. The offset there is 0, and the two bytes already out make it 2, the
            // same as when the stream is fed whole.
            e.DataOffset += before;  // counted from the stream's start, not this piece's
            result.Events.push_back(e);
        }
    }
    result.Reply = codec.TakeOutgoing();
    return result;
}

class CodecCases : public testing::TestWithParam<TCodecCase> {};

TEST_P(CodecCases, WholeAndByteByByteGiveTheSame)
{
    const TCodecCase& c = GetParam();
    // Pieces of two cut at other places than single bytes do: 09 FF FF in ErasedPageEchoes parts
    // the first doubled 0xFF between two calls.
    for (const std::size_t chunk : {c.FromServer.size(), std::size_t{1}, std::size_t{2}}) {
        SCOPED_TRACE("piece of " + std::to_string(chunk));
        // Keeps the step above zero even for a row with no server bytes.
        const TResult r = Feed(c, std::max<std::size_t>(chunk, 1));
        EXPECT_EQ(r.Data, c.Data);
        std::vector<Kind> kinds;
        for (const auto& e : r.Events) {
            kinds.push_back(e.Kind);
            if (e.Kind == Kind::PurgeDone) {
                EXPECT_EQ(e.DataOffset, c.PurgeOffset);
            }
            // Ties every expected mismatch to a control request; a row with a mismatch of another
            // command would fail here until this check is widened.
            if (e.Kind == Kind::Mismatch) {
                EXPECT_NE(e.Text.find("SET-CONTROL"), std::string::npos) << e.Text;
            }
        }
        // Order counts as well as content: a purge's PurgeDone has to come before its Answer.
        EXPECT_EQ(kinds, c.Events);
        EXPECT_EQ(r.Reply, c.Reply);
    }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Server, CodecCases, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TCodecCase>& Info) { return std::string(Info.param.Name); });

TEST(TelnetCodecSend, DataAndCommandsDoubleIac)
{
    TTelnetCodec codec;
    codec.Start();
    // TakeOutgoing empties the queue, so each expectation below sees only what was sent since the
    // one before.
    EXPECT_EQ(codec.TakeOutgoing(), (Bytes{Iac, Will, OptBinary, Iac, Will, OptSuppressGoAhead, Iac, Will,
                                           OptComPort, Iac, Do, OptBinary, Iac, Do, OptSuppressGoAhead}));
    // Three of the six bytes are 0xFF, so nine go out; the 0x00 passes unchanged.
    const Bytes page = {0x09, 0x00, 0xFF, 0x12, 0xFF, 0xFF};
    codec.SendData(page);
    EXPECT_EQ(codec.TakeOutgoing(), (Bytes{0x09, 0x00, 0xFF, 0xFF, 0x12, 0xFF, 0xFF, 0xFF, 0xFF}));

    // 9600 is 0x2580 and goes out as four bytes, high byte first: 00 00 25 80.
    codec.SetBaudRate(9600);
    codec.SetDataSize(8);
    // Parity 0 and stop size 0 both travel as 1, because a 0 in these COM port commands asks for
    // the current setting instead of changing it.
    codec.SetParity(0);
    codec.SetStopSize(0);
    codec.SetControl(ControlBreakOn);
    codec.Purge(PurgeBoth);
    EXPECT_EQ(codec.TakeOutgoing(),
              Cat({{Iac, Sb, OptComPort, SetBaudRate, 0x00, 0x00, 0x25, 0x80, Iac, Se},
                   {Iac, Sb, OptComPort, SetDataSize, 8, Iac, Se},
                   {Iac, Sb, OptComPort, SetParity, 1, Iac, Se},
                   {Iac, Sb, OptComPort, SetStopSize, 1, Iac, Se},
                   {Iac, Sb, OptComPort, SetControl, 5, Iac, Se},
                   {Iac, Sb, OptComPort, PurgeData, 3, Iac, Se}}));
    // A value byte of 0xFF is doubled inside the sub-negotiation too.
    codec.SetBaudRate(0xFF);
    // Of the three Iac in a row, the first two are the doubled value byte and the third opens the
    // closing Iac Se.
    EXPECT_EQ(codec.TakeOutgoing(), (Bytes{Iac, Sb, OptComPort, SetBaudRate, 0, 0, 0, Iac, Iac, Iac, Se}));
}

// Name is the address text itself. Host and Port are compared only for good rows, Reason only for
// bad ones.
struct TAddressCase {
    const char* Name;
    bool Good;
    const char* Host;
    int Port;
    const char* Reason;  // a piece of the reason for a bad one
};

TEST(NetAddress, GoodAndMalformed)
{
    // 65535 and 65536 sit on either side of the upper limit, and 99999999999 does not fit in 32
    // bits, so it must be refused as out of range and not wrap round to some valid port.
    const TAddressCase cases[] = {
        {"rfc2217://127.0.0.1:2001", true, "127.0.0.1", 2001, ""},
        {"socket://panel-7.site.local:4001", true, "panel-7.site.local", 4001, ""},
        {"RFC2217://[::1]:65535/", true, "::1", 65535, ""},
        {"rfc2217://[fe80::1%eth0]:1", true, "fe80::1%eth0", 1, ""},
        {"rfc2217://10.0.0.5", false, "", 0, "не указан порт"},
        {"rfc2217://10.0.0.5:", false, "", 0, "не указан порт"},
        {"rfc2217://:2001", false, "", 0, "не указан узел"},
        {"rfc2217://[]:2001", false, "", 0, "не указан узел"},
        {"rfc2217://h:0", false, "", 0, "1–65535"},
        {"rfc2217://h:65536", false, "", 0, "1–65535"},
        {"rfc2217://h:99999999999", false, "", 0, "1–65535"},
        {"rfc2217://h:-1", false, "", 0, "1–65535"},
        {"rfc2217://::1:2001", false, "", 0, "квадратных скобках"},
        {"rfc2217://[::1:2001", false, "", 0, "скобка"},
        {"telnet://h:23", false, "", 0, "неизвестная схема telnet://"},
        {"rfc2217://user@h:1", false, "", 0, "только УЗЕЛ:ПОРТ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(IsNetworkPortName(c.Name));
        TNetAddress address;
        std::string reason;
        EXPECT_EQ(ParseNetAddress(c.Name, address, reason), c.Good) << reason;
        if (c.Good) {
            EXPECT_EQ(address.Host, c.Host);
            EXPECT_EQ(address.Port, c.Port);
            EXPECT_EQ(NetworkPortNameProblem(c.Name), "");
        } else {
            EXPECT_NE(reason.find(c.Reason), std::string::npos) << reason;
            // The message must quote the name exactly as it was given.
            EXPECT_NE(NetworkPortNameProblem(c.Name).find(c.Name), std::string::npos);
        }
    }
    // The last two contain "://" and are still local, so finding that text is not enough: what
    // stands before it decides, here a path and a single drive letter.
    for (const char* local : {"/dev/ttyUSB0", "COM5", "./p1", "\\\\.\\COM12", "./a://b", "C://ports/p1"})
        EXPECT_FALSE(IsNetworkPortName(local)) << local;
    // The key ignores letter case and a closing slash, but the scheme stays part of it.
    EXPECT_EQ(NetworkPortKey("RFC2217://Panel:2001"), NetworkPortKey("rfc2217://panel:2001/"));
    EXPECT_NE(NetworkPortKey("rfc2217://panel:2001"), NetworkPortKey("socket://panel:2001"));
    // Host is kept without brackets, so Endpoint has to put them back to part an IPv6 address from
    // its port.
    const TNetAddress v6{TNetScheme::Socket, "::1", 7};
    EXPECT_EQ(v6.Endpoint(), "[::1]:7");
}

}  // namespace
