// The telnet / COM port codec on whatever a server may send: split at any point, the stream
// gives the same data, events and replies as in one piece; the data is never longer than the
// stream; a reply is always whole telnet commands.

#include "TelnetCodec.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

struct TOutcome {
    std::vector<std::uint8_t> Data;
    std::vector<int> Events;
    std::vector<std::uint8_t> Reply;
};

TOutcome Feed(std::span<const std::uint8_t> Stream, std::size_t Split)
{
    kiv::TTelnetCodec codec;
    codec.Start();
    codec.SetControl(kiv::telnet::ControlBreakOn);
    codec.Purge(kiv::telnet::PurgeBoth);
    codec.TakeOutgoing();
    TOutcome outcome;
    for (const auto piece : {Stream.first(Split), Stream.subspan(Split)}) {
        codec.Receive(piece, outcome.Data);
        for (const auto& e : codec.TakeEvents())
            outcome.Events.push_back(static_cast<int>(e.Kind) * 256 + e.Command);
    }
    outcome.Reply = codec.TakeOutgoing();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size == 0)
        return 0;
    const std::span<const std::uint8_t> stream(Data + 1, Size - 1);
    const std::size_t split = stream.empty() ? 0 : Data[0] % (stream.size() + 1);
    const TOutcome whole = Feed(stream, stream.size());
    const TOutcome cut = Feed(stream, split);
    if (whole.Data != cut.Data || whole.Events != cut.Events || whole.Reply != cut.Reply)
        std::abort();
    if (whole.Data.size() > stream.size())
        std::abort();
    // Replies are IAC verb option triples only.
    if (whole.Reply.size() % 3 != 0)
        std::abort();
    for (std::size_t i = 0; i < whole.Reply.size(); i += 3)
        if (whole.Reply[i] != kiv::telnet::Iac || whole.Reply[i + 1] < kiv::telnet::Will)
            std::abort();
    return 0;
}
