// kivupdater-cli watch against simulated devices: one line per link event as it comes, the
// JSON form, its endings (N seconds, Ctrl-C, a port that cannot be opened) and a device that
// goes away and comes back on the same name.
#include "SimDeviceUnit.h"
#include "SimTestKit.h"
#include "TestKit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace kiv;
using namespace kiv::sim;
using namespace kiv::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TSimOptions Kiv62()
{
    TSimOptions o;
    o.DeviceType = 62;
    o.Version = 20;
    o.Name = "Kiv-9";
    o.MAC = 0x00A1B2C3;
    o.ParAppBoot = 7;
    return o;
}

std::vector<nlohmann::json> JsonLines(const std::string& Text)
{
    std::vector<nlohmann::json> events;
    for (const std::string& line : SplitLines(Text))
        events.push_back(nlohmann::json::parse(line));
    return events;
}

std::vector<std::string> EventNames(const std::vector<nlohmann::json>& Events)
{
    std::vector<std::string> names;
    for (const auto& e : Events)
        names.push_back(e["event"]);
    return names;
}

class CliWatch : public TTempDirTest {
protected:
    TRun Run(const std::vector<std::string>& Args)
    {
        std::vector<std::string> args = Args;
        args.insert(args.begin(), "watch");
        return RunProgram(KIV_CLI_PATH, args, PathOf("stderr.txt"));
    }

    // watch running in the background, its standard output in a file read as it grows.
    struct TWatcher {
        pid_t Pid = -1;
        std::string OutPath;
        int Err = -1;
        ~TWatcher()
        {
            if (Pid > 0) {
                ::kill(Pid, SIGKILL);
                WaitForExit(Pid, Clock::now() + 5s);
            }
            if (Err >= 0)
                ::close(Err);
        }
        std::vector<nlohmann::json> Events() const
        {
            // Only whole lines: the last one may still be on its way.
            std::string text = FileText(OutPath);
            text.erase(text.find_last_of('\n') + 1);
            return JsonLines(text);
        }
        // Waits until the events printed so far satisfy Done.
        bool WaitFor(const std::function<bool(const std::vector<nlohmann::json>&)>& Done,
                     std::chrono::milliseconds Timeout = 15s) const
        {
            const auto deadline = Clock::now() + Timeout;
            while (Clock::now() < deadline) {
                if (Done(Events()))
                    return true;
                std::this_thread::sleep_for(20ms);
            }
            return Done(Events());
        }
        int Interrupt()
        {
            ::kill(Pid, SIGINT);
            const int code = WaitForExit(Pid, Clock::now() + 10s);
            Pid = -1;
            return code;
        }
    };

    std::unique_ptr<TWatcher> Spawn(const std::string& Port)
    {
        auto w = std::make_unique<TWatcher>();
        w->OutPath = PathOf("watch.out");
        w->Err = ::open(PathOf("watch.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        w->Pid = SpawnProgram(KIV_CLI_PATH, {"watch", "--port", Port, "--json"}, w->OutPath, w->Err);
        EXPECT_GT(w->Pid, 0);
        return w;
    }
};

std::size_t Count(const std::vector<nlohmann::json>& Events, const std::string& Name)
{
    std::size_t n = 0;
    for (const auto& e : Events)
        n += e["event"] == Name;
    return n;
}

TEST_F(CliWatch, ConnectedDeviceIsOneJsonLineAtOnceAndCtrlCEndsWith130)
{
    TSim sim(Kiv62());
    auto watch = Spawn(sim.Port());
    // Standard output is a file here: only a flush after each line lets the event be seen
    // while the program still runs.
    ASSERT_TRUE(watch->WaitFor([](const auto& e) { return Count(e, "connected") == 1; }))
        << FileText(watch->OutPath);
    EXPECT_EQ(watch->Interrupt(), 130);
    const auto events = watch->Events();
    // The device stays: nothing else happened.
    ASSERT_EQ(EventNames(events), std::vector<std::string>{"connected"});
    const auto& up = events[0];
    EXPECT_TRUE(up["time"].is_number());
    EXPECT_GT(up["time"].get<double>(), 0.0);
    EXPECT_EQ(up["AppDeviceID"], 62);
    EXPECT_EQ(up["AppVersion"], 20);
    EXPECT_EQ(up["deviceMessage"], "");
    EXPECT_EQ(up["bootAddress"], 0xE000);
    EXPECT_EQ(up["MAC"], "00A1B2C3");
    EXPECT_EQ(up["header"]["name"], "Kiv-9");
    EXPECT_EQ(up["header"]["deviceID"], 62);
    EXPECT_EQ(up["header"]["ParAppBoot"], 7);
    EXPECT_EQ(up["header"]["AppDeviceID"], 62);
}

// One link-up, one line: the refusal rides on it, not on a line of its own.
TEST_F(CliWatch, RefusedDeviceIsOneLineWithItsMessageAndNoBootHeader)
{
    TSimOptions o = Kiv62();
    o.DeviceType = 56;
    o.Version = 13;
    TSim sim(o);
    auto watch = Spawn(sim.Port());
    ASSERT_TRUE(watch->WaitFor([](const auto& e) { return Count(e, "connected") == 1; }))
        << FileText(watch->OutPath);
    EXPECT_EQ(watch->Interrupt(), 130);
    const auto events = watch->Events();
    EXPECT_EQ(EventNames(events), std::vector<std::string>{"connected"}) << FileText(watch->OutPath);
    for (const auto& e : events) {
        SCOPED_TRACE(e.dump());
        EXPECT_EQ(e["AppDeviceID"], 56);
        EXPECT_EQ(e["AppVersion"], 13);
        EXPECT_EQ(e["deviceMessage"], "Версия прибора 13 не поддерживает обновление прошивки!");
        EXPECT_TRUE(e["MAC"].is_null());
        EXPECT_TRUE(e["header"].is_null());
        EXPECT_TRUE(e["bootAddress"].is_null());
    }
}

// --seconds ends the watch with 0; the first cycle, about a second in, reports the link.
TEST_F(CliWatch, HumanLinesSayWhatTheDeviceIsOrThatThereIsNoLink)
{
    TSimOptions silent = Kiv62();
    silent.SilentAfter = 0;  // answers nothing: the first cycle finds the link down
    for (const auto& [options, expected] :
         {std::pair{Kiv62(), std::string("Есть связь: прибор ")},
          std::pair{silent, std::string("Нет связи")}}) {
        TSim sim(options);
        const TRun run = Run({"--port", sim.Port(), "--seconds", "4"});
        EXPECT_EQ(run.Code, 0) << run.Err;
        const auto lines = SplitLines(run.Out);
        ASSERT_EQ(lines.size(), 1u) << run.Out;
        EXPECT_NE(lines[0].find(" с  " + expected), std::string::npos) << lines[0];
        if (options.SilentAfter)
            continue;
        EXPECT_NE(lines[0].find("62"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(", версия 20, MAC 00A1B2C3, Boot адрес 0xE000"),
                  std::string::npos)
            << lines[0];
    }
}

TEST_F(CliWatch, PortThatCannotBeOpenedEndsWithFiveAndSaysWhy)
{
    const std::string missing = PathOf("no-such-port");
    const TRun run = Run({"--port", missing, "--json"});
    EXPECT_EQ(run.Code, 5);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "Невозможно открыть порт " + missing + ": порт не найден\n");
}

// The adapter is pulled and plugged back: the name (a link, as udev's by-id names are) now
// leads to another pseudo-terminal. The link comes back by itself.
TEST_F(CliWatch, DeviceThatGoesAwayAndComesBackOnTheSameNameIsFollowed)
{
    const std::string link = PathOf("ttyKiv");
    auto sim = std::make_unique<TSim>(Kiv62());
    std::filesystem::create_symlink(sim->Port(), link);
    auto watch = Spawn(link);
    ASSERT_TRUE(watch->WaitFor([](const auto& e) { return Count(e, "connected") == 1; }))
        << FileText(watch->OutPath);

    sim.reset();
    std::filesystem::remove(link);
    ASSERT_TRUE(watch->WaitFor([](const auto& e) { return Count(e, "disconnected") == 1; }))
        << FileText(watch->OutPath);

    TSimOptions second = Kiv62();
    second.MAC = 0x0000BEEF;
    sim = std::make_unique<TSim>(second);
    std::filesystem::create_symlink(sim->Port(), link);
    EXPECT_TRUE(watch->WaitFor([](const auto& e) { return Count(e, "connected") == 2; }))
        << FileText(watch->OutPath) << FileText(PathOf("watch.err"));
    const auto events = watch->Events();
    EXPECT_EQ(EventNames(events),
              (std::vector<std::string>{"connected", "disconnected", "connected"}));
    if (events.size() == 3) {
        EXPECT_EQ(events[2]["MAC"], "0000BEEF");
    }
    EXPECT_EQ(watch->Interrupt(), 130);
}

}  // namespace
