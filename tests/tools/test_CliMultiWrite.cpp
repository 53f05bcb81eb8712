// kivupdater-cli write with several ports: the program against several simulated devices on
// pseudo-terminals at once.
#include "ImageConverterUnit.h"
#include "KivUpdaterUnit.h"
#include "ReadinessUnit.h"
#include "SimDeviceUnit.h"
#include "SimTestKit.h"
#include "TestKit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace kiv;
using namespace kiv::sim;
using namespace kiv::test;
using namespace std::chrono_literals;

// Runs the write command with several ports against simulators living in the test process, and
// compares the program's account (exit code, table or JSON, progress) with what the devices really
// hold. A test first makes the firmware, which also records the expected bytes and page count,
// then starts the simulators, whose order becomes the order of the ports. Runs that finish by
// themselves are examined afterwards; the cancellation test runs the program in the background and
// signals it once both devices are being written.
constexpr std::int32_t DeviceType = 56;
constexpr std::uint8_t Processor = 2;  // with type 56: 128-byte pages
// Expected in the table and in JSON. The firmware file names itself Kiv-9, so this text can't come
// from its name attribute.
constexpr const char* DeviceName = "Кив-9Р охранно-пожарный (56)";

// Compares bytes, so the Russian texts match as they are encoded in the source; an empty Part is
// found in any text.
bool Contains(const std::string& Text, const std::string& Part)
{
    return Text.find(Part) != std::string::npos;
}

// The table row of Port, empty when there is none.
std::string RowOf(const std::string& Out, const std::string& Port)
{
    // The space after the port keeps /dev/pts/1 from matching the row of /dev/pts/12, and rfind
    // from position 0 accepts a match at the start of the line alone.
    for (const std::string& line : SplitLines(Out))
        if (line.rfind(Port + " ", 0) == 0)
            return line;
    // An empty row fails the Contains checks that follow, so a missing row needs no check of its
    // own.
    return {};
}

// These values must agree with the processor, deviceID and ParAppBoot attributes that MakeFirmware
// writes.
TSimOptions Options()
{
    TSimOptions o;
    o.DeviceType = DeviceType;
    o.Processor = Processor;
    o.ParAppBoot = 1;
    return o;
}

// Holds the simulators and the expected image together, so that a test can check any device
// against the file it was given.
class CliMultiWrite : public TTempDirTest {
protected:
    TRun Run(const std::vector<std::string>& args)
    {
        return RunProgram(KIV_CLI_PATH, args, PathOf("stderr.txt"));
    }

    // A firmware file for the simulated devices made by the project's writer; returns its
    // path and keeps in Written what a write sends.
    std::string MakeFirmware(std::int32_t Count)
    {
        auto image = std::make_unique<TImage>();
        // Adding i >> 8 makes neighbouring 256-byte blocks differ: byte 0 is 1 and byte 256 is 2.
        // Without it the pattern would repeat and a page stored 256 bytes off would look right.
        for (std::size_t i = 0; i < image->size(); ++i)
            (*image)[i] = static_cast<std::uint8_t>(i * 13 + 1 + (i >> 8));
        pugi::xml_document document;
        TImageConverter converter(document);
        converter.SetImage(*image, DeviceType, 20, 0, Count);
        const std::string path = PathOf("fw.kfu");
        converter.SaveToFile(path, {{"processor", std::to_string(Processor)},
                                    {"deviceID", std::to_string(DeviceType)},
                                    {"bootID", "1"}, {"bootVer", "1"}, {"verSecF", "1"},
                                    {"name", "Kiv-9"}, {"revision", "1"},
                                    {"modification", "0"}, {"keyID", "0"},
                                    {"ParAppBoot", "1"}});
        // The file is loaded again through a second document, so the expected bytes come from what
        // was saved and not from the array above.
        pugi::xml_document loadedDocument;
        TKivUpdater updater(loadedDocument);
        updater.LoadFromFile(path);
        CountPages = static_cast<std::uint32_t>(updater.GetCountPages());
        // Whole pages are counted, not Count: 700 bytes make 6 pages of 128, so 768 bytes are
        // compared, the filled-up tail included.
        const auto bytes = static_cast<std::size_t>(updater.GetCountPages()) *
                           static_cast<std::size_t>(updater.GetPageSize());
        Written.assign(updater.GetImage().begin(), updater.GetImage().begin() + bytes);
        return path;
    }

    // Count simulators; Nak, when given, makes that one refuse its page 2.
    void StartSims(std::size_t Count, std::optional<std::size_t> Nak = std::nullopt)
    {
        // An empty Nak equals no index, so by default no simulator refuses a page.
        for (std::size_t i = 0; i < Count; ++i) {
            TSimOptions options = Options();
            if (Nak == i)
                options.NakPage = 2;
            Sims.push_back(std::make_unique<TSim>(options));
        }
    }

    // Ports are passed on in the given order and with repeats, which the test of a port named
    // twice relies on.
    std::vector<std::string> WriteArgs(const std::string& File, const std::vector<std::string>& Ports)
    {
        std::vector<std::string> args{"write", "--file", File};
        for (const std::string& port : Ports) {
            args.push_back("--port");
            args.push_back(port);
        }
        return args;
    }

    // Keeps the order of Sims, so an index into this list is also an index into Sims.
    std::vector<std::string> SimPorts() const
    {
        std::vector<std::string> ports;
        for (const auto& sim : Sims)
            ports.push_back(sim->Port());
        return ports;
    }

    // MakeFirmware must have run before, or the device would be compared with zero pages and no
    // bytes. Both checks are needed: the count shows how much was written, the memory shows that
    // it is right.
    void ExpectWrittenAndVerified(const TSim& Sim)
    {
        EXPECT_EQ(Sim.Device.PagesWritten(), CountPages) << Sim.Port();
        EXPECT_EQ(Sim.Device.Memory(0, static_cast<std::uint32_t>(Written.size())), Written)
            << Sim.Port();
    }

    std::vector<std::unique_ptr<TSim>> Sims;
    // Whole pages from address 0, as loaded back from the firmware file.
    std::vector<std::uint8_t> Written;
    std::uint32_t CountPages = 0;
};

// ---------------------------------------------------------------------------------------

TEST_F(CliMultiWrite, FourDevicesAreWrittenAndVerifiedAtOnce)
{
    // Five pages hold 640 bytes, so 700 need a sixth. The progress lines below therefore end at 6
    // for the write and at 12 for the verification.
    const std::string file = MakeFirmware(700);  // 6 pages
    StartSims(4);

    const TRun run = Run(WriteArgs(file, SimPorts()));
    std::cout << "four devices at once: " << run.Took.count() << " ms\n" << run.Out;
    ASSERT_EQ(run.Code, 0) << run.Out << run.Err;

    const std::vector<std::string> lines = SplitLines(run.Out);
    ASSERT_EQ(lines.size(), 6u) << run.Out;  // title, four rows, total
    EXPECT_EQ(lines[0].rfind("Порт", 0), 0u) << lines[0];
    for (const auto& sim : Sims) {
        const std::string row = RowOf(run.Out, sim->Port());
        EXPECT_TRUE(Contains(row, DeviceName)) << row;
        // The spaces on both sides tie the match to a column of its own, so a 20 inside a port
        // name or a time doesn't count.
        EXPECT_TRUE(Contains(row, "  20  ")) << row;
        EXPECT_TRUE(Contains(row, "  ok  ")) << row;
        ExpectWrittenAndVerified(*sim);
        // Plain progress lines, since stderr is no terminal.
        for (const char* expected :
             {": link\n", ": write 0/6\n", ": write 6/6\n", ": verify 12/12\n", ": ok\n"})
            EXPECT_TRUE(Contains(run.Err, sim->Port() + expected)) << expected << run.Err;
    }
    // Only the start of the total is compared, since the time after it varies.
    EXPECT_EQ(lines[5].rfind("Приборов: 4, записано и проверено: 4, общее время: ", 0), 0u)
        << lines[5];
}

TEST_F(CliMultiWrite, ANakOnOneDeviceLeavesTheOthersWrittenAndVerified)
{
    const std::string file = MakeFirmware(700);
    // The second simulator, index 1, refuses its page 2; the other three accept everything.
    StartSims(4, 1);

    std::vector<std::string> args = WriteArgs(file, SimPorts());
    args.push_back("--trace");
    const TRun run = Run(args);
    // One failed device decides the exit code of the whole run, although three succeeded.
    EXPECT_EQ(run.Code, 6) << run.Out << run.Err;
    // Each worker's trace lines come through whole, one a line.
    std::size_t writeStarts = 0;
    // The comparison takes the whole line, so a line mixed with another worker's text would not be
    // counted; a match adds 1.
    for (const std::string& line : SplitLines(run.Err))
        writeStarts += line == "Начало записи Address4b=0";
    EXPECT_EQ(writeStarts, 4u) << run.Err;
    const std::string failed = RowOf(run.Out, Sims[1]->Port());
    // Page 2 of 128 bytes starts at 256, which the message shows in hexadecimal as 0100.
    EXPECT_TRUE(Contains(failed, "device error")) << run.Out;
    EXPECT_TRUE(Contains(failed, "Запись не удалась. Ошибка при записи данных! Адрес 0100"))
        << failed;
    // Pages are numbered from 0, so pages 0 and 1 were taken before the refusal.
    EXPECT_EQ(Sims[1]->Device.PagesWritten(), 2u);
    // Only the device that took two pages is left half-written.
    EXPECT_TRUE(Contains(run.Err, Sims[1]->Port() + ": " + HalfWrittenText)) << run.Err;
    for (std::size_t i : {0u, 2u, 3u}) {
        EXPECT_TRUE(Contains(RowOf(run.Out, Sims[i]->Port()), "  ok  ")) << run.Out;
        EXPECT_FALSE(Contains(run.Err, Sims[i]->Port() + ": " + HalfWrittenText)) << run.Err;
        ExpectWrittenAndVerified(*Sims[i]);
    }
}

TEST_F(CliMultiWrite, JsonListsEveryPortAndAMissingPortFailsAlone)
{
    const std::string file = MakeFirmware(300);  // 3 pages
    StartSims(3);
    std::vector<std::string> ports = SimPorts();
    const std::string missing = PathOf("no-such-port");
    // The missing port goes in second place, so simulators 0, 1 and 2 stand at 0, 2 and 3 in the
    // list and in the JSON array.
    ports.insert(ports.begin() + 1, missing);

    std::vector<std::string> args = WriteArgs(file, ports);
    args.push_back("--json");
    const TRun run = Run(args);
    // The port error sets the exit code even though the three real devices are written.
    EXPECT_EQ(run.Code, 5) << run.Out << run.Err;

    // With exceptions turned off, bad text gives a discarded value, which is no array, so the
    // ASSERT below reports the output instead of a thrown error.
    const auto json = nlohmann::json::parse(run.Out, nullptr, false);
    ASSERT_TRUE(json.is_array()) << run.Out;
    ASSERT_EQ(json.size(), 4u);
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto& item = json[i];
        for (const char* key : {"port", "deviceType", "deviceName", "version", "result",
                                "exitCode", "seconds", "message", "differences", "complete"})
            EXPECT_TRUE(item.contains(key)) << key << " in " << item.dump();
        // Items follow the order of the command line, not the order in which the devices finish.
        EXPECT_EQ(item["port"], ports[i]);
        EXPECT_TRUE(item["seconds"].is_number()) << item.dump();
        EXPECT_EQ(item["differences"], 0);
    }
    const auto& bad = json[1];
    EXPECT_EQ(bad["result"], "port error");
    EXPECT_EQ(bad["exitCode"], 5);
    // The key is present but null: no device answered, so no type is known.
    EXPECT_TRUE(bad["deviceType"].is_null());
    EXPECT_TRUE(bad["complete"].is_null());  // no write began
    EXPECT_TRUE(Contains(bad["message"].get<std::string>(), "Невозможно открыть порт"))
        << bad.dump();
    for (std::size_t i : {0u, 2u, 3u}) {
        const auto& good = json[i];
        EXPECT_EQ(good["result"], "ok") << good.dump();
        EXPECT_EQ(good["exitCode"], 0);
        EXPECT_EQ(good["deviceType"], DeviceType);
        EXPECT_EQ(good["deviceName"], DeviceName);
        EXPECT_EQ(good["version"], 20);
        EXPECT_EQ(good["message"], "");
        EXPECT_EQ(good["complete"], true);
    }
    for (const auto& sim : Sims)
        ExpectWrittenAndVerified(*sim);
    // The total goes to stderr so that stdout stays one JSON document.
    EXPECT_TRUE(Contains(run.Err, "Приборов: 4, записано и проверено: 3")) << run.Err;
}

TEST_F(CliMultiWrite, APortNamedTwiceIsAUsageErrorAndNothingIsSent)
{
    const std::string file = MakeFirmware(300);
    StartSims(2);
    const std::string alias = PathOf("alias");
    // The link gives the first device a second name, so comparing the port strings alone would
    // miss the repeat.
    std::filesystem::create_symlink(Sims[0]->Port(), alias);

    const std::vector<std::vector<std::string>> cases = {
        {Sims[0]->Port(), Sims[1]->Port(), Sims[0]->Port()},
        {Sims[0]->Port(), Sims[1]->Port(), alias},  // the same device under another path
    };
    for (const auto& ports : cases) {
        const TRun run = Run(WriteArgs(file, ports));
        // 64 is the usual exit code for a usage error, and it comes before the good port in the
        // list is touched.
        EXPECT_EQ(run.Code, 64) << ports.back() << run.Out << run.Err;
        EXPECT_TRUE(Contains(run.Err, "указан дважды")) << run.Err;
        // No table is begun, not even its title.
        EXPECT_EQ(run.Out, "");
    }
    // The simulators hear the link's break and ping only from a program that opened them.
    for (const auto& sim : Sims)
        EXPECT_EQ(sim->Device.ReceivedBytes(), 0u) << sim->Port();
}

TEST_F(CliMultiWrite, CtrlCCancelsEveryDeviceBetweenPages)
{
    // 128 * 40 = 5120 bytes fill exactly 40 pages, which leaves time to interrupt the write
    // midway.
    const std::string file = MakeFirmware(128 * 40);  // 40 pages, ~4 s each
    StartSims(2);
    const std::string err = PathOf("err.txt");
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errFd, 0);
    const pid_t pid = SpawnProgram(KIV_CLI_PATH, WriteArgs(file, SimPorts()), PathOf("out.txt"), errFd);
    ::close(errFd);
    ASSERT_GT(pid, 0);

    const auto started = std::chrono::steady_clock::now();
    // Two pages on both devices prove that neither worker is still linking or already done when
    // the signal is sent.
    const auto bothWriting = [&] {
        return Sims[0]->Device.PagesWritten() >= 2 && Sims[1]->Device.PagesWritten() >= 2;
    };
    // Polls until both are writing, for at most 30 s, so a program that never gets there fails the
    // ASSERT instead of hanging the test.
    while (!bothWriting() && std::chrono::steady_clock::now() - started < 30s)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(bothWriting());
    ::kill(pid, SIGINT);
    // 130 is 128 plus 2, the number of SIGINT.
    EXPECT_EQ(WaitForExit(pid, std::chrono::steady_clock::now() + 30s), 130);

    const std::string out = FileText(PathOf("out.txt"));
    // A cancelled run still prints its table, and one signal must stop both workers before their
    // 40th page.
    for (const auto& sim : Sims) {
        EXPECT_LT(sim->Device.PagesWritten(), 40u);
        const std::string row = RowOf(out, sim->Port());
        EXPECT_TRUE(Contains(row, "cancelled")) << out;
        EXPECT_TRUE(Contains(row, "Запись прервана")) << row;
    }
}

TEST_F(CliMultiWrite, OnATerminalTheBlockIsRepaintedInPlaceAtMostTenTimesASecond)
{
    const std::string file = MakeFirmware(700);
    StartSims(2);

    // The terminal is 160 columns wide. Moving up two lines returns to the top of the block only
    // while neither port's line wraps.
    const TTerminalRun run = RunOnTerminal(KIV_CLI_PATH, WriteArgs(file, SimPorts()), 160, 40, PathOf("out.txt"), 60s);
    const std::string& screen = run.Screen;
    const int code = run.Code;
    const double seconds = run.Seconds;
    ASSERT_EQ(code, 0) << screen;

    // Every repaint after the first moves the cursor back up over the two lines.
    std::size_t repaints = 0;
    // The sequence is "cursor up 2", one line for each of the two ports, so its number has to
    // follow the count given to StartSims.
    for (std::size_t at = screen.find("\x1b[2A"); at != std::string::npos;
         at = screen.find("\x1b[2A", at + 1))
        ++repaints;
    std::cout << repaints << " repaints in " << seconds << " s\n";
    EXPECT_GE(repaints, 1u) << screen;
    // The limit grows with the length of the run: 3 seconds allow 10 * 3 + 2 = 32 repaints.
    EXPECT_LE(static_cast<double>(repaints), 10 * seconds + 2) << screen;
    // The last paint shows both ports finished.
    const std::string last = screen.substr(screen.rfind("\x1b[2A"));
    for (const auto& sim : Sims) {
        std::string line;
        for (std::string l : SplitLines(last))
            if (Contains(l, sim->Port()))
                line = l;
        // A terminal turns a newline into a carriage return and a newline, so the return is
        // stripped before the end of the line is compared.
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The length is checked first, because size() - 4 would wrap around on a shorter line,
        // such as the empty one left when the port wasn't found.
        EXPECT_TRUE(line.size() >= 4 && line.compare(line.size() - 4, 4, "  ok") == 0) << last;
    }
    // Searches the whole screen, as the bar of the write phase is gone from the last paint.
    EXPECT_TRUE(Contains(screen, "write  [")) << screen;
    for (const auto& sim : Sims)
        ExpectWrittenAndVerified(*sim);
}

}  // namespace
