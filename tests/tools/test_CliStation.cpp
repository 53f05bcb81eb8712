// kivupdater-cli station against simulated devices plugged in and out behind links, as a
// production line's adapters are: each device written and verified once as it links up, the
// not-ready reasons, the catalogue's choice and its conflicts, a device pulled during a
// write, two devices with one MAC, the terminal's rows, and `--port auto`.
#include "ImageConverterUnit.h"
#include "JournalUnit.h"
#include "KivUpdaterUnit.h"
#include "SimDeviceUnit.h"
#include "SimTestKit.h"
#include "SqliteStore.h"
#include "TestKit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace kiv;
using namespace kiv::sim;
using namespace kiv::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using TEvents = std::vector<nlohmann::json>;

constexpr std::uint8_t Processor = 2;  // with these types: 128-byte pages

bool Contains(const std::string& Text, const std::string& Part)
{
    return Text.find(Part) != std::string::npos;
}

TSimOptions Device(std::int32_t Type, std::uint32_t MAC)
{
    TSimOptions o;
    o.DeviceType = Type;
    o.Processor = Processor;
    o.ParAppBoot = 1;
    o.MAC = MAC;
    return o;
}

// The events of one port, in order.
TEvents Of(const TEvents& Events, const std::string& Port)
{
    TEvents mine;
    for (const auto& e : Events)
        if (e.contains("port") && e["port"] == Port)
            mine.push_back(e);
    return mine;
}

std::size_t Count(const TEvents& Events, const std::string& Name)
{
    std::size_t n = 0;
    for (const auto& e : Events)
        n += e["event"] == Name;
    return n;
}

class CliStation : public TTempDirTest {
protected:
    // A firmware file for device type Type; Seed varies its bytes (another build of the same
    // target). Returns its path.
    std::string MakeFirmware(const std::string& Name, std::int32_t Type, std::int32_t Bytes,
                             int Seed = 1)
    {
        auto image = std::make_unique<TImage>();
        for (std::size_t i = 0; i < image->size(); ++i)
            (*image)[i] = static_cast<std::uint8_t>(i * 13 + Seed + (i >> 8));
        pugi::xml_document document;
        TImageConverter converter(document);
        converter.SetImage(*image, Type, 20, 0, Bytes);
        const std::string path = PathOf(Name);
        converter.SaveToFile(path, {{"processor", std::to_string(Processor)},
                                    {"deviceID", std::to_string(Type)},
                                    {"bootID", "1"}, {"bootVer", "1"}, {"verSecF", "1"},
                                    {"name", "Kiv-9"}, {"revision", "1"},
                                    {"modification", "0"}, {"keyID", "0"},
                                    {"ParAppBoot", "1"}});
        pugi::xml_document loadedDocument;
        TKivUpdater updater(loadedDocument);
        updater.LoadFromFile(path);
        const auto length = static_cast<std::size_t>(updater.GetCountPages()) *
                            static_cast<std::size_t>(updater.GetPageSize());
        Written[path].assign(updater.GetImage().begin(), updater.GetImage().begin() + length);
        return path;
    }

    // A device plugged in behind Link (as udev's by-id link leads to an adapter).
    void Plug(const std::string& Link, const TSimOptions& Options)
    {
        Sims[Link] = std::make_unique<TSim>(Options);
        std::filesystem::create_symlink(Sims[Link]->Port(), Link);
    }
    void Unplug(const std::string& Link)
    {
        Sims.erase(Link);
        std::filesystem::remove(Link);
    }
    void ExpectHolds(const std::string& Link, const std::string& File)
    {
        const std::vector<std::uint8_t>& bytes = Written.at(File);
        EXPECT_EQ(Sims.at(Link)->Device.Memory(0, static_cast<std::uint32_t>(bytes.size())), bytes)
            << Link;
    }

    // The station running in the background with --json, its events read as they come.
    struct TStation {
        pid_t Pid = -1;
        std::string OutPath;
        int Err = -1;
        ~TStation()
        {
            if (Pid > 0) {
                ::kill(Pid, SIGKILL);
                WaitForExit(Pid, Clock::now() + 5s);
            }
            if (Err >= 0)
                ::close(Err);
        }
        TEvents Events() const
        {
            std::string text = FileText(OutPath);
            text.erase(text.find_last_of('\n') + 1);  // whole lines only
            TEvents events;
            for (const std::string& line : SplitLines(text))
                events.push_back(nlohmann::json::parse(line));
            return events;
        }
        bool WaitFor(const std::function<bool(const TEvents&)>& Done,
                     std::chrono::milliseconds Timeout = 20s) const
        {
            const auto deadline = Clock::now() + Timeout;
            while (Clock::now() < deadline) {
                if (Done(Events()))
                    return true;
                std::this_thread::sleep_for(20ms);
            }
            return Done(Events());
        }
        int Stop(int Signal = SIGINT)
        {
            ::kill(Pid, Signal);
            const int code = WaitForExit(Pid, Clock::now() + 15s);
            Pid = -1;
            return code;
        }
    };

    std::unique_ptr<TStation> Start(const std::vector<std::string>& Args)
    {
        auto s = std::make_unique<TStation>();
        s->OutPath = PathOf("station.out");
        s->Err = ::open(PathOf("station.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> args{"station", "--json", "--journal", Journal()};
        args.insert(args.end(), Args.begin(), Args.end());
        s->Pid = SpawnProgram(KIV_CLI_PATH, args, s->OutPath, s->Err);
        EXPECT_GT(s->Pid, 0);
        return s;
    }
    // Every station of a test shares one journal file of the test's own.
    std::string Journal() const { return "sqlite:" + PathOf("journal.sqlite"); }
    // `journal --json`: its rows, oldest first.
    nlohmann::json Rows()
    {
        const TRun run = RunProgram(KIV_CLI_PATH, {"journal", "--json", "--journal", Journal()}, PathOf("journal.err"));
        EXPECT_EQ(run.Code, 0) << run.Err;
        return nlohmann::json::parse(run.Out.empty() ? "[]" : run.Out);
    }
    std::string Diagnostics(const TStation& Station) const
    {
        return FileText(Station.OutPath) + FileText(PathOf("station.err"));
    }

    std::map<std::string, std::unique_ptr<TSim>> Sims;
    std::map<std::string, std::vector<std::uint8_t>> Written;
};

// The event names of one port's events, as a list.
std::vector<std::string> Names(const TEvents& Events)
{
    std::vector<std::string> names;
    for (const auto& e : Events)
        names.push_back(e["event"]);
    return names;
}

// ---------------------------------------------------------------------------------------

TEST_F(CliStation, EachDeviceIsWrittenOnceAsItLinksUpAndTheNextOneAfterItWent)
{
    const std::string file = MakeFirmware("fw.kfu", 56, 700);  // 6 pages
    const std::string a = PathOf("adapterA");
    const std::string b = PathOf("adapterB");
    Plug(a, Device(56, 0x000000A1));
    Plug(b, Device(56, 0x000000B1));
    auto station = Start({"--file", file, "--port", a, "--port", b});
    ASSERT_TRUE(station->WaitFor([&](const TEvents& e) { return Count(e, "written") == 2; }))
        << Diagnostics(*station);
    ExpectHolds(a, file);
    ExpectHolds(b, file);

    // Left plugged in through three more link cycles: not written again.
    std::this_thread::sleep_for(3500ms);
    EXPECT_EQ(Sims.at(a)->Device.PagesWritten(), 6u);
    EXPECT_EQ(Sims.at(b)->Device.PagesWritten(), 6u);

    // The next device on A: the first goes with its adapter, the second comes.
    Unplug(a);
    ASSERT_TRUE(station->WaitFor([&](const TEvents& e) { return Count(Of(e, a), "port gone") == 1; }))
        << Diagnostics(*station);
    Plug(a, Device(56, 0x000000A2));
    ASSERT_TRUE(station->WaitFor([&](const TEvents& e) { return Count(e, "written") == 3; }))
        << Diagnostics(*station);
    ExpectHolds(a, file);
    EXPECT_EQ(station->Stop(), 0) << Diagnostics(*station);

    const TEvents events = station->Events();
    EXPECT_EQ(Names(Of(events, a)),
              (std::vector<std::string>{"following", "waiting", "identifying", "writing", "verifying",
                                        "written", "port gone", "waiting", "identifying", "writing",
                                        "verifying", "written"}));
    EXPECT_EQ(Count(Of(events, b), "written"), 1u);
    for (const auto& e : events) {
        if (e["event"] != "written")
            continue;
        SCOPED_TRACE(e.dump());
        EXPECT_EQ(e["result"], "ok");
        EXPECT_EQ(e["deviceType"], 56);
        EXPECT_EQ(e["deviceName"], "Кив-9Р охранно-пожарный (56)");
        EXPECT_EQ(e["file"], "fw.kfu");
        EXPECT_TRUE(e["seconds"].is_number());
    }
    EXPECT_EQ(Of(events, a).back()["MAC"], "000000A2");
    const auto& summary = events.back();
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["written"], 3);
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_EQ(summary["exitCode"], 0);
}

// One station run covers the catalogue's three answers: one file ready (written), two ready
// (a conflict naming both), none ready (every file's reasons); and a device that refuses
// updating. Nothing is sent to a device that is not ready.
TEST_F(CliStation, TheCatalogueGivesEachDeviceItsFileOrSaysWhyNot)
{
    const std::string first56 = MakeFirmware("first56.kfu", 56, 300, 1);
    const std::string second56 = MakeFirmware("second56.kfu", 56, 300, 2);
    const std::string only62 = MakeFirmware("only62.kfu", 62, 300);
    const std::string conflict = PathOf("p56");
    const std::string ready = PathOf("p62");
    const std::string none = PathOf("p63");
    const std::string refused = PathOf("p56v13");
    Plug(conflict, Device(56, 1));
    Plug(ready, Device(62, 2));
    Plug(none, Device(63, 3));
    TSimOptions old = Device(56, 4);
    old.Version = 13;
    Plug(refused, old);

    auto station = Start({"--file", first56, "--file", second56, "--file", only62, "--port", conflict,
                          "--port", ready, "--port", none, "--port", refused});
    const auto results = [&](const TEvents& e) {
        return Count(e, "written") + Count(e, "not ready") == 4;
    };
    ASSERT_TRUE(station->WaitFor(results)) << Diagnostics(*station);
    EXPECT_EQ(station->Stop(), 3) << Diagnostics(*station);
    const TEvents events = station->Events();
    const auto last = [&](const std::string& Port) { return Of(events, Port).back(); };

    EXPECT_EQ(last(ready)["event"], "written");
    EXPECT_EQ(last(ready)["file"], "only62.kfu");
    ExpectHolds(ready, only62);

    EXPECT_EQ(last(conflict)["event"], "not ready");
    EXPECT_EQ(last(conflict)["message"], "подходят два файла: first56.kfu и second56.kfu");
    EXPECT_EQ(last(conflict)["exitCode"], 3);

    const std::string reasons = last(none)["message"];
    EXPECT_EQ(last(none)["event"], "not ready");
    for (const char* name : {"first56.kfu: ", "second56.kfu: ", "only62.kfu: "})
        EXPECT_TRUE(Contains(reasons, name)) << reasons;
    EXPECT_TRUE(Contains(reasons, "Прошивка в файле не подходит для данного прибора")) << reasons;

    EXPECT_EQ(last(refused)["message"], "Версия прибора 13 не поддерживает обновление прошивки!");
    for (const std::string& port : {conflict, none, refused})
        EXPECT_EQ(Sims.at(port)->Device.PagesWritten(), 0u) << port;
    EXPECT_EQ(events.back()["failed"], 3);
}

// A device pulled during its write: its row says so, the other port goes on; the port then
// stays away for good and the station says that too, and still ends cleanly.
TEST_F(CliStation, ADevicePulledDuringItsWriteIsHalfWrittenAndTheOtherPortGoesOn)
{
    const std::string file = MakeFirmware("fw.kfu", 56, 128 * 30);  // 30 pages, ~3 s
    const std::string pulled = PathOf("pulled");
    const std::string other = PathOf("other");
    Plug(pulled, Device(56, 1));
    Plug(other, Device(56, 2));
    auto station = Start({"--file", file, "--port", pulled, "--port", other});
    const auto deadline = Clock::now() + 20s;
    while (Sims.at(pulled)->Device.PagesWritten() < 3 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(Sims.at(pulled)->Device.PagesWritten(), 3u) << Diagnostics(*station);
    Unplug(pulled);

    ASSERT_TRUE(station->WaitFor([&](const TEvents& e) {
        return Count(Of(e, other), "written") == 1 && Count(Of(e, pulled), "port gone") == 1;
    })) << Diagnostics(*station);
    ExpectHolds(other, file);
    const int code = station->Stop();
    const TEvents events = station->Events();
    const TEvents mine = Of(events, pulled);
    ASSERT_EQ(Count(mine, "half-written"), 1u) << Diagnostics(*station);
    const auto half = *std::find_if(mine.begin(), mine.end(),
                                    [](const auto& e) { return e["event"] == "half-written"; });
    EXPECT_TRUE(Contains(half["state"], "записан не полностью")) << half.dump();
    EXPECT_FALSE(half["message"].get<std::string>().empty()) << half.dump();
    EXPECT_EQ(code, half["exitCode"]);
    EXPECT_EQ(events.back()["written"], 1);
    EXPECT_EQ(events.back()["failed"], 1);
}

// A port with nobody on it that goes and comes back: its row says so within a link cycle or
// two, told by the link, not after the follower's longest wait; Ctrl-C ends the idle station
// at once.
TEST_F(CliStation, AnIdlePortThatGoesAndComesBackIsShownAtOnce)
{
    const std::string file = MakeFirmware("fw.kfu", 56, 300);
    const std::string link = PathOf("idle");
    TPtyPort line;
    std::filesystem::create_symlink(line.Path, link);
    auto station = Start({"--file", file, "--port", link});
    ASSERT_TRUE(station->WaitFor([&](const TEvents& e) { return Count(Of(e, link), "waiting") == 1; }))
        << Diagnostics(*station);

    std::filesystem::remove(link);
    ASSERT_TRUE(station->WaitFor([&](const TEvents& e) { return Count(Of(e, link), "port gone") == 1; }, 5s))
        << Diagnostics(*station);
    std::filesystem::create_symlink(line.Path, link);
    ASSERT_TRUE(station->WaitFor([&](const TEvents& e) { return Count(Of(e, link), "waiting") == 2; }, 5s))
        << Diagnostics(*station);
    // Ctrl-C wakes the idle station's thread, which otherwise waits up to 5 s between looks.
    const auto stopped = Clock::now();
    EXPECT_EQ(station->Stop(), 0) << Diagnostics(*station);
    EXPECT_LT(Clock::now() - stopped, 2s);
}

TEST_F(CliStation, TwoDevicesWithOneMacAreBothWrittenWithAWarning)
{
    const std::string file = MakeFirmware("fw.kfu", 56, 300);
    const std::string a = PathOf("a");
    const std::string b = PathOf("b");
    Plug(a, Device(56, 0x00C0FFEE));
    Plug(b, Device(56, 0x00C0FFEE));
    auto station = Start({"--file", file, "--port", a, "--port", b});
    ASSERT_TRUE(station->WaitFor([&](const TEvents& e) { return Count(e, "written") == 2; }))
        << Diagnostics(*station);
    EXPECT_EQ(station->Stop(), 0);
    std::size_t warned = 0;
    std::size_t messages = 0;
    for (const auto& e : station->Events()) {
        if (e["event"] == "written" && e["warning"].is_string()) {
            ++warned;
            EXPECT_TRUE(Contains(e["warning"], "такой же MAC 00C0FFEE у прибора на порту ")) << e.dump();
        }
        messages += e["event"] == "message" && Contains(e["message"], "такой же MAC 00C0FFEE");
    }
    EXPECT_EQ(warned, 1u);
    EXPECT_EQ(messages, 1u);
}

// --ports auto: simulators that register in their folder while the station runs are followed,
// written, and let go when they end.
TEST_F(CliStation, PortsAutoFollowsSimulatorsAsTheyComeAndGo)
{
    const std::string runtime = PathOf("runtime");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((runtime + "/kivsim").c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string file = MakeFirmware("fw.kfu", 56, 300);
    auto station = Start({"--file", file, "--ports", "auto"});
    std::this_thread::sleep_for(300ms);

    const std::string link = runtime + "/kivsim/kivsim-1";
    Plug(link, Device(56, 7));
    ASSERT_TRUE(station->WaitFor([&](const TEvents& e) { return Count(Of(e, link), "written") == 1; }))
        << Diagnostics(*station);
    ExpectHolds(link, file);
    Unplug(link);
    ASSERT_TRUE(station->WaitFor([&](const TEvents& e) { return Count(Of(e, link), "port gone") == 1; }))
        << Diagnostics(*station);
    EXPECT_EQ(station->Stop(SIGTERM), 0);
    EXPECT_EQ(Names(Of(station->Events(), link)).front(), "following");
    ::unsetenv("XDG_RUNTIME_DIR");
}

// What stops a station at its start is one JSON line in the --json stream too.
TEST_F(CliStation, AJournalThatStopsTheStartIsOneJsonLine)
{
    const std::string file = MakeFirmware("fw.kfu", 56, 300);
    const TRun run = RunProgram(KIV_CLI_PATH, {"station", "--json", "--file", file, "--port", PathOf("p"),
                                               "--journal", "sqlite:/dev/null"},
                                PathOf("err.txt"));
    EXPECT_EQ(run.Code, 1);
    const std::vector<std::string> lines = SplitLines(run.Out);
    ASSERT_EQ(lines.size(), 1u) << run.Out;
    const nlohmann::json error = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(error["event"], "error");
    EXPECT_TRUE(Contains(error["error"]["message"], "Журнал /dev/null: это не файл журнала")) << lines[0];
}

// `station --trace` and `--trace station` alike: trace lines on stderr, each naming its port;
// the event lines on stdout stay the events'.
TEST_F(CliStation, TraceLinesNameTheirPortAndGoToStderrWhicheverWayTheyAreAsked)
{
    const std::string file = MakeFirmware("fw.kfu", 56, 300);
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "--trace station" : "station --trace");
        const std::string link = PathOf(before ? "a" : "b");
        Plug(link, Device(56, before ? 0x00A1B2C3u : 0x00A1B2C4u));
        std::vector<std::string> args{"station", "--file", file, "--port", link, "--journal", Journal(), "--seconds", "4"};
        args.insert(before ? args.begin() : args.begin() + 1, "--trace");
        const TRun run = RunProgram(KIV_CLI_PATH, args, PathOf("err.txt"));
        EXPECT_EQ(run.Code, 0) << run.Err;
        ExpectHolds(link, file);
        std::size_t traced = 0;
        for (const std::string& line : SplitLines(run.Err))
            traced += line.rfind(link + ": ", 0) == 0;
        EXPECT_GT(traced, 0u) << run.Err;
        for (const std::string& line : SplitLines(run.Out))
            EXPECT_TRUE(Contains(line, link) || Contains(line, "Итог:")) << line;
    }
}

// On a terminal: one row per port repainted in place, the totals under the rows.
TEST_F(CliStation, OnATerminalEachPortHasARowAndTheTotalsFollow)
{
    const std::string file = MakeFirmware("fw.kfu", 56, 300);
    const std::string a = PathOf("a");
    Plug(a, Device(56, 0x000000A1));
    const std::string absent = PathOf("absent");

    // Standard output on the terminal, and standard error with it.
    const TTerminalRun run = RunOnTerminal(KIV_CLI_PATH,
                                           {"station", "--journal", "none", "--file", file, "--port", a, "--port",
                                            absent, "--seconds", "3.5"},
                                           120, 30, "", 30s);
    const std::string& screen = run.Screen;
    const int code = run.Code;
    ASSERT_EQ(code, 0) << screen;

    // Every repaint after the first goes back up over the header, two rows and the totals.
    EXPECT_TRUE(Contains(screen, "\x1b[4A")) << screen;
    const std::string last = screen.substr(screen.rfind("\x1b[4A"));
    std::vector<std::string> lines;
    for (std::string line : SplitLines(last)) {
        line.erase(0, line.rfind("\x1b[2K") == std::string::npos ? 0 : line.rfind("\x1b[2K") + 4);
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 4u) << last;
    EXPECT_EQ(lines[0].rfind("Порт ", 0), 0u) << last;
    // Long names keep their end.
    EXPECT_TRUE(Contains(lines[1], "/a ") && Contains(lines[1], "готово") &&
                Contains(lines[1], "Кив-9Р охранно-пожарный (56)") && Contains(lines[1], "000000A1"))
        << lines[1];
    EXPECT_TRUE(Contains(lines[2], "/absent ") && Contains(lines[2], "порт отключён")) << lines[2];
    EXPECT_EQ(lines[3].rfind("Записано: 1   ошибок: 0   пропущено: 0   приборов в час: ", 0), 0u)
        << lines[3];
    EXPECT_TRUE(Contains(screen, "Итог: записано 1, ошибок 0, пропущено 0")) << screen;
}

// The journal holds what each station did: a device written and verified with the same file
// is "уже прошит" at the next run and gets nothing; --force writes it anyway.
TEST_F(CliStation, ADeviceTheJournalShowsWrittenWithTheSameFileIsAlreadyFlashedUnlessForced)
{
    const std::string file = MakeFirmware("fw.kfu", 56, 300);  // 3 pages
    const std::string a = PathOf("a");
    Plug(a, Device(56, 0x000000A1));
    const auto once = [&](std::vector<std::string> Args, const std::string& Expected) {
        Args.insert(Args.end(), {"--file", file, "--port", a});
        auto station = Start(Args);
        const bool ended = station->WaitFor([&](const TEvents& e) { return Count(e, Expected) == 1; });
        EXPECT_TRUE(ended) << Diagnostics(*station);
        EXPECT_EQ(station->Stop(), 0);
        return station->Events();
    };
    once({}, "written");
    EXPECT_EQ(Sims.at(a)->Device.PagesWritten(), 3u);
    const TEvents second = once({}, "already written");
    EXPECT_EQ(Sims.at(a)->Device.PagesWritten(), 3u);
    EXPECT_EQ(Of(second, a).back()["state"], "уже прошит");
    EXPECT_EQ(Of(second, a).back()["why"], "журнал: прошит этим файлом; сравнение: совпадает");
    EXPECT_EQ(second.back()["skipped"], 1);
    EXPECT_EQ(Of(once({"--force"}, "written"), a).back()["why"], "--force");
    EXPECT_EQ(Sims.at(a)->Device.PagesWritten(), 6u);

    // Two rows, both verified writes of this file into this device; the skip wrote none.
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    for (const auto& row : rows) {
        EXPECT_EQ(row["result"], "ok");
        EXPECT_EQ(row["MAC"], "000000A1");
        EXPECT_EQ(row["pagesWritten"], 3);
        EXPECT_EQ(row["complete"], true);
        EXPECT_EQ(row["fileName"], "fw.kfu");
    }
}

// Two station processes on one journal file, each writing two devices at the same moments.
TEST_F(CliStation, TwoStationsShareOneJournalFile)
{
    const std::string file = MakeFirmware("fw.kfu", 56, 300);
    std::vector<std::string> ports;
    for (int i = 0; i < 4; ++i) {
        ports.push_back(PathOf("p" + std::to_string(i)));
        Plug(ports.back(), Device(56, 0x100u + static_cast<std::uint32_t>(i)));
    }
    auto first = Start({"--file", file, "--port", ports[0], "--port", ports[1], "--station", "Линия-1"});
    TStation second;
    second.OutPath = PathOf("second.out");
    second.Err = ::open(PathOf("second.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    second.Pid = SpawnProgram(KIV_CLI_PATH,
                              {"station", "--json", "--journal", Journal(), "--file", file, "--port", ports[2],
                               "--port", ports[3], "--station", "Линия-2"},
                              second.OutPath, second.Err);
    const auto twoWritten = [](const TEvents& e) { return Count(e, "written") == 2; };
    ASSERT_TRUE(first->WaitFor(twoWritten)) << Diagnostics(*first);
    ASSERT_TRUE(second.WaitFor(twoWritten)) << FileText(second.OutPath) << FileText(PathOf("second.err"));
    EXPECT_EQ(first->Stop(), 0);
    EXPECT_EQ(second.Stop(), 0);

    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 4u) << rows.dump();
    std::map<std::string, int> byStation;
    for (const auto& row : rows) {
        EXPECT_EQ(row["result"], "ok") << row.dump();
        ++byStation[row["station"]];
    }
    EXPECT_EQ(byStation, (std::map<std::string, int>{{"Линия-1", 2}, {"Линия-2", 2}}));
}

// kill -9 in the middle of a write: the next start shows the row as interrupted, and the
// device, not verified, is written again.
TEST_F(CliStation, KilledDuringAWriteTheNextStartMarksTheRowAndWritesTheDeviceAgain)
{
    const std::string file = MakeFirmware("fw.kfu", 56, 128 * 30);  // 30 pages, ~3 s
    const std::string a = PathOf("a");
    Plug(a, Device(56, 0x000000A1));
    {
        auto station = Start({"--file", file, "--port", a});
        const auto deadline = Clock::now() + 20s;
        while (Sims.at(a)->Device.PagesWritten() < 3 && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_GE(Sims.at(a)->Device.PagesWritten(), 3u) << Diagnostics(*station);
        EXPECT_EQ(station->Stop(SIGKILL), -1);
    }
    auto station = Start({"--file", file, "--port", a});
    ASSERT_TRUE(station->WaitFor([&](const TEvents& e) { return Count(e, "written") == 1; }, 40s))
        << Diagnostics(*station);
    EXPECT_EQ(station->Stop(), 0);
    ExpectHolds(a, file);

    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    EXPECT_EQ(rows[0]["result"], "прервана");
    // Pages went out before the kill: the row says so, and that the device is half-written.
    EXPECT_GE(rows[0]["pagesWritten"], 1) << rows[0].dump();
    EXPECT_LE(rows[0]["pagesWritten"], 30) << rows[0].dump();
    EXPECT_EQ(rows[0]["complete"], false) << rows[0].dump();
    EXPECT_EQ(rows[1]["result"], "ok");
}

// A MAC names a device only as long as no other device has it: a blank device with the MAC of
// one written before is compared, found different and written; MACs of devices whose MAC was
// never set are not asked of the journal at all.
TEST_F(CliStation, ABlankDeviceWithTheMacOfAWrittenOneIsWrittenAndUnsetMacsAreNeverSkipped)
{
    const std::string file = MakeFirmware("fw.kfu", 56, 300);  // 3 pages
    const std::string a = PathOf("a");
    const struct {
        std::uint32_t MAC;
        const char* Why;
        std::vector<std::string> Events;  // of the second device
    } cases[] = {
        {0x00A1B2C3, "журнал: прошит этим файлом, но сравнение нашло различия",
         {"identifying", "verifying", "writing", "verifying", "written"}},
        {0x00000000, "MAC 00000000 не отличает прибор", {"identifying", "writing", "verifying", "written"}},
        {0xFFFFFFFF, "MAC FFFFFFFF не отличает прибор", {"identifying", "writing", "verifying", "written"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        Plug(a, Device(56, c.MAC));
        auto station = Start({"--file", file, "--port", a});
        ASSERT_TRUE(station->WaitFor([&](const TEvents& e) { return Count(e, "written") == 1; }))
            << Diagnostics(*station);
        Unplug(a);
        ASSERT_TRUE(station->WaitFor([&](const TEvents& e) { return Count(e, "port gone") == 1; }))
            << Diagnostics(*station);
        Plug(a, Device(56, c.MAC));  // fresh from the factory: blank
        ASSERT_TRUE(station->WaitFor([&](const TEvents& e) { return Count(e, "written") == 2; }))
            << Diagnostics(*station);
        EXPECT_EQ(station->Stop(), 0) << Diagnostics(*station);
        EXPECT_EQ(Sims.at(a)->Device.PagesWritten(), 3u);
        ExpectHolds(a, file);

        const TEvents events = Of(station->Events(), a);
        const auto second = std::find_if(events.begin(), events.end(),
                                         [](const auto& e) { return e["event"] == "port gone"; });
        ASSERT_NE(second, events.end());
        std::vector<std::string> names = Names(TEvents(second + 2, events.end()));  // after "waiting"
        EXPECT_EQ(names, c.Events);
        EXPECT_EQ(events.back()["why"], c.Why);
        EXPECT_EQ(station->Events().back()["skipped"], 0);
        Unplug(a);
    }
}

// The journal's file locked by another program when a verified result comes: the result
// waits, the station says so, and writes it once the lock ends.
TEST_F(CliStation, AVerifiedResultTheLockedJournalRefusesIsWrittenOnceTheLockEnds)
{
    const std::string file = MakeFirmware("fw.kfu", 56, 128 * 30);  // 30 pages, ~3 s
    const std::string a = PathOf("a");
    Plug(a, Device(56, 0x000000A1));
    auto station = Start({"--file", file, "--port", a});
    const auto deadline = Clock::now() + 20s;
    while (Sims.at(a)->Device.PagesWritten() < 1 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    journal::TConnection other(PathOf("journal.sqlite"), 1000ms);
    std::optional<journal::TTransaction> lock(std::in_place, other);
    const auto told = [](const std::string& Part) {
        return [Part](const TEvents& E) {
            return std::any_of(E.begin(), E.end(), [&](const auto& e) {
                return e["event"] == "message" && Contains(e["message"], Part);
            });
        };
    };
    ASSERT_TRUE(station->WaitFor(told("Журнал: результатов ждут записи: 1"), 40s)) << Diagnostics(*station);
    EXPECT_EQ(Count(station->Events(), "written"), 1u);
    lock.reset();
    ASSERT_TRUE(station->WaitFor(told("Журнал: ждавшие результаты записаны"), 40s)) << Diagnostics(*station);
    EXPECT_EQ(station->Stop(), 0) << Diagnostics(*station);
    EXPECT_TRUE(told("результат пока не записан")(station->Events())) << Diagnostics(*station);

    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["result"], "ok");
    EXPECT_EQ(rows[0]["complete"], true);
    EXPECT_EQ(rows[0]["pagesWritten"], 30);
}

// The lock outlasts the station: it waits --journal-wait, leaves the result in the spool file,
// and the next start writes it in, so the device counts as written, not interrupted.
TEST_F(CliStation, AResultTheJournalStillRefusesAtTheEndIsSpooledAndTheNextStartWritesItIn)
{
    const std::string file = MakeFirmware("fw.kfu", 56, 300);
    const std::string a = PathOf("a");
    Plug(a, Device(56, 0x000000A1));
    const std::string spool = PathOf("journal.sqlite.spool");
    {
        auto station = Start({"--file", file, "--port", a, "--journal-wait", "1"});
        ASSERT_TRUE(station->WaitFor([&](const TEvents& e) { return Count(e, "verifying") == 1; }))
            << Diagnostics(*station);
        journal::TConnection other(PathOf("journal.sqlite"), 1000ms);
        journal::TTransaction lock(other);
        ASSERT_TRUE(station->WaitFor([&](const TEvents& e) { return Count(e, "written") == 1; }, 40s))
            << Diagnostics(*station);
        EXPECT_EQ(station->Stop(), 0) << Diagnostics(*station);
        const std::string out = FileText(station->OutPath);
        EXPECT_TRUE(Contains(out, "программа ждёт до 1 с, пока журнал их примет")) << out;
        EXPECT_TRUE(Contains(out, "они сохранены в " + spool + " и будут записаны при следующем запуске")) << out;
        EXPECT_TRUE(std::filesystem::exists(spool));
    }
    auto station = Start({"--file", file, "--port", a});
    ASSERT_TRUE(station->WaitFor([&](const TEvents& e) { return Count(e, "already written") == 1; }))
        << Diagnostics(*station);
    EXPECT_EQ(station->Stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(spool));
    EXPECT_EQ(Sims.at(a)->Device.PagesWritten(), 3u);
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["result"], "ok");
    EXPECT_EQ(rows[0]["complete"], true);
}

// A journal the station may not write stops it before any port is followed, as write stops.
TEST_F(CliStation, AJournalTheStationMayNotWriteStopsItBeforeAnyPort)
{
    const std::string file = MakeFirmware("fw.kfu", 56, 300);
    const std::string a = PathOf("a");
    Plug(a, Device(56, 0x000000A1));
    const std::string journal = PathOf("journal.sqlite");
    { journal::TConnection create(journal, 1000ms); }
    std::filesystem::permissions(journal, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                              std::filesystem::perms::others_read);
    // Root writes any file: the station runs as nobody then.
    std::string program = KIV_CLI_PATH;
    std::vector<std::string> args;
    if (::geteuid() == 0) {
        std::filesystem::permissions(Dir, std::filesystem::perms::all);
        program = "setpriv";
        args = {"--reuid=65534", "--regid=65534", "--clear-groups", KIV_CLI_PATH};
    }
    for (const char* command : {"station", "write"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> all = args;
        all.insert(all.end(), {command, "--journal", "sqlite:" + journal, "--file", file, "--port", a});
        const TRun run = RunProgram(program, all, PathOf("err"));
        EXPECT_EQ(run.Code, 1) << run.Out << run.Err;
        EXPECT_TRUE(Contains(run.Err, "Запись не начата. Журнал " + journal + ": нет прав на запись")) << run.Err;
        EXPECT_FALSE(Contains(run.Out, "following")) << run.Out;
    }
    EXPECT_EQ(Sims.at(a)->Device.PagesWritten(), 0u);
}

// --port auto in the device commands: one device found is used and named, none and several
// are refused with the ports tried.
TEST_F(CliStation, PortAutoUsesTheOneAnsweringPortAndRefusesNoneOrSeveral)
{
    const std::string runtime = PathOf("runtime");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((runtime + "/kivsim").c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string file = MakeFirmware("fw.kfu", 56, 300);
    const auto run = [&](const std::vector<std::string>& Args) {
        return RunProgram(KIV_CLI_PATH, Args, PathOf("stderr.txt"));
    };

    TSimOptions silent = Device(56, 1);
    silent.SilentAfter = 0;
    const std::string mute = runtime + "/kivsim/kivsim-1";
    Plug(mute, silent);
    TRun none = run({"probe", "--port", "auto"});
    EXPECT_EQ(none.Code, 5) << none.Err;
    EXPECT_EQ(none.Err, "прибор не найден ни на одном порту; опрошены порты: " + mute + ": нет ответа\n");

    const std::string device = runtime + "/kivsim/kivsim-2";
    Plug(device, Device(56, 0x000000D2));
    TRun one = run({"write", "--port", "auto", "--file", file, "--journal", "none"});
    EXPECT_EQ(one.Code, 0) << one.Err;
    EXPECT_TRUE(Contains(one.Err, "Прибор найден на порту " + device +
                                      ": Кив-9Р охранно-пожарный (56), версия 20, MAC 000000D2\n"))
        << one.Err;
    ExpectHolds(device, file);
    // Nothing but the link check and the identification reached the silent one: no page.
    EXPECT_EQ(Sims.at(mute)->Device.PagesWritten(), 0u);

    Plug(runtime + "/kivsim/kivsim-3", Device(62, 0x000000D3));
    TRun several = run({"check", "--port", "auto", "--file", file});
    EXPECT_EQ(several.Code, 64) << several.Err;
    EXPECT_TRUE(Contains(several.Err, "прибор отвечает на нескольких портах, укажите нужный в --port: " +
                                          device + ": Кив-9Р охранно-пожарный (56), версия 20, MAC 000000D2; " +
                                          runtime + "/kivsim/kivsim-3: "))
        << several.Err;
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
