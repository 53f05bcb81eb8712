// kivupdater-cli with a PostgreSQL journal (a real server, tests/journal/pg-test-server):
// devices flashed while the server is down are delivered once it is back, each row once; a
// wrong password stops a write before the port is opened, and is never shown.

#include "ImageConverterUnit.h"
#include "PgTestServer.h"
#include "SimDeviceUnit.h"
#include "SimTestKit.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

namespace {

using namespace kiv;
using namespace kiv::sim;
using namespace kiv::test;

// Runs the command-line program as a child process against simulated devices and a PostgreSQL
// server owned by the fixture, then checks exit codes, both output streams and rows counted in
// kiv_journal. The fixture prepares the server and one firmware file; a test adds its simulators
// and stops, restarts or wrongly addresses the server around the runs. Rows left unsent by one run
// are sent later, so the order of runs and server changes within a test matters.
bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// A test starts with a server of its own, so the row counts below are absolute numbers, not
// differences.
class CliJournalServer : public TTempDirTest {
protected:
    // KIV_JOURNAL is cleared because the program takes its journal from it: a value left in the
    // caller's environment could otherwise choose the journal for a test.
    void SetUp() override
    {
        TTempDirTest::SetUp();
        ::setenv("XDG_DATA_HOME", PathOf("data").c_str(), 1);
        ::unsetenv("KIV_JOURNAL");
        Server = std::make_unique<TPgTestServer>(PathOf("pg"));
        auto image = std::make_unique<TImage>();
        // The low byte of i * 5 + 1 gives 1, 6, 11 and so on, wraps to 0 at i = 51 and repeats
        // after 256 bytes.
        for (std::size_t i = 0; i < image->size(); ++i)
            (*image)[i] = static_cast<std::uint8_t>(i * 5 + 1);
        pugi::xml_document document;
        TImageConverter converter(document);
        // 56 is the device type, 20 the firmware version and 600 the length in bytes. With
        // 128-byte pages that is 5 pages, the last one partly filled.
        converter.SetImage(*image, 56, 20, 0, 600);
        File = PathOf("fw.kfu");
        // processor, deviceID and ParAppBoot repeat the values the tests put into TSimOptions;
        // change them together.
        converter.SaveToFile(File, {{"processor", "2"}, {"deviceID", "56"}, {"bootID", "1"}, {"bootVer", "1"},
                                    {"verSecF", "1"}, {"name", "Kiv-9"}, {"revision", "1"}, {"modification", "0"},
                                    {"keyID", "0"}, {"ParAppBoot", "1"}});
    }
    void TearDown() override
    {
        // The server's directory lies inside the test's directory, so the server goes before the
        // base class tears down.
        Server.reset();
        TTempDirTest::TearDown();
    }
    // The runs of a test share one stderr path, so they must follow one another and not overlap.
    TRun Run(const std::vector<std::string>& Args) { return RunProgram(KIV_CLI_PATH, Args, PathOf("stderr.txt")); }

    std::unique_ptr<TPgTestServer> Server;
    std::string File;
};

// The same five devices are flashed twice, first with the server up and then with it down, which
// makes 5 + 5 = 10 rows to account for.
TEST_F(CliJournalServer, FiveDevicesFlashedWhileTheServerIsDownArriveOnceWhenItIsBack)
{
    std::vector<std::unique_ptr<TSim>> sims;
    std::vector<std::string> args{"write", "--file", File, "--journal", Server->Url()};
    for (int i = 0; i < 5; ++i) {
        TSimOptions options;
        options.DeviceType = 56;
        options.Processor = 2;
        options.ParAppBoot = 1;
        // The devices get the addresses 0x1000 to 0x1004, so no two simulators look like the same
        // unit.
        options.MAC = 0x1000u + static_cast<std::uint32_t>(i);
        sims.push_back(std::make_unique<TSim>(options));
        // A single run of the program serves the five ports, one --port option per simulator.
        args.insert(args.end(), {"--port", sims.back()->Port()});
    }
    // This run sets the base of 5 rows that the final count of 10 includes, hence the ASSERT on
    // its exit code.
    const TRun first = Run(args);
    ASSERT_EQ(first.Code, 0) << first.Err;
    EXPECT_EQ(Server->Count("SELECT count(*) FROM kiv_journal"), 5u);

    // The arguments stay the same for the second run; only the state of the server differs.
    Server->Stop();
    const TRun meanwhile = Run(args);
    EXPECT_EQ(meanwhile.Code, 0) << meanwhile.Err;  // flashing goes on
    EXPECT_TRUE(Contains(meanwhile.Err, "журнал: 5 строк ждут отправки")) << meanwhile.Err;
    // The reason is told as the trouble begins, not only by a later `journal --sync`.
    EXPECT_TRUE(Contains(meanwhile.Err, "Журнал: строки не отправлены на сервер и ждут в файле: Сервер журнала "))
        << meanwhile.Err;
    EXPECT_FALSE(Contains(meanwhile.Err, TPgTestServer::Password)) << meanwhile.Err;
    // A sync that can't reach the server fails with 1 and must keep the waiting rows: the sync
    // after the restart still has 5 to send.
    const TRun unsent = Run({"journal", "--sync", "--journal", Server->Url()});
    EXPECT_EQ(unsent.Code, 1);
    EXPECT_TRUE(Contains(unsent.Err, "недоступен")) << unsent.Err;

    Server->Restart();
    const TRun sync = Run({"journal", "--sync", "--journal", Server->Url()});
    EXPECT_EQ(sync.Code, 0) << sync.Err;
    EXPECT_TRUE(Contains(sync.Out, "Отправлено строк: 5")) << sync.Out;
    EXPECT_FALSE(Contains(sync.Out + sync.Err, TPgTestServer::Password));
    // Sending the waiting rows twice would give 15 here, and losing them 5. The count of distinct
    // ids below then shows that no two rows share an id.
    EXPECT_EQ(Server->Count("SELECT count(*) FROM kiv_journal"), 10u);
    EXPECT_EQ(Server->Count("SELECT count(DISTINCT id) FROM kiv_journal"), 10u);
    // Late rows must carry the same outcome as those sent at once, not just exist.
    EXPECT_EQ(Server->Count("SELECT count(*) FROM kiv_journal WHERE result = 'ok' AND complete"), 10u);
    // Delivered rows no longer wait, so a repeated sync finds nothing to send.
    const TRun again = Run({"journal", "--sync", "--journal", Server->Url()});
    EXPECT_TRUE(Contains(again.Out, "Отправлено строк: 0")) << again.Out;
}

TEST_F(CliJournalServer, AWrongPasswordStopsTheWriteBeforeThePortIsOpened)
{
    TSimOptions options;
    options.DeviceType = 56;
    options.Processor = 2;
    options.ParAppBoot = 1;
    TSim sim(options);
    ::setenv("KIV_JOURNAL", Server->Url("kiv", "Wrong-Pass-99").c_str(), 1);
    // The journal comes from the environment here, not from --journal, and --trace widens the
    // output that is searched for the password.
    const TRun run = Run({"write", "--port", sim.Port(), "--file", File, "--trace"});
    ::unsetenv("KIV_JOURNAL");
    EXPECT_EQ(run.Code, 1);
    // The journal is named by its address with the user but without the password.
    EXPECT_TRUE(Contains(run.Err, "Запись не начата. Журнал postgresql://station@/kiv?host=")) << run.Err;
    EXPECT_TRUE(Contains(run.Err, "неверный пароль пользователя station")) << run.Err;
    EXPECT_FALSE(Contains(run.Out + run.Err, "Wrong-Pass-99")) << run.Err;
    // Opening the link sends a break and a ping, so a count of zero shows the program stopped
    // before that.
    EXPECT_EQ(sim.Device.ReceivedBytes(), 0u);
}

TEST_F(CliJournalServer, APasswordFileOthersMayReadIsNamedWithTheStepThatMendsIt)
{
    TSimOptions options;
    options.DeviceType = 56;
    options.Processor = 2;
    options.ParAppBoot = 1;
    TSim sim(options);
    // The fields are host, port, database, user and password; the stars match any value, so the
    // line applies to the user station on whatever socket the server has.
    const std::string passfile = WriteText("pgpass", "*:*:*:station:" + std::string(TPgTestServer::Password) + "\n");
    // libpq ignores a password file that the group or others can access, and 0644 lets both read
    // it.
    ASSERT_EQ(::chmod(passfile.c_str(), 0644), 0);
    ::setenv("PGPASSFILE", passfile.c_str(), 1);
    // Both runs use these same arguments, so the file's mode is the one thing that changes between
    // refusal and success.
    const std::vector<std::string> args{"write", "--port", sim.Port(), "--file", File, "--journal", Server->Url("kiv", "")};
    const TRun open = Run(args);
    EXPECT_EQ(open.Code, 1);
    EXPECT_TRUE(Contains(open.Err, "могут читать другие пользователи, поэтому он не используется: выполните chmod 600 " +
                                       passfile))
        << open.Err;
    EXPECT_FALSE(Contains(open.Err, "WARNING")) << open.Err;  // the client library's own, in English
    EXPECT_EQ(sim.Device.ReceivedBytes(), 0u);

    ASSERT_EQ(::chmod(passfile.c_str(), 0600), 0);
    const TRun mended = Run(args);
    ::unsetenv("PGPASSFILE");
    EXPECT_EQ(mended.Code, 0) << mended.Err;
    // The refused run left no row, so the count is 1 and not 2.
    EXPECT_EQ(Server->Count("SELECT count(*) FROM kiv_journal"), 1u);
}

// A station whose server goes away says so with the reason and says when it is back, in the
// stream of each display mode; its summary counts the rows still to send.
TEST_F(CliJournalServer, AStationTellsTheServersTroubleAndItsEndAndCountsTheUnsent)
{
    TSimOptions options;
    options.DeviceType = 56;
    options.Processor = 2;
    options.ParAppBoot = 1;
    // The server is down before either station starts, so both meet the trouble from their first
    // attempt.
    Server->Stop();
    {
        // Lines: a short run with the server down (and no device: no row).
        const TRun lines = Run({"station", "--file", File, "--port", PathOf("no-port"), "--journal", Server->Url(),
                                "--seconds", "1"});
        // Neither the missing port nor the unreachable server is a failure of the station, which
        // ends by --seconds with 0.
        EXPECT_EQ(lines.Code, 0) << lines.Err;
        EXPECT_TRUE(Contains(lines.Out, "Журнал: строки не отправлены на сервер и ждут в файле: Сервер журнала "))
            << lines.Out;
    }
    TSim sim(options);
    const int err = ::open(PathOf("station.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The station runs in the background because the server has to come back while it is still
    // working.
    const pid_t pid = SpawnProgram(KIV_CLI_PATH, {"station", "--json", "--file", File, "--port", sim.Port(),
                                                  "--journal", Server->Url()},
                                   PathOf("station.out"), err);
    ::close(err);
    ASSERT_GT(pid, 0);
    const auto events = [this] {
        std::vector<nlohmann::json> list;
        std::string text = FileText(PathOf("station.out"));
        // The station may be in the middle of a line, so text after the last newline is dropped
        // before parsing. With no newline yet, npos + 1 wraps to 0 and the whole text is erased,
        // giving an empty list.
        text.erase(text.find_last_of('\n') + 1);
        for (const std::string& line : SplitLines(text))
            list.push_back(nlohmann::json::parse(line));
        return list;
    };
    // Rereads the output from its start on each pass, so an event that came before the call also
    // counts. The deadline is checked after a scan, so at least one scan is made.
    const auto waitFor = [&](const std::function<bool(const nlohmann::json&)>& Match) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            for (const nlohmann::json& e : events())
                if (Match(e))
                    return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    const auto journalEvent = [](const char* Part) {
        // The event is compared first because operator[] on a const json requires the key to
        // exist, and other events need not have a message. Part is kept as a pointer, so it must
        // outlive the matcher; the callers pass literals.
        return [Part](const nlohmann::json& e) {
            return e["event"] == "journal" && Contains(e["message"].get<std::string>(), Part);
        };
    };
    EXPECT_TRUE(waitFor(journalEvent("ждут в файле: Сервер журнала "))) << FileText(PathOf("station.out"));
    // Waiting for the write before the restart makes sure that its row is produced while the
    // server is down.
    EXPECT_TRUE(waitFor([](const nlohmann::json& e) { return e["event"] == "written"; }))
        << FileText(PathOf("station.out"));
    Server->Restart();
    EXPECT_TRUE(waitFor(journalEvent("снова принимает строки"))) << FileText(PathOf("station.out"));
    ::kill(pid, SIGINT);
    // An interrupted station ends with 0, as stopping it this way is its normal end.
    EXPECT_EQ(WaitForExit(pid, std::chrono::steady_clock::now() + std::chrono::seconds(30)), 0);
    // Read again after the exit, so the list is final and the summary can be required as its last
    // event.
    const std::vector<nlohmann::json> all = events();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back()["event"], "summary");
    EXPECT_EQ(all.back()["unsent"], 0) << all.back().dump();
    // The short run had no device and the simulator was written once, which leaves one row.
    EXPECT_EQ(Server->Count("SELECT count(*) FROM kiv_journal"), 1u);
    for (const nlohmann::json& e : all)
        EXPECT_FALSE(Contains(e.dump(), TPgTestServer::Password));
}

}  // namespace
