// kivupdater-cli probe against the simulated device: what it reports and its exit codes.
#include "SimTestKit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

using namespace kiv;

// Exit stays -1 when the pipe could not be opened or the shell did not end normally, so it cannot
// match an exit code a test expects.
struct TRun {
    int Exit = -1;
    std::string Out;
    std::string Err;
};

// The port path comes from the simulator (or the test itself), never from outside input.
TRun Probe(const std::string& Arguments)
{
    // One file per test: ctest may run the tests side by side.
    const std::string errFile = ::testing::TempDir() + "probe_stderr_" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                ".txt";
    // The pipe carries only standard output, so JSON can be parsed from Out without trace or error
    // text mixed in. A shell runs the line and splits Arguments at blanks, which lets one string
    // hold several options.
    const std::string command =
        std::string(KIVUPDATER_CLI) + " probe " + Arguments + " 2>" + errFile;
    TRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    std::size_t n;
    // Reading goes on to end of file before pclose, so output longer than the buffer is gathered
    // whole.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.Out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after pclose has waited for the command, when the file is complete. Runs within
    // one test share the file name, but "2>" empties it at each start.
    std::ifstream err(errFile);
    std::stringstream text;
    text << err.rdbuf();
    run.Err = text.str();
    return run;
}

sim::TSimOptions Options(std::int32_t Type, std::int32_t Version)
{
    sim::TSimOptions o;
    o.DeviceType = Type;
    o.Version = Version;
    o.Processor = 4;
    o.Name = "Kiv-9";
    // The leading zero byte matters: the JSON test expects "00A1B2C3", padded to eight digits.
    o.MAC = 0x00A1B2C3;
    o.ParAppBoot = 7;
    return o;
}

TEST(CliProbe, ConnectedDeviceIsDescribedInJson)
{
    test::TSim device(Options(62, 20));
    const TRun run = Probe("--port " + device.Port() + " --json");
    // Stops the test here and shows the error text, since parsing output that is not JSON would
    // throw and hide the cause.
    ASSERT_EQ(run.Exit, 0) << run.Err;
    const auto json = nlohmann::json::parse(run.Out);
    EXPECT_EQ(json["link"], "up");
    EXPECT_EQ(json["AppDeviceID"], 62);
    EXPECT_EQ(json["AppVersion"], 20);
    EXPECT_EQ(json["deviceMessage"], "");
    EXPECT_EQ(json["bootAddress"], 0xE000);
    EXPECT_EQ(json["address4b"], 0);
    EXPECT_TRUE(json["family"].is_null());
    EXPECT_EQ(json["header"]["name"], "Kiv-9");
    EXPECT_EQ(json["header"]["deviceID"], 62);
    EXPECT_EQ(json["header"]["ParAppBoot"], 7);
    EXPECT_EQ(json["MAC"], "00A1B2C3");
}

TEST(CliProbe, FamilyDeviceNamesItsFamily)
{
    test::TSim device(Options(130, 9));
    const TRun run = Probe("--port " + device.Port() + " --json");
    ASSERT_EQ(run.Exit, 0) << run.Err;
    const auto json = nlohmann::json::parse(run.Out);
    EXPECT_EQ(json["family"], "TKiv9C18");
    // 112639 is 0x1B7FF, too large for 16 bits, and address4b is 1; for type 62 the address 0xE000
    // fits and address4b is 0.
    EXPECT_EQ(json["bootAddress"], 112639);
    EXPECT_EQ(json["address4b"], 1);
}

TEST(CliProbe, RefusedDeviceExitsWithThree)
{
    test::TSim device(Options(56, 13));
    const TRun run = Probe("--port " + device.Port() + " --json");
    // A refusal still prints the full JSON with the link up, so the checks go on after the exit
    // code.
    EXPECT_EQ(run.Exit, 3) << run.Err;
    const auto json = nlohmann::json::parse(run.Out);
    EXPECT_EQ(json["link"], "up");
    EXPECT_EQ(json["deviceMessage"], "Версия прибора 13 не поддерживает обновление прошивки!");
}

// A device whose block was not read shows no header and no MAC, a short block no MAC: nothing
// that this device did not report itself.
TEST(CliProbe, ShowsOnlyWhatTheDeviceReported)
{
    struct TCase {
        const char* What;
        sim::TSimOptions Options;
        int Exit;
        bool Header;
    };
    // Type 62 version 20 is otherwise accepted with exit code 0, so the magic words alone cause
    // the refusal.
    auto badMagic = Options(62, 20);
    badMagic.BadMagic = true;
    const TCase cases[] = {
        {"refused version", Options(56, 13), 3, false},
        {"wrong magic words", badMagic, 3, false},
        {"short block", Options(130, 9), 0, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        test::TSim device(c.Options);
        const TRun run = Probe("--port " + device.Port() + " --json");
        EXPECT_EQ(run.Exit, c.Exit) << run.Err;
        const auto json = nlohmann::json::parse(run.Out);
        EXPECT_EQ(json["link"], "up");
        EXPECT_EQ(json["header"].is_null(), !c.Header);
        // Options sets a MAC in every case, so null here shows that it was not taken from the
        // block.
        EXPECT_TRUE(json["MAC"].is_null());
    }
}

TEST(CliProbe, SilentDeviceExitsWithEightAndTracesOnRequest)
{
    test::TSim device(Options(62, 20));
    // The simulated port still exists and opens, which is why the result is 8 and not the 5 of a
    // missing port.
    device.Device.SetSilent(true);
    const TRun run = Probe("--port " + device.Port() + " --trace");
    EXPECT_EQ(run.Exit, 8);
    EXPECT_NE(run.Out.find("нет связи"), std::string::npos) << run.Out;
    // The trace goes to standard error, and the count after "read:" is the bytes received, here
    // none.
    EXPECT_NE(run.Err.find("read:0"), std::string::npos) << run.Err;
}

TEST(CliProbe, MissingPortExitsWithFive)
{
    const TRun run = Probe("--port /dev/kiv-no-such-port --json");
    EXPECT_EQ(run.Exit, 5);
    const auto json = nlohmann::json::parse(run.Out);
    EXPECT_EQ(json["error"]["class"], "EPortException");
    EXPECT_EQ(json["error"]["message"],
              "Невозможно открыть порт /dev/kiv-no-such-port: порт не найден");
}

}  // namespace
