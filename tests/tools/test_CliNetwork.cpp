// kivupdater-cli through a network serial port: Debian's ser2net, started here on 127.0.0.1,
// serves a simulated device's pseudo-terminal by RFC 2217 (or raw TCP), as a serial device
// server on a site does. Probe, write (checked byte for byte, with erased pages full of 0xFF),
// compare, read, watch and the station go through it; so do a server killed during a write,
// a closed port, malformed addresses and a link with a 40 ms round trip.
#include "ImageConverterUnit.h"
#include "KivUpdaterUnit.h"
#include "ReadinessUnit.h"
#include "Ser2Net.h"
#include "SimDeviceUnit.h"
#include "SimTestKit.h"
#include "TestKit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kiv;
using namespace kiv::sim;
using namespace kiv::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using TEvents = std::vector<nlohmann::json>;

constexpr std::int32_t DeviceType = 56;
constexpr std::uint8_t Processor = 2;  // with type 56: 128-byte pages

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

std::size_t Count(const TEvents& Events, const std::string& Name)
{
    std::size_t n = 0;
    for (const auto& e : Events)
        n += e.contains("event") && e["event"] == Name;
    return n;
}

TSimOptions Device()
{
    TSimOptions o;
    o.DeviceType = DeviceType;
    o.Processor = Processor;
    o.ParAppBoot = 1;
    return o;
}

// A program left running in the background, its JSON lines read as they come.
struct TBackground {
    pid_t Pid = -1;
    std::string OutPath;
    std::string ErrPath;
    int Err = -1;
    ~TBackground()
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
        text.erase(text.find_last_of('\n') + 1);
        TEvents events;
        for (const std::string& line : SplitLines(text))
            events.push_back(nlohmann::json::parse(line, nullptr, false));
        return events;
    }
    bool WaitFor(const std::function<bool(const TEvents&)>& Done, std::chrono::milliseconds Timeout = 20s) const
    {
        const auto deadline = Clock::now() + Timeout;
        while (Clock::now() < deadline) {
            if (Done(Events()))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return Done(Events());
    }
    int Wait(std::chrono::seconds Limit)
    {
        const int code = WaitForExit(Pid, Clock::now() + Limit);
        Pid = -1;
        return code;
    }
    int Stop()
    {
        ::kill(Pid, SIGINT);
        return Wait(15s);
    }
    std::string Text() const { return FileText(OutPath) + FileText(ErrPath); }
};

class CliNetwork : public TTempDirTest {
protected:
    TRun Run(const std::vector<std::string>& Args) { return RunProgram(KIV_CLI_PATH, Args, PathOf("stderr.txt")); }

    std::unique_ptr<TBackground> Spawn(const std::vector<std::string>& Args, const std::string& Name)
    {
        auto b = std::make_unique<TBackground>();
        b->OutPath = PathOf(Name + ".out");
        b->ErrPath = PathOf(Name + ".err");
        b->Err = ::open(b->ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        b->Pid = SpawnProgram(KIV_CLI_PATH, Args, b->OutPath, b->Err);
        EXPECT_GT(b->Pid, 0);
        return b;
    }

    // A file whose pages are mostly erased flash (0xFF, which telnet must double), with a
    // pattern in every third page. Keeps in Written what a write sends.
    std::string MakeFirmware(std::int32_t Bytes)
    {
        auto image = std::make_unique<TImage>();
        for (std::size_t i = 0; i < image->size(); ++i)
            (*image)[i] = (i / 128) % 3 == 1 ? static_cast<std::uint8_t>(i * 13 + (i >> 8)) : 0xFF;
        pugi::xml_document document;
        TImageConverter converter(document);
        converter.SetImage(*image, DeviceType, 20, 0, Bytes);
        const std::string path = PathOf("fw.kfu");
        converter.SaveToFile(path, {{"processor", std::to_string(Processor)},
                                    {"deviceID", std::to_string(DeviceType)},
                                    {"bootID", "1"}, {"bootVer", "1"}, {"verSecF", "1"},
                                    {"name", "Kiv-9"}, {"revision", "1"},
                                    {"modification", "0"}, {"keyID", "0"},
                                    {"ParAppBoot", "1"}});
        pugi::xml_document loadedDocument;
        TKivUpdater updater(loadedDocument);
        updater.LoadFromFile(path);
        const auto length = static_cast<std::size_t>(updater.GetCountPages()) *
                            static_cast<std::size_t>(updater.GetPageSize());
        Written.assign(updater.GetImage().begin(), updater.GetImage().begin() + length);
        Pages = static_cast<std::uint32_t>(updater.GetCountPages());
        return path;
    }

    void ExpectHolds(const TSim& Sim)
    {
        EXPECT_EQ(Sim.Device.PagesWritten(), Pages);
        EXPECT_EQ(Sim.Device.Memory(0, static_cast<std::uint32_t>(Written.size())), Written);
    }

    std::vector<std::uint8_t> Written;
    std::uint32_t Pages = 0;
};

TEST_F(CliNetwork, ProbeWriteCompareAndReadGoThroughRfc2217)
{
    const std::string file = MakeFirmware(700);
    ASSERT_GE(std::count(Written.begin(), Written.end(), 0xFF), 300);
    TSimOptions options = Device();
    options.BootArea = 0x3800;  // the smallest flash: the read covers 14 KiB
    TSim sim(options);
    TSer2Net server(sim.Port(), Utf8Of(Dir));

    const TRun probe = Run({"probe", "--port", server.Url(), "--json", "--trace"});
    ASSERT_EQ(probe.Code, 0) << probe.Out << probe.Err;
    const auto json = nlohmann::json::parse(probe.Out, nullptr, false);
    EXPECT_EQ(json["link"], "up") << probe.Out;
    EXPECT_EQ(json["AppDeviceID"], DeviceType);
    // The server agreed to carry the line: nothing was traced as missing.
    EXPECT_FALSE(Contains(probe.Err, "не ответил на COM-PORT-OPTION")) << probe.Err;

    const TRun write = Run({"write", "--port", server.Url(), "--file", file});
    ASSERT_EQ(write.Code, 0) << write.Out << write.Err;
    EXPECT_EQ(SplitLines(write.Out), (std::vector<std::string>{"Запись прошивки успешно завершена!",
                                                              "Прошивки в файле и в приборе совпадают!"}));
    ExpectHolds(sim);

    // One byte changed in the device is found again through the server.
    sim.Device.SetMemory(130, {static_cast<std::uint8_t>(~Written[130])});
    const TRun compare = Run({"compare", "--port", server.Url(), "--file", file});
    EXPECT_EQ(compare.Code, 4) << compare.Out << compare.Err;
    EXPECT_EQ(SplitLines(compare.Out).size(), 2u) << compare.Out;  // title and the one byte

    const std::string image = PathOf("read.kfu");
    const TRun read = Run({"read", "--port", server.Url(), "--out", image});
    ASSERT_EQ(read.Code, 0) << read.Out << read.Err;
    pugi::xml_document document;
    TKivUpdater updater(document);
    updater.LoadFromFile(image);
    const auto length = static_cast<std::uint32_t>(updater.GetCountBytes());
    ASSERT_GT(length, 700u);
    EXPECT_EQ(std::vector<std::uint8_t>(updater.GetImage().begin(), updater.GetImage().begin() + length),
              sim.Device.Memory(0, length));
}

TEST_F(CliNetwork, RawSocketCarriesTheBytesToAServerSetUpForTheLine)
{
    const std::string file = MakeFirmware(400);
    TSim sim(Device());
    TSer2Net server(sim.Port(), Utf8Of(Dir), /*Raw=*/true);
    const TRun write = Run({"write", "--port", server.Url("socket"), "--file", file, "--trace"});
    ASSERT_EQ(write.Code, 0) << write.Out << write.Err;
    ExpectHolds(sim);
    EXPECT_TRUE(Contains(write.Err, "параметры линии не передаются")) << write.Err;
}

// Every way the connection can fail is a port error (exit 5) that names the address and says
// what happened, in the output and in the journal's row, and none outlasts the connection's
// time-out by much.
TEST_F(CliNetwork, AFailedConnectionIsAPortErrorNamingTheAddressInOutputAndJournal)
{
    const std::string file = MakeFirmware(300);
    const TFullListener silent;
    const std::string mute = "127.0.0.1:" + std::to_string(silent.Port());
    // Asked for after the listener's connections took their ports.
    const std::string closed = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    struct TCase {
        std::string Url;
        std::string Says;
        std::chrono::seconds Within;
    };
    const TCase cases[] = {
        {"rfc2217://" + closed, "сетевой порт " + closed + ": соединение отклонено", 5s},
        {"socket://" + closed, "сетевой порт " + closed + ": соединение отклонено", 5s},
        // A name under .invalid never exists.
        {"rfc2217://kiv-panel.invalid:2001",
         "сетевой порт kiv-panel.invalid:2001: узел kiv-panel.invalid не найден", 15s},
        {"rfc2217://" + mute, "сетевой порт " + mute + ": нет ответа за 5 с", 15s},
    };
    const std::string journal = "sqlite:" + PathOf("journal.sqlite");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        const TRun run = Run({"write", "--port", c.Url, "--file", file, "--journal", journal});
        EXPECT_EQ(run.Code, 5) << run.Out << run.Err;
        EXPECT_TRUE(Contains(run.Err, "Невозможно открыть порт " + c.Url + ": " + c.Says)) << run.Err;
        EXPECT_LT(run.Took, c.Within);
    }
    const TRun rows = Run({"journal", "--json", "--journal", journal});
    ASSERT_EQ(rows.Code, 0) << rows.Err;
    const auto json = nlohmann::json::parse(rows.Out, nullptr, false);
    ASSERT_EQ(json.size(), std::size(cases)) << rows.Out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        const auto row = std::find_if(json.begin(), json.end(), [&](const auto& r) { return r["port"] == c.Url; });
        ASSERT_NE(row, json.end()) << rows.Out;
        EXPECT_EQ((*row)["result"], "port error") << row->dump();
        EXPECT_TRUE(Contains((*row)["message"], c.Says)) << row->dump();
    }
}

TEST_F(CliNetwork, MalformedAddressesAreUsageErrorsWithTheReason)
{
    const std::string file = MakeFirmware(100);
    struct TCase {
        std::vector<std::string> Args;
        const char* Reason;
    };
    const TCase cases[] = {
        {{"probe", "--port", "rfc2217://127.0.0.1"}, "не указан порт TCP"},
        {{"check", "--file", file, "--port", "rfc2217://127.0.0.1:70000"}, "вне пределов 1–65535"},
        {{"write", "--file", file, "--port", "socket://:2001"}, "не указан узел"},
        {{"compare", "--file", file, "--port", "telnet://127.0.0.1:23"}, "неизвестная схема telnet://"},
        {{"read", "--out", PathOf("o.kfu"), "--port", "rfc2217://::1:2001"}, "квадратных скобках"},
        {{"watch", "--port", "rfc2217://127.0.0.1:0"}, "вне пределов 1–65535"},
        {{"station", "--file", file, "--port", "rfc2217://127.0.0.1:"}, "не указан порт TCP"},
        // Two spellings of one address would be two links fighting over one server port.
        {{"write", "--file", file, "--port", "rfc2217://LocalHost:2001", "--port", "RFC2217://localhost:2001/"},
         "указан дважды"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args[0]);
        const TRun run = Run(c.Args);
        EXPECT_EQ(run.Code, 64) << run.Err;
        EXPECT_TRUE(Contains(run.Err, c.Reason)) << run.Err;
    }
}

// The server dies during a write: the program ends within seconds, names the address and says
// the device holds a half-written firmware.
TEST_F(CliNetwork, AServerKilledMidWriteLeavesAHalfWrittenDeviceAndAnHonestMessage)
{
    const std::string file = MakeFirmware(1000);
    TSim sim(Device());
    sim.Device.HoldOutputAfterPages(3);
    auto server = std::make_unique<TSer2Net>(sim.Port(), Utf8Of(Dir));
    const std::string url = server->Url();
    auto write = Spawn({"write", "--port", url, "--file", file}, "write");
    const auto deadline = Clock::now() + 20s;
    while (sim.Device.PagesWritten() < 3 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(sim.Device.PagesWritten(), 3u) << write->Text();
    server->Kill();
    const auto killed = Clock::now();
    const int code = write->Wait(30s);
    EXPECT_LT(Clock::now() - killed, 10s);
    EXPECT_EQ(code, 5) << write->Text();
    const std::string err = FileText(write->ErrPath);
    EXPECT_TRUE(Contains(err, HalfWrittenText)) << err;
    EXPECT_TRUE(Contains(err, "сетевой порт 127.0.0.1:" + std::to_string(server->Port()))) << err;
}

// watch keeps the link: a second program is refused meanwhile; the server gone is the device
// gone, and the link comes back by itself once a server listens on the address again.
TEST_F(CliNetwork, WatchSeesTheServerGoAndComeBack)
{
    TSim sim(Device());
    auto server = std::make_unique<TSer2Net>(sim.Port(), Utf8Of(Dir));
    const std::uint16_t port = server->Port();
    auto watch = Spawn({"watch", "--port", server->Url(), "--json"}, "watch");
    ASSERT_TRUE(watch->WaitFor([](const TEvents& e) { return Count(e, "connected") == 1; })) << watch->Text();
    // The server takes one client: a second program is told so, as a held local port is.
    const TRun second = Run({"probe", "--port", server->Url()});
    EXPECT_EQ(second.Code, 5) << second.Err;
    // It says so in a line and closes: the line may be lost to the reset that follows.
    EXPECT_TRUE(Contains(second.Err, "сетевой порт 127.0.0.1:" + std::to_string(port) + ": сервер закрыл соединение") ||
                Contains(second.Err, "сетевой порт 127.0.0.1:" + std::to_string(port) + ": соединение разорвано"))
        << second.Err;
    server->Kill();
    ASSERT_TRUE(watch->WaitFor([](const TEvents& e) { return Count(e, "disconnected") == 1; }, 10s))
        << watch->Text();
    server = std::make_unique<TSer2Net>(sim.Port(), Utf8Of(Dir), false, port);
    EXPECT_TRUE(watch->WaitFor([](const TEvents& e) { return Count(e, "connected") == 2; }, 20s)) << watch->Text();
    EXPECT_EQ(watch->Stop(), 130) << watch->Text();
}

TEST_F(CliNetwork, TheStationWritesTheDeviceBehindANetworkPort)
{
    const std::string file = MakeFirmware(500);
    TSim sim(Device());
    TSer2Net server(sim.Port(), Utf8Of(Dir));
    auto station = Spawn({"station", "--json", "--journal", "sqlite:" + PathOf("j.sqlite"), "--file", file,
                          "--port", server.Url()},
                         "station");
    ASSERT_TRUE(station->WaitFor([](const TEvents& e) { return Count(e, "written") == 1; }, 30s))
        << station->Text();
    EXPECT_EQ(station->Stop(), 0) << station->Text();
    ExpectHolds(sim);
}

// 20 ms each way between the program and the server: pings, echoes and acknowledgements all
// come a round trip late, and the write and its verification still succeed.
TEST_F(CliNetwork, WriteAndVerifySucceedAcrossA40msRoundTrip)
{
    const std::string file = MakeFirmware(700);
    TSim sim(Device());
    TSer2Net server(sim.Port(), Utf8Of(Dir));
    TDelayProxy proxy(server.Port(), 40ms);
    const TRun write = Run({"write", "--port", proxy.Url(), "--file", file});
    ASSERT_EQ(write.Code, 0) << write.Out << write.Err;
    ExpectHolds(sim);
}

}  // namespace
