// kivupdater-cli's device commands (check, write, compare, read) run as a program against
// simulated devices on pseudo-terminals.
#include "ImageConverterUnit.h"
#include "KivUpdaterUnit.h"
#include "ReadinessUnit.h"
#include "SimDeviceUnit.h"
#include "SimTestKit.h"
#include "Eventually.h"
#include "TestKit.h"
#include "WriteVerifyUnit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace kiv;
using namespace kiv::sim;
using namespace kiv::test;
using namespace std::chrono_literals;

template <class TCase>
std::string CaseName(const ::testing::TestParamInfo<TCase>& Info)
{
    return Info.param.Name;
}

// The identity a firmware file and a simulated device share.
struct TTarget {
    std::int32_t DeviceType = 56;
    std::uint8_t Processor = 2;
    std::int32_t ParAppBoot = 1;
};

TSimOptions SimFor(const TTarget& t)
{
    TSimOptions o;
    o.DeviceType = t.DeviceType;
    o.Processor = t.Processor;
    o.ParAppBoot = t.ParAppBoot;
    return o;
}

// Each simulated device is erased unless its options give it an image.
class CliDevice : public TTempDirTest {
protected:
    TRun Run(const std::vector<std::string>& args)
    {
        return RunProgram(KIV_CLI_PATH, args, PathOf("stderr.txt"));
    }

    // A firmware file for the target made by the project's writer; its payload is a pattern
    // that varies with Seed. Returns the path.
    std::string MakeFirmware(const std::string& name, const TTarget& t, std::int32_t count,
                             std::uint8_t seed = 1)
    {
        auto image = std::make_unique<TImage>();
        for (std::size_t i = 0; i < image->size(); ++i)
            (*image)[i] = static_cast<std::uint8_t>(i * 13 + seed + (i >> 8));
        pugi::xml_document document;
        TImageConverter converter(document);
        converter.SetImage(*image, t.DeviceType, 20, 0, count);
        const std::string path = PathOf(name);
        converter.SaveToFile(path, {{"processor", std::to_string(t.Processor)},
                                    {"deviceID", std::to_string(t.DeviceType)},
                                    {"bootID", "1"}, {"bootVer", "1"}, {"verSecF", "1"},
                                    {"name", "Kiv-9"}, {"revision", "1"},
                                    {"modification", "0"}, {"keyID", "0"},
                                    {"ParAppBoot", std::to_string(t.ParAppBoot)}});
        return path;
    }

    // The loaded form of a file: what a write sends.
    struct TLoaded {
        std::vector<std::uint8_t> Written;  // CountPages × page size bytes
        std::int32_t CountPages = 0;
        std::int32_t CountBytes = 0;
    };
    TLoaded Load(const std::string& path)
    {
        pugi::xml_document document;
        TKivUpdater updater(document);
        updater.LoadFromFile(path);
        TLoaded loaded;
        loaded.CountPages = updater.GetCountPages();
        loaded.CountBytes = updater.GetCountBytes();
        const auto bytes = static_cast<std::size_t>(updater.GetCountPages()) *
                           static_cast<std::size_t>(updater.GetPageSize());
        loaded.Written.assign(updater.GetImage().begin(), updater.GetImage().begin() + bytes);
        return loaded;
    }

};

// ---------------------------------------------------------------------------------------

struct TWriteCase {
    const char* Name;
    const char* What;
    TTarget Target;
    std::int32_t Count;
    std::uint32_t PageSize;  // the device's write frame
    int Address4b;           // 1: 32-bit addresses (commands 0x08, 0x09)
};

void PrintTo(const TWriteCase& c, std::ostream* os) { *os << c.What; }

class CliWrite : public CliDevice, public ::testing::WithParamInterface<TWriteCase> {};

TEST_P(CliWrite, WritesVerifiesAndLeavesTheFileInTheDevice)
{
    const TWriteCase& c = GetParam();
    const std::string file = MakeFirmware("fw.kfu", c.Target, c.Count);
    const TLoaded loaded = Load(file);
    TSim sim(SimFor(c.Target));
    ASSERT_EQ(sim.Device.PageSize(), c.PageSize);

    const TRun run = Run({"write", "--port", sim.Port(), "--file", file, "--trace"});
    ASSERT_EQ(run.Code, 0) << run.Out << run.Err;
    EXPECT_NE(run.Err.find("Начало записи Address4b=" + std::to_string(c.Address4b) + "\n"),
              std::string::npos);
    EXPECT_EQ(SplitLines(run.Out), (std::vector<std::string>{"Запись прошивки успешно завершена!",
                                                        "Прошивки в файле и в приборе совпадают!"}));
    // The verification's title reads as the window's comparison does.
    EXPECT_NE(run.Err.find("\nИдет сравнение. Пожалуйста подождите...\n"), std::string::npos)
        << run.Err;
    EXPECT_EQ(sim.Device.PagesWritten(), static_cast<std::uint32_t>(loaded.CountPages));
    EXPECT_EQ(sim.Device.Memory(0, static_cast<std::uint32_t>(loaded.Written.size())),
              loaded.Written);
}

INSTANTIATE_TEST_SUITE_P(
    Families, CliWrite,
    ::testing::Values(TWriteCase{"Type56", "16-bit device type 56, 128-byte pages, Boot E000",
                                 {56, 2, 1}, 700, 128, 0},
                      TWriteCase{"Expander101", "expander type 101, 1024-byte pages, Boot 7000",
                                 {101, 2, 1}, 2100, 1024, 0},
                      TWriteCase{"Family130", "32-bit family type 130 (TKiv9C18), 256-byte pages",
                                 {130, 4, 1}, 600, 256, 1}),
    CaseName<TWriteCase>);

TEST_F(CliDevice, CompareListsExactlyTheBytesThatDiffer)
{
    const TTarget target;
    const std::string file = MakeFirmware("fw.kfu", target, 700);
    const TLoaded loaded = Load(file);
    TSimOptions options = SimFor(target);
    options.Image = loaded.Written;
    ASSERT_EQ(loaded.Written.size(), 768u);  // six pages of 128 bytes
    options.Diffs = {{3, static_cast<std::uint8_t>(~loaded.Written[3])},
                     {450, 0x00},
                     {699, 0xA5},
                     {700, 0x11},   // past CountBytes, but a write puts it there: compared
                     {768, 0x22}};  // past the written pages: not compared
    ASSERT_NE(loaded.Written[450], 0x00);
    ASSERT_NE(loaded.Written[699], 0xA5);
    ASSERT_NE(loaded.Written[700], 0x11);
    TSim sim(options);

    const auto hex = [](std::uint8_t b) {
        char t[3];
        std::snprintf(t, sizeof t, "%02X", b);
        return std::string(t);
    };
    const TRun run = Run({"compare", "--port", sim.Port(), "--file", file});
    EXPECT_EQ(run.Code, 4) << run.Err;
    EXPECT_EQ(SplitLines(run.Out),
              (std::vector<std::string>{
                  "Ячейка Файл Прибор",
                  "3 " + hex(loaded.Written[3]) + " " + hex(static_cast<std::uint8_t>(~loaded.Written[3])),
                  "450 " + hex(loaded.Written[450]) + " 00",
                  "699 " + hex(loaded.Written[699]) + " A5",
                  "700 " + hex(loaded.Written[700]) + " 11"}));
}

// What a write sends is what its verification reads back: pages past CountBytes included.
TEST_F(CliDevice, PagesPastCountBytesAreWrittenAndVerified)
{
    const TTarget target;
    // The project's writer makes one page for 100 bytes; the file then claims four pages,
    // with its checksum put right, as a hand-edited or foreign file may.
    std::string text = FileText(MakeFirmware("one-page.kfu", target, 100));
    const auto replaceAttribute = [&](const std::string& name, const auto& change) {
        const std::string key = name + "=\"";
        const auto at = text.find(key) + key.size();
        const auto end = text.find('"', at);
        text.replace(at, end - at, change(text.substr(at, end - at)));
    };
    replaceAttribute("CountPages", [](const std::string& v) { EXPECT_EQ(v, "1"); return "4"; });
    replaceAttribute("checksum", [](const std::string& v) {
        return std::to_string((std::stoi(v) + 256 - 3) % 256);
    });
    const std::string file = WriteText("four-pages.kfu", text);
    const TLoaded loaded = Load(file);
    ASSERT_EQ(loaded.CountBytes, 100);
    ASSERT_EQ(loaded.Written.size(), 512u);

    // A device holding something else where the extra pages go.
    TSimOptions options = SimFor(target);
    options.Image.assign(1024, 0x5A);
    {
        TSim sim(options);
        const TRun write = Run({"write", "--port", sim.Port(), "--file", file});
        ASSERT_EQ(write.Code, 0) << write.Out << write.Err;
        EXPECT_EQ(sim.Device.PagesWritten(), 4u);
        EXPECT_EQ(sim.Device.Memory(0, 512), loaded.Written);
    }

    // A byte past CountBytes that differs from what a write puts there is found.
    options.Image = loaded.Written;
    options.Diffs = {{300, 0x00}};
    ASSERT_EQ(loaded.Written[300], 0xFF);
    TSim sim(options);
    const TRun compare = Run({"compare", "--port", sim.Port(), "--file", file});
    EXPECT_EQ(compare.Code, 4) << compare.Err;
    EXPECT_EQ(SplitLines(compare.Out), (std::vector<std::string>{"Ячейка Файл Прибор", "300 FF 00"}));
}

TEST_F(CliDevice, AFileWithoutFirmwareIsRefusedAndNothingIsWritten)
{
    const TTarget target;
    // CountBytes 0 and sixteen pages, checksum right: such a write would erase 2 KiB and
    // verify nothing.
    std::string text = FileText(MakeFirmware("empty.kfu", target, 0));
    const auto set = [&](const std::string& name, const std::string& value) {
        const std::string key = name + "=\"";
        const auto at = text.find(key) + key.size();
        text.replace(at, text.find('"', at) - at, value);
    };
    const auto get = [&](const std::string& name) {
        const std::string key = name + "=\"";
        const auto at = text.find(key) + key.size();
        return std::stoi(text.substr(at, text.find('"', at) - at));
    };
    ASSERT_EQ(get("CountPages"), 0);
    set("checksum", std::to_string((get("checksum") + 256 - 16) % 256));
    set("CountPages", "16");
    const std::string file = WriteText("sixteen-pages.kfu", text);
    ASSERT_EQ(Load(file).CountPages, 16);

    TSimOptions options = SimFor(target);
    options.Image.assign(2048, 0x5A);
    TSim sim(options);
    const TRun write = Run({"write", "--port", sim.Port(), "--file", file});
    EXPECT_EQ(write.Code, 3) << write.Err;
    EXPECT_EQ(SplitLines(write.Out), (std::vector<std::string>{
                                         "Запись невозможна:", "В файле нет прошивки: CountBytes = 0"}));
    EXPECT_EQ(sim.Device.PagesWritten(), 0u);
    EXPECT_EQ(sim.Device.Memory(0, 2048), std::vector<std::uint8_t>(2048, 0x5A));

    const TRun compare = Run({"compare", "--port", sim.Port(), "--file", file});
    EXPECT_EQ(compare.Code, 1) << compare.Out;
    EXPECT_EQ(SplitLines(compare.Err).back(), "В файле нет прошивки: CountBytes = 0") << compare.Err;
    EXPECT_EQ(compare.Out.find("совпадают"), std::string::npos) << compare.Out;
}

TEST_F(CliDevice, AClosedPipeNeitherStopsTheWriteNorPassesForSuccess)
{
    const TTarget target;
    const std::string file = MakeFirmware("fw.kfu", target, 128 * 40);  // 40 pages
    const TLoaded loaded = Load(file);
    TSim sim(SimFor(target));

    // `head` leaves after two lines of progress; everything written later meets a closed pipe.
    const std::string script = ShellQuote(KIV_CLI_PATH) + " write --port " + ShellQuote(sim.Port()) +
                               " --file " + ShellQuote(file) +
                               " 2>&1 | head -n 2 >/dev/null; exit ${PIPESTATUS[0]}";
    const TRun run = RunProgram("/bin/bash", {"-c", script}, PathOf("stderr.txt"));
    EXPECT_EQ(run.Code, 1) << run.Err;
    EXPECT_EQ(sim.Device.PagesWritten(), 40u);
    EXPECT_EQ(sim.Device.Memory(0, static_cast<std::uint32_t>(loaded.Written.size())), loaded.Written);

    const TRun compare = Run({"compare", "--port", sim.Port(), "--file", file});
    EXPECT_EQ(compare.Code, 0) << compare.Err;
    EXPECT_EQ(SplitLines(compare.Out), std::vector<std::string>{"Прошивки в файле и в приборе совпадают!"});
}

TEST_F(CliDevice, AResultLostOnAFullDiskIsNotASuccess)
{
    const TTarget target;
    const std::string file = MakeFirmware("fw.kfu", target, 300);
    TSimOptions options = SimFor(target);
    options.Image = Load(file).Written;
    TSim sim(options);
    const auto compare = [&](const std::string& Output) {
        return RunProgram("/bin/sh",
                          {"-c", ShellQuote(KIV_CLI_PATH) + " compare --json --port " +
                                     ShellQuote(sim.Port()) + " --file " + ShellQuote(file) +
                                     " >" + ShellQuote(Output)},
                          PathOf("stderr.txt"));
    };
    const TRun full = compare("/dev/full");
    EXPECT_EQ(full.Code, 1) << full.Err;
    EXPECT_NE(full.Err.find("Не удалось вывести результат"), std::string::npos) << full.Err;
    // Nothing lost: the device's outcome.
    const TRun kept = compare(PathOf("result.json"));
    EXPECT_EQ(kept.Code, 0) << kept.Err;
    EXPECT_NE(FileText(PathOf("result.json")).find("\"identical\": true"), std::string::npos);
}

// Text from a device may hold terminal control sequences: printed, they are shown escaped.
TEST_F(CliDevice, ControlCharactersFromTheDeviceArePrintedEscaped)
{
    TTarget target;
    target.ParAppBoot = 65535;  // no compatibility parameter: the board names are compared
    const std::string file = MakeFirmware("fw.kfu", target, 300);
    TSimOptions options = SimFor(target);
    options.Name = "\x1B]0;x\x07\x1B[2J";
    TSim sim(options);
    TSim other(options);
    const std::string escaped = "\\x1B]0;x\\x07\\x1B[2J";

    const TRun probe = Run({"probe", "--port", sim.Port()});
    const TRun check = Run({"check", "--port", sim.Port(), "--file", file});
    const TRun write = Run({"write", "--port", sim.Port(), "--port", other.Port(), "--file", file});
    EXPECT_EQ(probe.Code, 0) << probe.Err;
    EXPECT_EQ(check.Code, 3) << check.Err;
    EXPECT_EQ(write.Code, 3) << write.Err;
    for (const TRun* run : {&probe, &check, &write}) {
        EXPECT_EQ(run->Out.find('\x1B'), std::string::npos) << run->Out;
        EXPECT_EQ(run->Out.find('\x07'), std::string::npos) << run->Out;
        EXPECT_NE(run->Out.find(escaped), std::string::npos) << run->Out;
    }
}

TEST_F(CliDevice, ReadRefusesAnOutputItCannotSaveBeforeReadingTheDevice)
{
    WriteText("a-file", "");
    struct {
        std::string Out, Reason;
    } cases[] = {
        {PathOf("no-such-folder/image.kfu"), "не существует"},
        {PathOf("a-file/image.kfu"), "в пути есть файл вместо папки"},
        {Dir.string(), "это папка"},
    };
    TSim sim(TSimOptions{});
    for (const auto& c : cases) {
        const TRun run = Run({"read", "--port", sim.Port(), "--out", c.Out});
        EXPECT_EQ(run.Code, 1) << c.Out;
        EXPECT_EQ(run.Err.rfind("Не удалось сохранить файл " + c.Out + ": ", 0), 0u) << run.Err;
        EXPECT_NE(run.Err.find(c.Reason), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("Идет считывание"), std::string::npos) << run.Err;
    }
    if (::geteuid() != 0) {  // root writes into a read-only folder
        const std::filesystem::path locked = Dir / "locked";
        std::filesystem::create_directory(locked);
        std::filesystem::permissions(locked, std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_exec);
        const TRun run = Run({"read", "--port", sim.Port(), "--out", (locked / "i.kfu").string()});
        EXPECT_EQ(run.Code, 1);
        EXPECT_NE(run.Err.find("нет права записи"), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("Идет считывание"), std::string::npos) << run.Err;
        std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    }
}

TEST_F(CliDevice, AnImageReadFromOneDeviceWritesIdenticallyIntoAnother)
{
    // 2048-byte pages and a Boot area at 3800 keep the read and the write short; the device
    // is found only after the search has passed E080 and 7080.
    TSimOptions source;
    source.DeviceType = 56;
    source.Processor = 8;
    source.BootArea = 0x3800;
    source.Name = "Src";
    source.Image.resize(0x3800);
    for (std::size_t i = 0; i < source.Image.size(); ++i)
        source.Image[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 7));
    const std::vector<std::uint8_t> firmware = source.Image;
    const std::string image = PathOf("image.kfu");
    {
        TSim sim(source);
        const TRun read = Run({"read", "--port", sim.Port(), "--out", image});
        ASSERT_EQ(read.Code, 0) << read.Out << read.Err;
    }
    const TRun inspect = Run({"inspect", image});
    ASSERT_EQ(inspect.Code, 0) << inspect.Err;
    EXPECT_NE(inspect.Out.find("name              Src"), std::string::npos) << inspect.Out;
    EXPECT_NE(inspect.Out.find("CountBytes        14336"), std::string::npos) << inspect.Out;

    TSimOptions target = source;
    target.Image.clear();
    TSim sim(target);
    const TRun write = Run({"write", "--port", sim.Port(), "--file", image});
    ASSERT_EQ(write.Code, 0) << write.Out << write.Err;
    EXPECT_EQ(sim.Device.Memory(0, 0x3800), firmware);
    const TRun compare = Run({"compare", "--port", sim.Port(), "--file", image});
    EXPECT_EQ(compare.Code, 0) << compare.Err;
    EXPECT_EQ(SplitLines(compare.Out), std::vector<std::string>{"Прошивки в файле и в приборе совпадают!"});
}

TEST_F(CliDevice, ANakAtPageFiveEndsTheWriteWithTheDeviceError)
{
    const TTarget target;
    const std::string file = MakeFirmware("fw.kfu", target, 900);  // 8 pages
    TSimOptions options = SimFor(target);
    options.NakPage = 5;
    TSim sim(options);
    const TRun run = Run({"write", "--port", sim.Port(), "--file", file});
    EXPECT_EQ(run.Code, 6);
    EXPECT_NE(run.Err.find("Запись не удалась. Ошибка при записи данных! Адрес 0280\n"),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(run.Out.find("Запись прошивки успешно завершена!"), std::string::npos);
    EXPECT_EQ(sim.Device.PagesWritten(), 5u);
    // Five pages of the new firmware and the rest of the old: the device may not start.
    EXPECT_NE(run.Err.find(HalfWrittenText + std::string("\n")), std::string::npos) << run.Err;

    const TRun json = Run({"write", "--port", sim.Port(), "--file", file, "--json"});
    EXPECT_EQ(json.Code, 6);
    const auto document = nlohmann::json::parse(json.Out, nullptr, false);
    ASSERT_TRUE(document.is_object()) << json.Out;
    EXPECT_EQ(document["complete"], false) << json.Out;
    EXPECT_EQ(document["error"]["class"], "EDeviceException") << json.Out;
}

TEST_F(CliDevice, AWriteThatIsVerifiedIsComplete)
{
    const TTarget target;
    const std::string file = MakeFirmware("fw.kfu", target, 700);
    TSim sim(SimFor(target));
    const TRun run = Run({"write", "--port", sim.Port(), "--file", file, "--json"});
    EXPECT_EQ(run.Code, 0) << run.Err;
    const auto json = nlohmann::json::parse(run.Out, nullptr, false);
    ASSERT_TRUE(json.is_object()) << run.Out;
    EXPECT_EQ(json["written"], true);
    EXPECT_EQ(json["identical"], true);
    EXPECT_EQ(json["complete"], true);
    EXPECT_EQ(run.Err.find(HalfWrittenText), std::string::npos) << run.Err;
}

// A device that stops answering in the middle of a transfer is "no answer" (8) in words a
// technician can act on, whichever transfer it was; the byte counts stay in the JSON message.
TEST_F(CliDevice, ADeviceFallingSilentMidTransferIsNoAnswerWithoutHanging)
{
    const std::string file = MakeFirmware("fw.kfu", TTarget{}, 1200);  // 10 pages of 128
    // The link-up takes ten bytes (ping, two RAM reads, one block read). Each count falls
    // inside a frame even if a link cycle's one-byte ping came before the transfer.
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        std::uint64_t SilentAfter;
    } cases[] = {
        {"write", {"write", "--file", file}, 10 + 3 * 131 + 60},  // inside page 3's frame
        {"compare", {"compare", "--file", file}, 10 + 3 * 5 + 1},  // inside block 5's command
        {"read", {"read", "--out", PathOf("never.kfu")}, 10 + 3 * 50},
    };
    for (const auto& c : cases) {
        for (const bool json : {false, true}) {
            TSimOptions options = SimFor(TTarget{});
            options.SilentAfter = c.SilentAfter;
            TSim sim(options);
            std::vector<std::string> args = c.Args;
            args.insert(args.end(), {"--port", sim.Port()});
            if (json)
                args.push_back("--json");
            const TRun run = Run(args);
            EXPECT_EQ(run.Code, 8) << c.Name << run.Out << run.Err;
            EXPECT_NE(run.Err.find("Прибор не отвечает: "), std::string::npos) << c.Name << run.Err;
            EXPECT_EQ(run.Err.find("количество байт"), std::string::npos) << c.Name << run.Err;
            EXPECT_LT(run.Took, 20s) << c.Name;  // the line's time-outs are milliseconds
            if (json) {
                const auto document = nlohmann::json::parse(run.Out, nullptr, false);
                ASSERT_TRUE(document.is_object()) << c.Name << run.Out;
                EXPECT_EQ(document["error"]["class"], "ENoAnswerException") << c.Name << run.Out;
            }
        }
    }
    EXPECT_FALSE(std::filesystem::exists(PathOf("never.kfu")));
}

class CliCancel : public CliDevice, public ::testing::WithParamInterface<int> {};

// Ctrl-C, a polite kill and a closed terminal all stop a write between two pages.
TEST_P(CliCancel, StopsTheWriteBetweenPagesWithoutVerifying)
{
    const TTarget target;
    const std::string file = MakeFirmware("fw.kfu", target, 128 * 40);  // 40 pages, ~4 s
    TSim sim(SimFor(target));

    const std::string out = PathOf("out.txt");
    const std::string err = PathOf("err.txt");
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errFd, 0);
    const pid_t pid =
        SpawnProgram(KIV_CLI_PATH, {"write", "--port", sim.Port(), "--file", file}, out, errFd);
    ::close(errFd);
    ASSERT_GT(pid, 0);

    const auto started = std::chrono::steady_clock::now();
    while (sim.Device.PagesWritten() < 2 && std::chrono::steady_clock::now() - started < 20s)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(sim.Device.PagesWritten(), 2u);
    ::kill(pid, GetParam());
    EXPECT_EQ(WaitForExit(pid, std::chrono::steady_clock::now() + 20s), 130);
    EXPECT_LT(sim.Device.PagesWritten(), 40u);

    EXPECT_EQ(FileText(out), "");  // neither the completion nor a verification
    const std::string errors = FileText(err);
    EXPECT_NE(errors.find("Запись прервана"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Идет сравнение"), std::string::npos) << errors;
}

// A program running against a device, whose output goes to files.
struct TSpawned {
    pid_t Pid = -1;
    std::string Out;
    std::string Err;
};

TSpawned SpawnWrite(const std::string& Dir, const std::string& Port, const std::string& File)
{
    TSpawned run{-1, Dir + "/out.txt", Dir + "/err.txt"};
    const int errFd = ::open(run.Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (errFd < 0)
        return run;
    run.Pid = SpawnProgram(KIV_CLI_PATH, {"write", "--port", Port, "--file", File}, run.Out, errFd);
    ::close(errFd);
    return run;
}

// Ctrl-C before the first page, here while the device is still being identified, ends the
// write with nothing sent, as it does for several ports; it does not kill the program.
TEST_F(CliDevice, CtrlCBeforeTheFirstPageSendsNothing)
{
    const TTarget target;
    const std::string file = MakeFirmware("fw.kfu", target, 300);
    TSim sim(SimFor(target));
    sim.Device.SetRealtime(true);  // the identification takes a while at the line's pace
    const TSpawned run = SpawnWrite(Dir.string(), sim.Port(), file);
    ASSERT_GT(run.Pid, 0);
    // The first link cycle has begun: the program is past its start.
    ASSERT_TRUE(Eventually([&] { return sim.Device.ReceivedBytes() > 0; }, 20s));
    ::kill(run.Pid, SIGINT);
    EXPECT_EQ(WaitForExit(run.Pid, std::chrono::steady_clock::now() + 20s), 130);
    EXPECT_EQ(sim.Device.PagesWritten(), 0u);
    const std::string errors = FileText(run.Err);
    EXPECT_NE(errors.find(CancelledBeforeStartText), std::string::npos) << errors;
    EXPECT_EQ(errors.find(HalfWrittenText), std::string::npos) << errors;
}

// Ctrl-C while the last page is acknowledged comes too late to spare any page: the write is
// complete, so it is verified, and the verification decides the exit code; a second Ctrl-C
// during the verification does not stop it either.
TEST_F(CliDevice, CtrlCAfterTheLastPageStillEndsWithTheVerification)
{
    const TTarget target;
    const std::string file = MakeFirmware("fw.kfu", target, 300);  // three pages
    TSim sim(SimFor(target));
    sim.Device.SetRealtime(true);  // a page's echo and a block's answer take the line's time
    const TSpawned run = SpawnWrite(Dir.string(), sim.Port(), file);
    ASSERT_GT(run.Pid, 0);
    // The last frame is in: the program reads its echo, waits 100 ms, then the acknowledgement.
    ASSERT_TRUE(Eventually([&] { return sim.Device.PagesWritten() == 3; }, 20s));
    ::kill(run.Pid, SIGINT);
    std::this_thread::sleep_for(400ms);
    ::kill(run.Pid, SIGINT);
    EXPECT_EQ(WaitForExit(run.Pid, std::chrono::steady_clock::now() + 20s), 0);
    EXPECT_EQ(FileText(run.Out), "Запись прошивки успешно завершена!\nПрошивки в файле и в приборе совпадают!\n");
    const std::string errors = FileText(run.Err);
    EXPECT_EQ(errors.find("прервана"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Все страницы записаны: проверка будет доведена до конца"), std::string::npos)
        << errors;
}

INSTANTIATE_TEST_SUITE_P(Signals, CliCancel, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& Info) {
                             return std::string(sigabbrev_np(Info.param));
                         });

struct TNotReadyCase {
    const char* Name;
    const char* What;
    std::int32_t DeviceType;
    std::int32_t Version;
    std::vector<std::string> Verdict;
    std::int32_t Count = 300;     // bytes of the firmware file
    std::int32_t BootArea = -1;   // the simulator's default (E000)
};

void PrintTo(const TNotReadyCase& c, std::ostream* os) { *os << c.What; }

class CliNotReady : public CliDevice, public ::testing::WithParamInterface<TNotReadyCase> {};

TEST_P(CliNotReady, CheckPrintsTheVerdictAndWriteSendsNothing)
{
    const TNotReadyCase& c = GetParam();
    const std::string file = MakeFirmware("fw.kfu", TTarget{}, c.Count);
    TSimOptions options = SimFor(TTarget{});
    options.DeviceType = c.DeviceType;
    options.Version = c.Version;
    options.BootArea = c.BootArea;
    TSim sim(options);

    const TRun check = Run({"check", "--port", sim.Port(), "--file", file});
    EXPECT_EQ(check.Code, 3) << check.Err;
    EXPECT_EQ(SplitLines(check.Out), c.Verdict);

    const TRun write = Run({"write", "--port", sim.Port(), "--file", file});
    EXPECT_EQ(write.Code, 3) << write.Err;
    EXPECT_EQ(SplitLines(write.Out), c.Verdict);
    EXPECT_EQ(sim.Device.PagesWritten(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, CliNotReady,
    ::testing::Values(
        TNotReadyCase{"OtherType", "another device type",
                      62,
                      20,
                      {"Запись невозможна:", "Прошивка в файле не подходит для данного прибора",
                       "Тип прибора (DevID): в файле: 56, в приборе: 62"}},
        TNotReadyCase{"RefusingVersion", "a version that refuses updating",
                      56,
                      13,
                      {"Запись невозможна:",
                       "Версия прибора 13 не поддерживает обновление прошивки!"}},
        // 60000 bytes go out as 469 pages of 128; the Boot area begins at E000.
        TNotReadyCase{"DoesNotFit", "a file that passes the device's Boot address",
                      56,
                      20,
                      {"Запись невозможна:",
                       "Прошивка не помещается в прибор: 60032 байт, доступно 57344 байт"},
                      60000,
                      0xE000}),
    CaseName<TNotReadyCase>);

TEST_F(CliDevice, CheckSaysReadyForAMatchingDevice)
{
    const std::string file = MakeFirmware("fw.kfu", TTarget{}, 300);
    TSim sim(SimFor(TTarget{}));
    const TRun run = Run({"check", "--port", sim.Port(), "--file", file});
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(SplitLines(run.Out), std::vector<std::string>{"Прибор готов для записи"});
}

TEST_F(CliDevice, FileAndPortErrorsGiveTheirExitCodes)
{
    const std::string file = MakeFirmware("fw.kfu", TTarget{}, 300);
    std::string text;
    {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // One payload digit changed: the checksum no longer matches.
    const auto payload = text.find('>', text.find("<firmware")) + 1;
    text[payload] = text[payload] == '0' ? '1' : '0';
    const std::string broken = PathOf("broken.kfu");
    std::ofstream(broken) << text;

    TSim sim(SimFor(TTarget{}));
    const TRun invalid = Run({"write", "--port", sim.Port(), "--file", broken});
    EXPECT_EQ(invalid.Code, 2);
    EXPECT_EQ(invalid.Err, "Неверный формат файла. Контрольная сумма не совпадает\n");

    const TRun noPort = Run({"check", "--port", PathOf("no-such-port"), "--file", file});
    EXPECT_EQ(noPort.Code, 5);
    EXPECT_EQ(noPort.Err, "Невозможно открыть порт " + PathOf("no-such-port") + ": порт не найден\n");
}

}  // namespace
