// The journal of kivupdater-cli: every write, compare and read against simulated devices
// leaves one row with its facts; a journal that cannot be written stops a write before
// anything is sent; a write killed with -9 is "прервана" afterwards; `journal` lists, filters
// and exports the rows.

#include "ImageConverterUnit.h"
#include "JournalListing.h"
#include "JournalPlatform.h"
#include "JournalTime.h"
#include "KivUpdaterUnit.h"
#include "SimDeviceUnit.h"
#include "SimTestKit.h"
#include "SqliteJournal.h"
#include "SqliteStore.h"
#include "TestKit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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

// The name the journal must give a device of type 56. The number in brackets is the device type,
// so this text and the DeviceType in Sim56 have to change together.
constexpr const char* DeviceName = "Кив-9Р охранно-пожарный (56)";

// Compares bytes, which is enough for UTF-8 text, Cyrillic included, as long as both sides are
// written the same way. An empty Part is found in every text, so an empty expected string would
// prove nothing.
bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// A device that takes the default file of MakeFirmware: type, processor and ParAppBoot agree with
// the values written there. The MAC starts with a zero byte, so the rows also show that it is
// printed with all eight digits, "00A1B2C3".
TSimOptions Sim56()
{
    TSimOptions o;
    o.DeviceType = 56;
    o.Processor = 2;
    o.ParAppBoot = 1;
    o.MAC = 0x00A1B2C3;
    return o;
}

// The tests run the real program as a child process and then look at what it left: through
// `journal --json` with Rows, or by opening the same SQLite file with TSqliteJournal when the
// stored state itself matters.
class CliJournal : public TTempDirTest {
protected:
    // The variables are set in the test's own process and reach the program because a child
    // inherits them. KIV_JOURNAL is cleared since it names the journal when --journal is absent: a
    // value left in the developer's shell would send the rows elsewhere.
    void SetUp() override
    {
        TTempDirTest::SetUp();
        // The default journal lives under XDG_DATA_HOME: this test's folder.
        ::setenv("XDG_DATA_HOME", PathOf("data").c_str(), 1);
        ::unsetenv("KIV_JOURNAL");
    }

    // Must follow the folder layout the program itself uses below XDG_DATA_HOME, as several tests
    // open this file directly or expect its path in a message.
    std::string DefaultJournal() const { return PathOf("data/Brennor/KivUpdater/journal.sqlite"); }

    // Runs the program to its end. Each call names the same stderr file, so programs that run side
    // by side are started with SpawnProgram and files of their own instead.
    TRun Run(const std::vector<std::string>& Args) { return RunProgram(KIV_CLI_PATH, Args, PathOf("stderr.txt")); }

    // A firmware file for type 56 (8 pages of 128 bytes).
    std::string MakeFirmware(const std::string& Name = "fw.kfu", std::int32_t DeviceType = 56)
    {
        auto image = std::make_unique<TImage>();
        // The bytes run 3, 10, 17 and so on, cut to eight bits. Neighbouring pages of 128 bytes
        // differ: page 0 starts with 3, page 1 with 128 * 7 + 3 = 899, which is cut to 131. The
        // pattern repeats every 256 bytes, so page 2 equals page 0.
        for (std::size_t i = 0; i < image->size(); ++i)
            (*image)[i] = static_cast<std::uint8_t>(i * 7 + 3);
        pugi::xml_document document;
        TImageConverter converter(document);
        // The 20 is what the tests expect back as fileAppVersion, so the two change together.
        converter.SetImage(*image, DeviceType, 20, 0, 1000);
        const std::string path = PathOf(Name);
        // The deviceID follows the DeviceType argument, while the processor and ParAppBoot stay
        // those of Sim56. A file made for type 62 therefore differs from the simulated device in
        // its type alone.
        converter.SaveToFile(path, {{"processor", "2"}, {"deviceID", std::to_string(DeviceType)}, {"bootID", "1"},
                                    {"bootVer", "1"}, {"verSecF", "1"}, {"name", "Kiv-9"}, {"revision", "1"},
                                    {"modification", "0"}, {"keyID", "0"}, {"ParAppBoot", "1"}});
        return path;
    }

    // `journal --json` with Extra options: the rows.
    nlohmann::json Rows(const std::vector<std::string>& Extra = {})
    {
        std::vector<std::string> args{"journal", "--json"};
        args.insert(args.end(), Extra.begin(), Extra.end());
        const TRun run = Run(args);
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros can only be used in functions
        // that return void. The run therefore goes on after a failure, and the empty output of a
        // failed listing is read as "[]" below instead of raising a parse error that would hide
        // the message.
        EXPECT_EQ(run.Code, 0) << run.Err;
        return nlohmann::json::parse(run.Out.empty() ? "[]" : run.Out);
    }

    // Takes the hash from the system's sha256sum, so the journal's value is checked against a
    // separate implementation. The tool prints the digest first, 64 hex digits, and then the file
    // name, which is cut off.
    static std::string Sha256Sum(const std::string& Path)
    {
        const TRun run = RunProgram("sha256sum", {Path}, "/dev/null");
        return run.Out.substr(0, 64);
    }
};

// One device goes through all three commands in turn: the compare succeeds because the write has
// just put this file into it, and the rows are expected in the order in which the commands ran.
TEST_F(CliJournal, EveryWriteCompareAndReadAppendsOneRowWithItsFacts)
{
    const std::string file = MakeFirmware();
    TSim sim(Sim56());
    ASSERT_EQ(Run({"write", "--port", sim.Port(), "--file", file, "--station", "Линия-2", "--operator", "Петров"}).Code, 0);
    ASSERT_EQ(Run({"compare", "--port", sim.Port(), "--file", file}).Code, 0);
    const std::string image = PathOf("образ.kfu");
    ASSERT_EQ(Run({"read", "--port", sim.Port(), "--out", image}).Code, 0);

    const nlohmann::json rows = Rows();
    ASSERT_EQ(rows.size(), 3u) << rows.dump(2);
    const nlohmann::json& write = rows[0];
    // A UUID as text: 32 hex digits and four hyphens.
    EXPECT_EQ(write["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(write["station"], "Линия-2");
    EXPECT_EQ(write["operator"], "Петров");
    EXPECT_EQ(write["programVersion"], KIV_PROJECT_VERSION);
    EXPECT_EQ(write["port"], sim.Port());
    EXPECT_EQ(write["deviceType"], 56);
    EXPECT_EQ(write["deviceName"], DeviceName);
    EXPECT_EQ(write["versionBefore"], 20);
    EXPECT_EQ(write["MAC"], "00A1B2C3");
    EXPECT_EQ(write["fileName"], "fw.kfu");
    EXPECT_EQ(write["fileSha256"], Sha256Sum(file));
    EXPECT_EQ(write["fileAppVersion"], 20);
    EXPECT_EQ(write["operation"], "write");
    EXPECT_EQ(write["result"], "ok");
    // The simulator's own count is the measure, so the test does not fix a number of pages. It is
    // taken after the compare and the read have run too, and would no longer match if either of
    // them had written a page.
    EXPECT_EQ(write["pagesWritten"], sim.Device.PagesWritten());
    EXPECT_EQ(write["complete"], true);
    EXPECT_GT(write["seconds"].get<double>(), 0.0);
    // Equal times are allowed, as a short run may start and end within the resolution of the
    // stored text.
    EXPECT_LE(journal::ParseUtcText(write["started"]), journal::ParseUtcText(write["ended"]));

    EXPECT_EQ(rows[1]["operation"], "compare");
    EXPECT_EQ(rows[1]["result"], "ok");
    EXPECT_EQ(rows[1]["pagesWritten"], 0);
    // Null and not false: a compare writes nothing, so there is no write that could be complete or
    // cut short.
    EXPECT_TRUE(rows[1]["complete"].is_null());
    // The read's file is the image it saved.
    EXPECT_EQ(rows[2]["operation"], "read");
    EXPECT_EQ(rows[2]["fileName"], "образ.kfu");
    EXPECT_EQ(rows[2]["fileSha256"], Sha256Sum(image));
    // Without --station and --operator: this computer and this user.
    EXPECT_FALSE(rows[1]["station"].get<std::string>().empty());
    EXPECT_FALSE(rows[1]["operator"].get<std::string>().empty());
}

// Three failures before the first page: a file for another device type, a device that does not
// answer, and a port that does not exist. Each still leaves a row, so the journal shows attempts
// and not just successes. A refused and a silent device share exit code 3; the port has its own,
// 5.
TEST_F(CliJournal, ARefusedOrSilentDeviceIsRecordedWithItsReasonAndNothingIsSent)
{
    const std::string file = MakeFirmware("fw62.kfu", 62);
    TSim sim(Sim56());
    EXPECT_EQ(Run({"write", "--port", sim.Port(), "--file", file}).Code, 3);
    TSim silent(Sim56());
    silent.Device.SetSilent(true);
    EXPECT_EQ(Run({"write", "--port", silent.Port(), "--file", file}).Code, 3);
    EXPECT_EQ(Run({"write", "--port", PathOf("no-such-port"), "--file", file}).Code, 5);
    EXPECT_EQ(sim.Device.PagesWritten(), 0u);

    const nlohmann::json rows = Rows();
    ASSERT_EQ(rows.size(), 3u) << rows.dump(2);
    EXPECT_EQ(rows[0]["result"], "not ready");
    EXPECT_TRUE(Contains(rows[0]["message"], "Запись невозможна")) << rows[0]["message"];
    // This device answered and was refused for its type, so the type is known. The silent one
    // below never told its type, and the row must say null rather than repeat the type from the
    // file.
    EXPECT_EQ(rows[0]["deviceType"], 56);
    EXPECT_TRUE(rows[0]["complete"].is_null());
    EXPECT_EQ(rows[1]["result"], "not ready");
    EXPECT_TRUE(Contains(rows[1]["message"], "Не установлена связь с прибором")) << rows[1]["message"];
    EXPECT_TRUE(rows[1]["deviceType"].is_null());
    EXPECT_EQ(rows[2]["result"], "port error");
    EXPECT_TRUE(Contains(rows[2]["message"], "Невозможно открыть порт")) << rows[2]["message"];
}

TEST_F(CliJournal, SeveralPortsGiveARowEach)
{
    const std::string file = MakeFirmware();
    // Held by pointer so that the simulators stay where they are when the vector grows.
    std::vector<std::unique_ptr<TSim>> sims;
    std::vector<std::string> args{"write", "--file", file};
    for (int i = 0; i < 3; ++i) {
        sims.push_back(std::make_unique<TSim>(Sim56()));
        args.insert(args.end(), {"--port", sims.back()->Port()});
    }
    ASSERT_EQ(Run(args).Code, 0);
    // The total is checked first and then one row per port through the --port filter, so the test
    // does not depend on the order in which the ports finish.
    const nlohmann::json rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& sim : sims) {
        const nlohmann::json mine = Rows({"--port", sim->Port()});
        ASSERT_EQ(mine.size(), 1u) << sim->Port();
        EXPECT_EQ(mine[0]["result"], "ok");
        EXPECT_EQ(mine[0]["complete"], true);
        EXPECT_EQ(mine[0]["pagesWritten"], sim->Device.PagesWritten());
    }
}

// The journal is made beforehand so that the full disk is met when the row is added, not when the
// file is created. Ignoring XFSZ turns a write past the limit into an ordinary error instead of a
// signal that kills the process. The ignored signal and the limit both survive exec, which also
// makes the exit code that bash returns the program's own.
TEST_F(CliJournal, AJournalThatCannotBeWrittenStopsTheWriteBeforeAnythingIsSent)
{
    const std::string file = MakeFirmware();
    TSim sim(Sim56());
    { TSqliteJournal create(DefaultJournal()); }  // the journal exists
    // A full disk: no file of this process may grow (bash's blocks are KiB).
    const TRun full = RunProgram("/bin/bash",
                                 {"-c", "trap '' XFSZ; ulimit -f 1; exec " + ShellQuote(KIV_CLI_PATH) +
                                            " write --port " + ShellQuote(sim.Port()) + " --file " + ShellQuote(file)},
                                 PathOf("stderr.txt"));
    EXPECT_EQ(full.Code, 1) << full.Out << full.Err;
    // With a start position of 0, rfind can match only at the very beginning, so this asks whether
    // stderr starts with the text and allows no other line before it.
    EXPECT_EQ(full.Err.rfind("Запись не начата. Журнал " + DefaultJournal() + ": ", 0), 0u) << full.Err;
    EXPECT_FALSE(Contains(full.Out, "Запись прошивки успешно завершена")) << full.Out;

    // No right to make the journal's folder: a file stands in its place.
    WriteText("file-not-folder", "x");
    const TRun noFolder = Run({"write", "--port", sim.Port(), "--file", file, "--journal",
                               "sqlite:" + PathOf("file-not-folder/journal.sqlite")});
    EXPECT_EQ(noFolder.Code, 1);
    EXPECT_TRUE(Contains(noFolder.Err, "не удалось создать папку")) << noFolder.Err;

    EXPECT_EQ(sim.Device.PagesWritten(), 0u);
    // Stricter than the page count above: a mere question to the device about its type would
    // already count as received bytes.
    EXPECT_EQ(sim.Device.ReceivedBytes(), 0u) << "the port was opened";
}

TEST_F(CliJournal, AWriteKilledWithSignalNineIsShownInterruptedAtTheNextStart)
{
    const std::string file = MakeFirmware();
    TSim sim(Sim56());
    // At real speed the write lasts long enough for the test to catch it between pages; otherwise
    // it could be over before the kill.
    sim.Device.SetRealtime(true);
    const int err = ::open(PathOf("write.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = SpawnProgram(KIV_CLI_PATH, {"write", "--port", sim.Port(), "--file", file}, PathOf("write.out"), err);
    ::close(err);
    ASSERT_GT(pid, 0);
    // The deadline makes a write that never gets going fail the test with its stderr text instead
    // of hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (sim.Device.PagesWritten() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_GE(sim.Device.PagesWritten(), 2u) << FileText(PathOf("write.err"));
    {
        // Opened while the writer is still alive, so its row must read as started and not as
        // interrupted. The block closes this connection before the kill.
        TSqliteJournal journal(DefaultJournal());
        const std::vector<TJournalEntry> rows = journal.Select({});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].Result, JournalStartedResult);  // committed before the first page
        EXPECT_EQ(rows[0].MAC, 0x00A1B2C3u);
    }
    ::kill(pid, SIGKILL);
    // A process ended by a signal has no exit code, hence -1. Waiting here also makes sure that
    // the row's owner is gone before the listing looks for it.
    EXPECT_EQ(WaitForExit(pid, std::chrono::steady_clock::now() + 10s), -1);

    // This listing is the "next start": it finds a started row whose process no longer exists and
    // reports it as interrupted.
    const nlohmann::json rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["result"], JournalInterruptedResult);
    EXPECT_EQ(rows[0]["message"], JournalInterruptedMessage);
    EXPECT_EQ(rows[0]["MAC"], "00A1B2C3");
    // What is known: pages went out (the first at least), and the device is half-written.
    EXPECT_GE(rows[0]["pagesWritten"], 1) << rows[0].dump();
    EXPECT_EQ(rows[0]["complete"], false) << rows[0].dump();
}

// Another program holds the journal's lock when the verified result comes: the write says the
// result waits, waits for the lock to end, and exits with its own code once it is written.
TEST_F(CliJournal, AResultTheLockedJournalRefusesAtTheEndOfAWriteIsWrittenOnceTheLockEnds)
{
    const std::string file = MakeFirmware();
    TSim sim(Sim56());
    sim.Device.SetRealtime(true);
    { TSqliteJournal created(DefaultJournal()); }  // the journal exists before the lock is taken
    const int err = ::open(PathOf("write.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = SpawnProgram(KIV_CLI_PATH, {"write", "--port", sim.Port(), "--file", file}, PathOf("write.out"), err);
    ::close(err);
    ASSERT_GT(pid, 0);
    // Done is asked once more after the loop, so a condition that comes true just at the deadline
    // still counts.
    const auto waitFor = [&](const std::function<bool()>& Done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!Done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return Done();
    };
    // The lock may be taken only after the first page: by then the starting row is in the journal.
    // Taken earlier, it would make the program refuse to start the write, which is another case.
    ASSERT_TRUE(waitFor([&] { return sim.Device.PagesWritten() >= 1; })) << FileText(PathOf("write.err"));
    {
        // The transaction keeps the journal locked until the block ends, and the block ends only
        // once the program has said that it is waiting. From then on the program has its 30 s to
        // store the result.
        journal::TConnection other(DefaultJournal(), 1000ms);
        journal::TTransaction lock(other);
        ASSERT_TRUE(waitFor([&] { return Contains(FileText(PathOf("write.err")), "программа ждёт до 30 с"); }))
            << FileText(PathOf("write.err"));
    }
    EXPECT_EQ(WaitForExit(pid, std::chrono::steady_clock::now() + 60s), 0) << FileText(PathOf("write.err"));
    const std::string errText = FileText(PathOf("write.err"));
    EXPECT_TRUE(Contains(errText, "Журнал: результат пока не записан (Журнал " + DefaultJournal() +
                                      ": занят другой программой"))
        << errText;
    // The result did reach the journal in the end, so the program must not announce that it was
    // saved in some other place.
    EXPECT_FALSE(Contains(errText, "сохранены в")) << errText;
    const nlohmann::json rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["result"], "ok");
    EXPECT_EQ(rows[0]["complete"], true);
}

// The shared file does not exist beforehand, so the two programs may meet while creating it as
// well as while adding rows. Both must exit with 0 and both rows must end as "ok".
TEST_F(CliJournal, TwoProgramsWriteIntoOneFileAtOnce)
{
    const std::string file = MakeFirmware();
    const std::string shared = "sqlite:" + PathOf("shared.sqlite");
    TSim first(Sim56()), second(Sim56());
    std::vector<pid_t> pids;
    for (const TSim* sim : {&first, &second}) {
        const int err = ::open(PathOf("err-" + std::to_string(pids.size())).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The arguments are evaluated before push_back adds the new pid, so the size is still the
        // one used for the stderr name and out-0 belongs with err-0.
        pids.push_back(SpawnProgram(KIV_CLI_PATH, {"write", "--port", sim->Port(), "--file", file, "--journal", shared},
                                    PathOf("out-" + std::to_string(pids.size())), err));
        ::close(err);
    }
    for (pid_t pid : pids)
        EXPECT_EQ(WaitForExit(pid, std::chrono::steady_clock::now() + 60s), 0);
    const nlohmann::json rows = Rows({"--journal", shared, "--result", "ok"});
    EXPECT_EQ(rows.size(), 2u) << rows.dump(2);
}

TEST_F(CliJournal, ListingFiltersAndRefusesWhatItCannotRead)
{
    {
        TSqliteJournal journal(DefaultJournal());
        // Four rows an hour apart, from 10:00 to 13:00 UTC: COM5 has rows 0 and 2, COM6 has 1 and
        // 3, the MACs run from AB00 to AB03, and only the last row is "different". The counts
        // below follow from this.
        for (int i = 0; i < 4; ++i) {
            TJournalEntry entry;
            entry.Started = journal::ParseUtcText("2026-05-01T10:00:00.000Z") + std::chrono::hours(i);
            entry.Operation = "write";
            entry.Port = i % 2 ? "COM6" : "COM5";
            entry.MAC = 0xAB00u + static_cast<std::uint32_t>(i);
            entry.Result = i == 3 ? "different" : "ok";
            journal.Finish(entry);
        }
    }
    EXPECT_EQ(Rows().size(), 4u);
    EXPECT_EQ(Rows({"--port", "COM6"}).size(), 2u);
    EXPECT_EQ(Rows({"--result", "different"}).size(), 1u);
    // Only row 2 has this MAC. Lower case, a 0x prefix and leading zeros make no difference to the
    // filter.
    EXPECT_EQ(Rows({"--mac", "ab02"}).size(), 1u);
    EXPECT_EQ(Rows({"--mac", "0x0000AB02"}).size(), 1u);
    // --since includes its moment and --until does not: the rows of 11:00 and 12:00 are listed,
    // the one of 13:00 is not. The two values also show that both "T" and a space may separate
    // date and time.
    EXPECT_EQ(Rows({"--since", "2026-05-01T11:00Z", "--until", "2026-05-01 13:00Z"}).size(), 2u);
    const TRun table = Run({"journal", "--port", "COM5"});
    EXPECT_EQ(table.Code, 0);
    EXPECT_TRUE(Contains(table.Out, "Строк: 2")) << table.Out;

    // Mistakes in the command line give 64, apart from the 1 of a journal that cannot be used: an
    // unreadable MAC, an unreadable time, two output formats at once, and --sync together with a
    // filter.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"journal", "--mac", "xyz"}, {"journal", "--since", "вчера"}, {"journal", "--csv", "--json"},
             {"journal", "--sync", "--port", "COM5"}}) {
        EXPECT_EQ(Run(bad).Code, 64) << bad.back();
    }
    const TRun wrongKind = Run({"journal", "--journal", "mysql://station:secret@db/kiv"});
    EXPECT_EQ(wrongKind.Code, 1);
    EXPECT_TRUE(Contains(wrongKind.Err, "Неверный журнал")) << wrongKind.Err;
    // The journal's address may hold a password, and the message must not repeat it.
    EXPECT_FALSE(Contains(wrongKind.Err, "secret")) << wrongKind.Err;
    const TRun none = Run({"journal", "--journal", "none"});
    EXPECT_EQ(none.Code, 1);
    // KIV_JOURNAL names the journal when --journal is not given.
    { TSqliteJournal create(PathOf("other.sqlite")); }
    ::setenv("KIV_JOURNAL", ("sqlite:" + PathOf("other.sqlite")).c_str(), 1);
    // The default journal has four rows and this one has none, so an empty listing proves that the
    // variable was followed.
    EXPECT_EQ(Rows().size(), 0u);
    ::unsetenv("KIV_JOURNAL");
}

TEST_F(CliJournal, AnUnknownResultNameIsAUsageErrorThatListsTheNames)
{
    { TSqliteJournal create(DefaultJournal()); }
    // "OK" differs from a real name only in case: the names are matched exactly, and a near miss
    // is reported rather than answered with an empty list.
    for (const char* bad : {"OK", "bogus"}) {
        const TRun run = Run({"journal", "--result", bad});
        EXPECT_EQ(run.Code, 64) << bad;
        EXPECT_TRUE(Contains(run.Err, std::string("неизвестный результат \"") + bad + "\"")) << run.Err;
        for (const char* name : {"ok", "different", "not ready", "no answer", "port error", "прервана", "начата"})
            EXPECT_TRUE(Contains(run.Err, name)) << name << ": " << run.Err;
    }
    // The journal is empty, so a known name that matches no row is still a success.
    EXPECT_EQ(Run({"journal", "--result", "not ready"}).Code, 0);
    EXPECT_EQ(Run({"journal", "--result", "прервана"}).Code, 0);
}

// A journal that is not there is not made by reading it; a write still makes its own.
TEST_F(CliJournal, AJournalThatIsNotThereIsNotFoundAndReadingCreatesNothing)
{
    const TRun typo = Run({"journal", "--journal", "sqlite:" + PathOf("typo/j.sqlite")});
    EXPECT_EQ(typo.Code, 1);
    EXPECT_TRUE(Contains(typo.Err, "Журнал " + PathOf("typo/j.sqlite") + ": журнал не найден")) << typo.Err;
    EXPECT_FALSE(Contains(typo.Out, "Строк")) << typo.Out;
    // Not even the folder named in the path may appear, or a typing error would leave traces on
    // disk.
    EXPECT_FALSE(std::filesystem::exists(PathOf("typo")));

    const TRun byDefault = Run({"journal", "--json"});
    EXPECT_EQ(byDefault.Code, 1);
    EXPECT_TRUE(Contains(byDefault.Err, "журнал не найден")) << byDefault.Err;
    EXPECT_FALSE(std::filesystem::exists(PathOf("data")));

    const std::string file = MakeFirmware();
    TSim sim(Sim56());
    ASSERT_EQ(Run({"write", "--port", sim.Port(), "--file", file}).Code, 0);
    EXPECT_EQ(Rows().size(), 1u);
}

// Files that are no journal are refused with what they are, by a write and by a listing, and
// are left as they were.
TEST_F(CliJournal, AFileThatIsNoJournalIsRefusedWithWhatItIs)
{
    const std::string foreign = PathOf("shop.sqlite");
    {
        // Opening the connection creates the journal's table, which is why it can be dropped here.
        // The new table and user_version 0 make the file look like another program's, and
        // journal_mode=DELETE leaves all of its content in this one file, so that comparing its
        // bytes is enough.
        journal::TConnection make(foreign, 1000ms);
        make.Execute("DROP TABLE journal; CREATE TABLE customers (name TEXT); PRAGMA user_version=0; "
                     "PRAGMA journal_mode=DELETE");
    }
    const std::string before = FileText(foreign);
    const std::string file = MakeFirmware();
    TSim sim(Sim56());
    struct TCase {
        std::string Journal;
        std::string Reason;
    };
    for (const TCase& c : std::vector<TCase>{
             {"/dev/null", "это не файл журнала (папка или устройство)"},
             {PathOf(""), "это не файл журнала (папка или устройство)"},
             {foreign, "файл — база данных другой программы, а не журнал"}}) {
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"journal"}, std::vector<std::string>{"write", "--port", sim.Port(), "--file", file}}) {
            std::vector<std::string> args = command;
            args.insert(args.end(), {"--journal", "sqlite:" + c.Journal});
            const TRun run = Run(args);
            EXPECT_EQ(run.Code, 1) << c.Journal << ' ' << command[0];
            EXPECT_TRUE(Contains(run.Err, "Журнал " + c.Journal + ": " + c.Reason)) << run.Err;
            // Neither a full disk nor SQLite's own error text may stand in for the real reason.
            EXPECT_FALSE(Contains(run.Err, "нет места")) << run.Err;
            EXPECT_FALSE(Contains(run.Err, "SQL logic error")) << run.Err;
        }
    }
    EXPECT_EQ(FileText(foreign), before);
    EXPECT_EQ(sim.Device.ReceivedBytes(), 0u);
}

// The listing needs no right to write: rows of a journal in a read-only folder, of a read-only
// file, on a full disk, or of a file another program is writing are listed, the row of a
// killed program shown "прервана" without being stored so.
TEST_F(CliJournal, ListingNeedsNoRightToWrite)
{
    // Root may write anything: the read-only cases run as nobody.
    ASSERT_EQ(::chmod(PathOf("").c_str(), 0755), 0);
    const std::string folder = PathOf("ro");
    const std::string path = folder + "/journal.sqlite";
    // Builds the folder anew for each case, as the one before has changed its modes. It holds one
    // finished row and one started row, whose owner is on this host but names no existing process;
    // the listing can therefore tell that it was killed.
    const auto makeJournal = [&] {
        std::filesystem::remove_all(folder);
        TSqliteJournal journal(path);
        TJournalEntry done;
        done.Operation = "write";
        done.Result = "ok";
        journal.Finish(done);
        journal::TConnection raw(path, 1000ms);
        raw.Execute(("INSERT INTO journal (id, started, operation, result, owner_host, owner) VALUES ('stale', "
                     "'2026-05-01T10:00:00.000Z', 'write', 'начата', '" + journal::HostName() +
                     "', 'no-such-process/1/1')").c_str());
    };
    const std::string list = ShellQuote(KIV_CLI_PATH) + " journal --json --journal " + ShellQuote("sqlite:" + path);
    // Switching the user needs root, so these cases work only when the tests run as root.
    const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    struct TCase {
        const char* Name;
        std::string Command;
        std::function<void()> Prepare;
    };
    // Declared before the lock so that it is destroyed after it: the transaction must end while
    // its connection still exists. The resets in the loop keep the same order.
    std::unique_ptr<journal::TConnection> holder;
    std::unique_ptr<journal::TTransaction> lock;
    // In the full disk case pipefail matters: without it the exit code would be that of the last
    // cat, and a failed listing would pass as a success.
    const std::vector<TCase> cases = {
        {"a read-only folder and file", asNobody + list,
         [&] { ::chmod(path.c_str(), 0444); ::chmod(folder.c_str(), 0555); }},
        {"a read-only file in a folder others may write", asNobody + list,
         [&] { ::chmod(path.c_str(), 0444); ::chmod(folder.c_str(), 0777); }},
        // No file of the listing's may grow; its output goes through pipes, which may.
        {"a full disk", "set -o pipefail; trap '' XFSZ; prlimit --fsize=0 " + list + " 2> >(cat >&2) | cat", [] {}},
        {"another program writing", list,
         [&] {
             holder = std::make_unique<journal::TConnection>(path, 1000ms);
             lock = std::make_unique<journal::TTransaction>(*holder);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        makeJournal();
        c.Prepare();
        const TRun run = RunProgram("/bin/bash", {"-c", c.Command}, PathOf("stderr.txt"));
        // The lock and the modes are undone before the first ASSERT, which would leave the test at
        // once, and before the journal is opened again to see what is stored.
        lock.reset();
        holder.reset();
        ::chmod(folder.c_str(), 0755);
        ASSERT_EQ(run.Code, 0) << run.Err;
        const nlohmann::json rows = nlohmann::json::parse(run.Out);
        ASSERT_EQ(rows.size(), 2u) << run.Out;
        EXPECT_EQ(rows[0]["id"], "stale");
        EXPECT_EQ(rows[0]["result"], JournalInterruptedResult);
        EXPECT_EQ(rows[0]["message"], JournalInterruptedMessage);
        EXPECT_EQ(rows[1]["result"], "ok");
        TSqliteJournal after(path);
        // Relies on the constructor and Select leaving a started row as it is; if they marked it,
        // this check could not tell whether the listing had stored the change.
        EXPECT_EQ(after.Select({.Result = JournalStartedResult}).size(), 1u);  // shown, not stored
    }

    // Where it may write, the listing stores the mark too.
    makeJournal();
    ASSERT_EQ(Run({"journal", "--json", "--journal", "sqlite:" + path}).Code, 0);
    TSqliteJournal after(path);
    EXPECT_EQ(after.Select({.Result = JournalInterruptedResult}).size(), 1u);
}

// A new journal in a folder without the right to write says so, not "no such file".
TEST_F(CliJournal, ANewJournalInAFolderWithoutTheRightToWriteSaysSo)
{
    // The program runs as nobody and has to pass through the test's folder to reach the firmware
    // file and the journal's folder.
    ASSERT_EQ(::chmod(PathOf("").c_str(), 0755), 0);
    const std::string file = MakeFirmware();
    std::filesystem::create_directory(PathOf("ro"));
    ASSERT_EQ(::chmod(PathOf("ro").c_str(), 0555), 0);
    const std::string journal = PathOf("ro/journal.sqlite");
    const TRun run = RunProgram("/bin/bash",
                                {"-c", "exec setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                           ShellQuote(KIV_CLI_PATH) + " write --port " + ShellQuote(PathOf("no-port")) +
                                           " --file " + ShellQuote(file) + " --journal " + ShellQuote("sqlite:" + journal)},
                                PathOf("stderr.txt"));
    // The port does not exist either, and a missing port gives 5. Exit code 1 therefore shows that
    // the journal is checked first.
    EXPECT_EQ(run.Code, 1);
    EXPECT_TRUE(Contains(run.Err, "Запись не начата. Журнал " + journal + ": нет прав на запись в папку " +
                                      PathOf("ro")))
        << run.Err;
    EXPECT_FALSE(Contains(run.Err, "нет такого файла")) << run.Err;
    EXPECT_FALSE(std::filesystem::exists(journal));
}

// Each field is chosen for one rule of the export: separator and quotes in the station, a formula
// in the operator, a leading minus in the port, leading zeros in the MAC, a decimal comma in the
// seconds and a line break in the message.
TEST_F(CliJournal, CsvOpensInASpreadsheetAndNoCellRunsAsAFormula)
{
    {
        TSqliteJournal journal(DefaultJournal());
        TJournalEntry entry;
        entry.Operation = "write";
        entry.Station = "Цех; линия \"2\"";
        entry.Operator = "=HYPERLINK(\"http://x\")";
        entry.Port = "-1+1";
        entry.MAC = 0x00012345;
        entry.Seconds = 12.34;
        entry.Message = "строка 1\nстрока 2";
        entry.Result = "ok";
        entry.Complete = true;
        journal.Finish(entry);
    }
    const TRun run = Run({"journal", "--csv"});
    ASSERT_EQ(run.Code, 0);
    // The byte order mark lets spreadsheets recognise UTF-8. The escape \xBF ends correctly only
    // because "U" is not a hex digit; a heading that began with A to F would be taken into it.
    ASSERT_EQ(run.Out.rfind("\xEF\xBB\xBFUUID;Начало (UTC);", 0), 0u) << run.Out.substr(0, 60);
    const std::size_t headerEnd = run.Out.find("\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    const std::string row = run.Out.substr(headerEnd + 2);
    EXPECT_TRUE(Contains(row, ";\"Цех; линия \"\"2\"\"\";")) << row;
    // The apostrophe is put in front of the formula first, and then the whole cell is quoted with
    // its inner quotes doubled.
    EXPECT_TRUE(Contains(row, ";\"'=HYPERLINK(\"\"http://x\"\")\";")) << row;
    EXPECT_TRUE(Contains(row, ";'-1+1;")) << row;
    // Written as a formula on purpose: as a plain number the cell would lose its leading zeros and
    // show 12345.
    EXPECT_TRUE(Contains(row, ";=\"00012345\";")) << row;
    EXPECT_TRUE(Contains(row, ";12,3;")) << row;
    // The line break inside the quotes stays a single line feed, while rows end in CRLF. The "да"
    // after it is the Complete flag.
    EXPECT_TRUE(Contains(row, ";\"строка 1\nстрока 2\";да;")) << row;
    EXPECT_EQ(row.substr(row.size() - 2), "\r\n");
}

TEST(CsvCell, GuardsFormulasAndQuotesSeparators)
{
    struct TCase {
        const char* Text;
        const char* Cell;
    };
    // A leading =, +, -, @ or tab gets an apostrophe, and a semicolon or a quote causes quoting.
    // With both, "=a;b" first becomes '=a;b and is then quoted, so the apostrophe stands inside
    // the quotes. In "x=1" the sign is not the first character and the text stays as it is.
    for (const TCase& c : std::vector<TCase>{{"plain", "plain"},
                                             {"", ""},
                                             {"=1+2", "'=1+2"},
                                             {"+7", "'+7"},
                                             {"-x", "'-x"},
                                             {"@SUM(A1)", "'@SUM(A1)"},
                                             {"\tx", "'\tx"},
                                             {"a;b", "\"a;b\""},
                                             {"a\"b", "\"a\"\"b\""},
                                             {"=a;b", "\"'=a;b\""},
                                             {"x=1", "x=1"}}) {
        EXPECT_EQ(cli::CsvCell(c.Text), c.Cell) << c.Text;
    }
}

}  // namespace
