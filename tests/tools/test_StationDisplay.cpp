// The station's display without a station: what each mode writes when a row changes, and
// what its totals and summary say of the journal.

#include "StationDisplay.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kiv::cli;
using TMode = TStationDisplay::TMode;

std::size_t Occurrences(const std::string& Text, const std::string& Part)
{
    std::size_t count = 0;
    for (std::size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + Part.size()))
        ++count;
    return count;
}

TPortRow RowOf(TPortState State, std::string Reason = {})
{
    TPortRow row;
    if (State == TPortState::Failed)
        row.ExitCode = 6;
    row.State = State;
    row.Reason = std::move(Reason);
    return row;
}

// The follower sees its port go (with the system's reason), then the port list lets go of it:
// one event, whatever the row held before.
TEST(StationDisplay, APortThatWentIsToldOnceWhoeverNoticesIt)
{
    struct TCase {
        const char* Name;
        TPortState Before;
    };
    for (const TCase& c : std::vector<TCase>{{"after a failure, which stays in sight", TPortState::Failed},
                                             {"while waiting", TPortState::Waiting},
                                             {"after a good write", TPortState::Done}}) {
        for (const TMode mode : {TMode::Lines, TMode::Json}) {
            SCOPED_TRACE(std::string(c.Name) + (mode == TMode::Json ? ", JSON" : ", lines"));
            std::ostringstream out;
            TStationDisplay display(out, mode);
            const std::size_t port = display.AddPort("/dev/ttyUSB0");
            display.Update(port, RowOf(c.Before, c.Before == TPortState::Failed ? "прибор не ответил" : ""));
            display.Update(port, RowOf(TPortState::PortGone, "нет такого файла или папки"));
            display.Update(port, RowOf(TPortState::PortGone));
            EXPECT_EQ(Occurrences(out.str(), mode == TMode::Json ? "\"port gone\"" : "порт отключён"), 1u) << out.str();
            EXPECT_EQ(display.Row(port).State, c.Before == TPortState::Failed ? TPortState::Failed : TPortState::PortGone);
            // It comes back and goes again: that is a new event.
            display.Update(port, RowOf(TPortState::Waiting));
            display.Update(port, RowOf(TPortState::PortGone));
            EXPECT_EQ(Occurrences(out.str(), mode == TMode::Json ? "\"port gone\"" : "порт отключён"), 2u) << out.str();
        }
    }
}

TEST(StationDisplay, RowsWaitingForTheServerAreCountedInWordsThatAgreeAndInTheJsonSummary)
{
    std::ostringstream screen;
    TStationDisplay terminal(screen, TMode::Terminal, 100);
    terminal.AddPort("COM5");
    const auto lastLine = [&terminal] { return terminal.RenderBlock(TStationDisplay::TClock::now()).back(); };
    terminal.SetPending(1);
    EXPECT_EQ(lastLine(), "журнал: 1 строка ждёт отправки");
    terminal.SetPending(3);
    EXPECT_EQ(lastLine(), "журнал: 3 строки ждут отправки");
    terminal.SetPending(25);
    EXPECT_EQ(lastLine(), "журнал: 25 строк ждут отправки");

    for (const std::optional<std::size_t> pending : {std::optional<std::size_t>(2), std::optional<std::size_t>()}) {
        std::ostringstream out;
        TStationDisplay json(out, TMode::Json);
        json.SetPending(pending);
        json.PrintSummary();
        const nlohmann::json summary = nlohmann::json::parse(out.str());
        EXPECT_EQ(summary["event"], "summary");
        if (pending)
            EXPECT_EQ(summary["unsent"], *pending);
        else
            EXPECT_TRUE(summary["unsent"].is_null()) << out.str();  // no server: nothing to send
    }
}

}  // namespace
