// The simulated device, driven through a real TComPort on its pseudo-terminal: the device
// side of the wire protocol as the program will meet it.
#include "ComPortUnit.h"
#include "ImageConverterUnit.h"
#include "SimDeviceUnit.h"
#include "SimFirmwareUnit.h"
#include "SimRuntimeLinkUnit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace kiv::sim;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Drives the simulated device over its pseudo-terminal as the program would and compares what
// comes back, byte for byte. A test fills TSimOptions, TBench starts the device and opens the
// port, and Command sends a frame, strips the echo and returns the answer. Each heard byte is
// echoed before the answer, and silence shows as a short read, not as an error. Many tests also
// look into Sim.Memory, where unwritten flash reads 0xFF. The last tests leave the wire for
// loading a firmware file and for the symbolic link that names the port.
Bytes Erased(std::size_t n) { return Bytes(n, 0xFF); }

// The step of 7 is odd, so values repeat only after 256 bytes. Two 64-byte parts of one page
// therefore differ, and a part read from the wrong place in the page fails the comparison.
Bytes Pattern(std::size_t n, std::uint8_t seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// A started simulator and the program's side of the line, set up as the link sets it.
class TBench {
public:
    explicit TBench(TSimOptions Options) : Sim(std::move(Options))
    {
        Sim.Start();
        Port.Open(Sim.SlavePath());
        Port.SetParams(9600, 8, 0, 0, 0x11);
        // The second value governs how long a read waits. Tests that expect silence lower it from
        // 10 to 2 so they don't sit out the full time.
        Port.SetTimeouts(0, 10, 0, 10, 0);
    }

    // Sends a frame and returns everything that comes back within the read time-out for
    // Expect bytes (echo included): fewer bytes mean the device stopped talking.
    Bytes Exchange(const Bytes& Frame, std::uint32_t Expect)
    {
        EXPECT_EQ(Port.WriteBuffer(Frame.data(), static_cast<std::uint32_t>(Frame.size()), true),
                  Frame.size());
        Bytes back(Expect);
        // Shrinks the buffer to what really arrived. Without this a silent device would look like
        // one that answered with zeros.
        back.resize(Port.ReadBuffer(back.data(), Expect, false));
        return back;
    }

    // Echo checked, answer returned.
    Bytes Command(const Bytes& Frame, std::uint32_t AnswerLength)
    {
        // Echo and answer are read in one go: a 3-byte frame with a 1-byte answer asks for 4
        // bytes, and the first 3 are cut off below.
        const Bytes back = Exchange(Frame, static_cast<std::uint32_t>(Frame.size()) + AnswerLength);
        EXPECT_GE(back.size(), Frame.size());
        // The expectation above only records a failure and goes on, so this return keeps the
        // comparison and the cut below from running past the end of back.
        if (back.size() < Frame.size())
            return {};
        EXPECT_TRUE(std::equal(Frame.begin(), Frame.end(), back.begin())) << "echo differs";
        return {back.begin() + static_cast<long>(Frame.size()), back.end()};
    }

    // Members are destroyed in reverse order, so Port goes before the simulator whose terminal it
    // has open. Keep Sim declared first: the constructor also needs it before Port.
    TSimDevice Sim;
    kiv::TComPort Port;
};

// Head carries the command byte and the address, low byte first; Data is the page content for
// write commands.
Bytes Frame(std::initializer_list<std::uint8_t> Head, const Bytes& Data = {})
{
    Bytes f(Head);
    f.insert(f.end(), Data.begin(), Data.end());
    return f;
}

TEST(SimDevice, PingAndUnknownBytes)
{
    TBench bench({});
    EXPECT_EQ(bench.Command({0x2C}, 1), Bytes{0x2C});
    EXPECT_EQ(bench.Command({0x77}, 1), Bytes{});  // unknown: echo only
    // The second ping shows that the unknown byte was dropped and did not leave the device waiting
    // for the rest of a frame.
    EXPECT_EQ(bench.Command({0x2C}, 1), Bytes{0x2C});
}

TEST(SimDevice, RamHoldsDeviceTypeAndVersion)
{
    TSimOptions o;
    o.DeviceType = 62;
    o.Version = 171;
    TBench bench(o);
    // Command 0x01 returns one byte of RAM. The address follows low byte first, so 0x12, 0x00
    // means 0x0012.
    EXPECT_EQ(bench.Command({0x01, 0x12, 0x00}, 1), Bytes{62});
    EXPECT_EQ(bench.Command({0x01, 0x10, 0x00}, 1), Bytes{171});
    EXPECT_EQ(bench.Command({0x01, 0x11, 0x00}, 1), Bytes{0x00});
}

TEST(SimDevice, SixteenBitPageWriteThenReadBack)
{
    TSimOptions o;  // processor 4: 256-byte pages
    TBench bench(o);
    // An assertion, not an expectation: the frame below carries exactly 256 data bytes, and with
    // another page size the device would wait for more or take the surplus as new commands.
    ASSERT_EQ(bench.Sim.PageSize(), 256u);
    ASSERT_FALSE(bench.Sim.Address4b());
    const Bytes page = Pattern(256, 3);
    EXPECT_EQ(bench.Command(Frame({0x05, 0x00, 0x1A}, page), 1), Bytes{AckByte});
    Bytes readBack;
    // A read returns 64 bytes, so one page takes four: 0x1A00, 0x1A40, 0x1A80 and 0x1AC0.
    for (std::uint8_t lo : std::initializer_list<std::uint8_t>{0x00, 0x40, 0x80, 0xC0}) {
        const Bytes part = bench.Command({0x04, lo, 0x1A}, 64);
        readBack.insert(readBack.end(), part.begin(), part.end());
    }
    EXPECT_EQ(readBack, page);
    EXPECT_EQ(bench.Sim.Memory(0x1A00, 256), page);
    // The first byte after the page must still be erased, which shows that the write did not spill
    // over.
    EXPECT_EQ(bench.Sim.Memory(0x1B00, 1), Erased(1));
    EXPECT_EQ(bench.Sim.PagesWritten(), 1u);
}

TEST(SimDevice, ThirtyTwoBitFamilyWritesAndReadsAbove64K)
{
    TSimOptions o;
    o.DeviceType = 130;  // TKiv9C18
    o.Processor = 5;
    o.PageSize = 128;
    TBench bench(o);
    ASSERT_TRUE(bench.Sim.Address4b());
    const Bytes page = Pattern(128, 40);
    // The address is four bytes, low first: 40 B7 01 00 is 0x0001B740. It is a multiple of 64 but
    // not of the 128-byte page, so the memory check also shows that the device writes from the
    // address as sent, without rounding it.
    EXPECT_EQ(bench.Command(Frame({0x09, 0x40, 0xB7, 0x01, 0x00}, page), 1), Bytes{AckByte});
    EXPECT_EQ(bench.Sim.Memory(0x01B740, 128), page);
    const Bytes low(page.begin(), page.begin() + 64), high(page.begin() + 64, page.end());
    EXPECT_EQ(bench.Command({0x08, 0x40, 0xB7, 0x01, 0x00}, 64), low);
    EXPECT_EQ(bench.Command({0x08, 0x80, 0xB7, 0x01, 0x00}, 64), high);
    // The 16-bit form is unknown to this bootloader: three unknown bytes, echo only.
    EXPECT_EQ(bench.Command({0x04, 0x00, 0x00}, 64), Bytes{});
    EXPECT_EQ(bench.Command({0x2C}, 1), Bytes{0x2C});
}

TEST(SimDevice, ShortBootBlockByCommand06)
{
    TSimOptions o;
    o.DeviceType = 101;  // expander
    o.Version = 7;
    o.Configurator = 3;
    o.ParAppBoot = 0x1234;
    o.BootID = 0x0A0B;
    TBench bench(o);
    const Bytes answer = bench.Command({0x06}, 128);
    ASSERT_EQ(answer.size(), 128u);
    // Values are 16 bits wide, low byte first: type 101, version 7, configurator 3, four erased
    // bytes, then ParAppBoot 0x1234 as 34 12 and BootID 0x0A0B as 0B 0A. The remaining 114 of the
    // 128 bytes stay erased.
    const Bytes head = {101, 0, 7, 0, 3, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x34, 0x12, 0x0B, 0x0A};
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 14), head);
    EXPECT_EQ(Bytes(answer.begin() + 14, answer.end()), Erased(114));
    EXPECT_EQ(bench.Sim.BootArea(), 0x7000u);
    EXPECT_EQ(bench.Sim.PageSize(), 1024u);  // expanders write 1024-byte pages

    TBench plain({});  // a device with a full block does not know 0x06
    plain.Port.SetTimeouts(0, 2, 0, 10, 0);
    EXPECT_EQ(plain.Command({0x06}, 128), Bytes{});
}

TEST(SimDevice, FullBootBlockLiesAboveTheBootAddress)
{
    TSimOptions o;
    o.Processor = 3;
    o.DeviceType = 56;
    o.BootDeviceID = 0x0138;
    o.BootID = 0x0201;
    o.BootVer = 0x0403;
    o.VerSecF = 0x0605;
    o.Name = "Kiv-9\xC3\x80";  // Kiv-9 and U+00C0
    o.Revision = 0x0807;
    o.Modification = 0x0A09;
    o.KeyID = 0x0C0B;
    o.ParAppBoot = 0xFFFF;
    o.MAC = 0x8765432F;
    TBench bench(o);
    // Reads 0xE080: the block starts 0x80 above the boot address 0xE000.
    const Bytes block = bench.Command({0x04, 0x80, 0xE0}, 64);
    Bytes expected = {0x47, 0x47, 0x34, 0x12, 3, 0xFF, 0x38, 0x01, 0x01, 0x02, 0x03, 0x04,
                      0x05, 0x06, 'K', 'i', 'v', '-', '9', 0xC0};
    // The name field runs from offset 14 to 29, 16 characters padded with 0xFF. U+00C0 is two
    // bytes in the option's UTF-8 but the single byte 0xC0 here.
    expected.resize(30, 0xFF);
    // The MAC takes one byte for each hexadecimal digit, lowest digit first: 0x8765432F becomes 0F
    // 02 03 04 05 06 07 08.
    const Bytes tail = {0x07, 0x08, 0x09, 0x0A, 0xFF, 0xFF, 0x0B, 0x0C, 0xFF, 0xFF,
                        0x0F, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    expected.insert(expected.end(), tail.begin(), tail.end());
    expected.resize(64, 0xFF);
    EXPECT_EQ(block, expected);
}

TEST(SimDevice, BootAreaSearchAnswersOnlyWhereTheAreaIs)
{
    // The three flags tell whether a read at that address gets any answer, not whether it finds
    // the block. With the area at 0xE000, the reads at 0x7080 and 0x3880 return ordinary flash.
    struct {
        std::int32_t Area;
        bool AtE080, At7080, At3880;
    } cases[] = {
        {0xE000, true, true, true},
        {0x7000, false, true, true},
        {0x3800, false, false, true},
        {0, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Area);
        TSimOptions o;
        o.BootArea = c.Area;
        TBench bench(o);
        bench.Port.SetTimeouts(0, 2, 0, 10, 0);  // silence is the point here: wait less
        const std::pair<std::uint8_t, bool> reads[] = {
            {0xE0, c.AtE080}, {0x70, c.At7080}, {0x38, c.At3880}};
        for (const auto& [hi, answers] : reads) {
            const Bytes got = bench.Command({0x04, 0x80, hi}, 64);
            EXPECT_EQ(got.size(), answers ? 64u : 0u) << "at " << int(hi);
            const bool isBlock = got.size() >= 4 && got[0] == 0x47 && got[3] == 0x12;
            // Shift binds tighter than comparison, so this is (hi << 8) == c.Area: 0x70 gives
            // 0x7000. Only there may the answer start with the block's marker bytes.
            EXPECT_EQ(isBlock, answers && hi << 8 == c.Area);
        }
        // The boot section is at the top of the flash; past the flash nothing answers.
        if (c.Area == 0x7000 || c.Area == 0x3800) {
            // High byte of the first address past the flash. For the area at 0x7000 the last 64
            // bytes, at 0x7FC0, still answer and 0x8000 is silent; for 0x3800 the pair is 0x3FC0
            // and 0x4000.
            const auto end = static_cast<std::uint8_t>(c.Area == 0x7000 ? 0x80 : 0x40);
            const auto last = static_cast<std::uint8_t>(end - 1);
            EXPECT_EQ(bench.Command({0x04, 0xC0, last}, 64).size(), 64u);
            EXPECT_EQ(bench.Command({0x04, 0x00, end}, 64).size(), 0u);
        }
    }
}

TEST(SimDevice, BadMagicSwapsTheSecondWord)
{
    TSimOptions o;
    o.BadMagic = true;
    TBench bench(o);
    const Bytes block = bench.Command({0x04, 0x80, 0xE0}, 64);
    ASSERT_EQ(block.size(), 64u);
    // A normal block has 34 12 in the second word. The first word is 47 47 and would look the same
    // swapped, so only bytes 2 and 3 can show the difference.
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 4), (Bytes{0x47, 0x47, 0x12, 0x34}));
}

TEST(SimDevice, SilenceByToggleAndAfterAByteCount)
{
    TBench bench({});
    bench.Sim.SetSilent(true);
    // Exchange instead of Command: a silent device doesn't even echo, and Command would report the
    // missing echo as a failure.
    EXPECT_EQ(bench.Exchange({0x2C}, 2), Bytes{});
    bench.Sim.SetSilent(false);
    EXPECT_EQ(bench.Exchange({0x2C}, 2), (Bytes{0x2C, 0x2C}));

    TSimOptions o;
    o.SilentAfter = 4;  // bytes 0..3 are heard
    TBench unplugged(o);
    EXPECT_EQ(unplugged.Command({0x01, 0x12, 0x00}, 1), Bytes{56});
    EXPECT_EQ(unplugged.Exchange({0x2C}, 2), (Bytes{0x2C, 0x2C}));
    EXPECT_EQ(unplugged.Exchange({0x2C}, 2), Bytes{});
    // The count includes the byte that got no reaction: 3 for the RAM read, 1 for the answered
    // ping and 1 for the ignored one.
    EXPECT_EQ(unplugged.Sim.ReceivedBytes(), 5u);
}

TEST(SimDevice, NakForOnePageLeavesItUnwritten)
{
    TSimOptions o;
    o.Processor = 2;  // 128-byte pages
    o.NakPage = 2;
    TBench bench(o);
    for (std::uint8_t page = 0; page < 4; ++page) {
        // Page 3 starts at 384, which is 0x0180 and goes out as 0x80, 0x01. Pages count from zero,
        // so the refused page 2 covers 256 to 383.
        const auto address = static_cast<std::uint16_t>(page * 128);
        const Bytes ack = bench.Command(
            Frame({0x05, static_cast<std::uint8_t>(address & 0xFF),
                   static_cast<std::uint8_t>(address >> 8)},
                  Pattern(128, page)),
            1);
        EXPECT_EQ(ack, Bytes{page == 2 ? NakByte : AckByte}) << "page " << int(page);
    }
    EXPECT_EQ(bench.Sim.Memory(256, 128), Erased(128));
    // The refusal concerns that page alone: the next one is written as usual.
    EXPECT_EQ(bench.Sim.Memory(384, 128), Pattern(128, 3));
}

TEST(SimDevice, GarbledEchoStillAnswers)
{
    TSimOptions o;
    o.GarbleEcho = true;
    o.Processor = 2;
    TBench bench(o);
    // The echo comes back inverted, 0x2C as 0xD3, while the answer stays as it is. Command would
    // fail on such an echo, hence Exchange.
    EXPECT_EQ(bench.Exchange({0x2C}, 2), (Bytes{0xD3, 0x2C}));
    const Bytes frame = Frame({0x05, 0x00, 0x02}, Pattern(128, 9));
    // 132 bytes are 3 of head, 128 of page data and 1 acknowledgement.
    const Bytes back = bench.Exchange(frame, 132);
    ASSERT_EQ(back.size(), 132u);
    for (std::size_t i = 0; i < frame.size(); ++i)
        ASSERT_EQ(back[i], static_cast<std::uint8_t>(~frame[i])) << i;
    EXPECT_EQ(back.back(), AckByte);
    EXPECT_EQ(bench.Sim.Memory(0x200, 128), Pattern(128, 9));
}

TEST(SimDevice, ImageAndDifferencesMakeTheStartingMemory)
{
    TSimOptions o;
    o.Image = Pattern(300, 1);
    // Differences are laid over the image: offset 5 would hold 0x24 from the pattern. Offset 1000
    // lies past the 300-byte image, so its neighbour is still erased.
    o.Diffs = {{5, 0xAA}, {1000, 0x0A}};
    TBench bench(o);
    Bytes expected = Pattern(64, 1);
    expected[5] = 0xAA;
    EXPECT_EQ(bench.Command({0x04, 0x00, 0x00}, 64), expected);
    EXPECT_EQ(bench.Sim.Memory(1000, 2), (Bytes{0x0A, 0xFF}));
}

TEST(SimDevice, SurvivesTheProgramClosingAndReopeningThePort)
{
    TSimDevice sim({});
    sim.Start();
    for (int cycle = 0; cycle < 3; ++cycle) {
        kiv::TComPort port;
        port.Open(sim.SlavePath());
        // No SetParams: the simulator keeps the line raw itself, or a cooked slave would
        // echo the answers back into the simulator.
        port.SetTimeouts(0, 10, 200, 10, 0);
        const std::uint8_t ping = 0x2C;
        ASSERT_EQ(port.WriteBuffer(&ping, 1, true), 1u);
        std::uint8_t back[2] = {};
        ASSERT_EQ(port.ReadBuffer(back, 2, true), 2u) << "cycle " << cycle;
        EXPECT_EQ(back[1], 0x2C);
        // Nothing may follow the echo and the answer. A third byte would mean that the answer had
        // come back to the device as a new command.
        EXPECT_EQ(port.ReadBuffer(back, 1, false), 0u) << "cycle " << cycle;
    }
}

TEST(SimDevice, AFrameAbandonedMidwayIsDroppedAfterTheLineGoesQuiet)
{
    TBench bench({});
    EXPECT_EQ(bench.Exchange({0x05, 0x00, 0x00, 0x11}, 4).size(), 4u);  // page incomplete
    // Waits past the time-out with a margin of 300 ms. If the unfinished write were still pending,
    // the ping below would be swallowed as page data and get only its echo.
    std::this_thread::sleep_for(TSimDevice::FrameTimeout + 300ms);
    EXPECT_EQ(bench.Command({0x2C}, 1), Bytes{0x2C});
    EXPECT_EQ(bench.Sim.PagesWritten(), 0u);
}

TEST(SimDevice, RealtimePacesTheAnswerAtTheLineRate)
{
    TBench bench({});
    bench.Sim.SetRealtime(true);
    const auto start = Clock::now();
    EXPECT_EQ(bench.Command({0x04, 0x00, 0x00}, 64).size(), 64u);
    // 67 bytes at 1.04 ms; only a lower bound, a loaded machine is slower still.
    EXPECT_GE(Clock::now() - start, 60ms);
}

TEST(SimDevice, ImpossibleOptionsAreRefused)
{
    // Each case spoils one option of an otherwise default set, so the exception can be put down to
    // that option. Several sit right at the limit: a name of 17 characters for a field of 16, a
    // difference at the first address past the memory, an image one byte too long.
    const std::function<void(TSimOptions&)> cases[] = {
        [](TSimOptions& o) { o.PageSize = 512; },
        [](TSimOptions& o) { o.BootArea = 0x8000; },
        [](TSimOptions& o) { o.Name = "seventeen chars!!"; },
        [](TSimOptions& o) { o.Name = "\xD0\x9A"; },  // Cyrillic: not one byte a character
        [](TSimOptions& o) { o.Diffs = {{MemorySize, 1}}; },
        [](TSimOptions& o) { o.Image = Bytes(MemorySize + 1); },
    };
    for (const auto& make : cases) {
        TSimOptions o;
        make(o);
        EXPECT_THROW(TSimDevice{o}, ESimError);
    }
}

TEST(SimFirmware, StartsAsIfTheFileHadBeenWritten)
{
    // The process number in the name keeps test runs going on at the same time out of each other's
    // folder.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kivsim-fw-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "fw.kfu").string();
    {
        auto image = std::make_unique<kiv::TImage>();
        image->fill(0xFF);
        const Bytes content = Pattern(1000, 5);
        std::copy(content.begin(), content.end(), image->begin());
        pugi::xml_document document;
        kiv::TImageConverter converter(document);
        converter.SetImage(*image, 62, 33, 4, 1000);
        converter.SaveToFile(file, {{"processor", "2"}, {"deviceID", "62"}, {"bootID", "7"},
                                    {"bootVer", "8"}, {"verSecF", "9"}, {"name", "Kiv-9"},
                                    {"revision", "10"}, {"modification", "11"},
                                    {"keyID", "12"}, {"ParAppBoot", "13"}});
    }
    TSimOptions o;
    LoadFirmware(file, o);
    // The file goes before the device is built, so what follows depends only on what LoadFirmware
    // put into the options.
    std::filesystem::remove_all(dir);
    EXPECT_EQ(o.DeviceType, 62);
    EXPECT_EQ(o.Version, 33);
    EXPECT_EQ(o.Configurator, 4);
    EXPECT_EQ(o.Processor, 2);
    EXPECT_EQ(o.BootID, 7);
    EXPECT_EQ(o.KeyID, 12);
    EXPECT_EQ(o.ParAppBoot, 13);
    EXPECT_EQ(o.Name, "Kiv-9");
    // The 1000 bytes are rounded up to whole pages: 8 times 128 is 1024.
    ASSERT_EQ(o.Image.size(), 1024u);  // eight 128-byte pages
    EXPECT_EQ(Bytes(o.Image.begin(), o.Image.begin() + 1000), Pattern(1000, 5));
    TBench bench(o);
    EXPECT_EQ(bench.Command({0x01, 0x12, 0x00}, 1), Bytes{62});
    EXPECT_EQ(bench.Command({0x04, 0xC0, 0x03}, 64).size(), 64u);
}

TEST(SimRuntimeLink, RegistersInTheRuntimeFolderAndCleansUp)
{
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kivsim-rt-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied before setenv below, because changing the variable may invalidate the pointer getenv
    // returned. Afterwards saved serves only to tell whether the variable was set at all.
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    std::string path;
    {
        // The inner block ends the link's life, and its destructor must remove the symbolic link,
        // as checked after it. The target needn't exist, since read_symlink returns the stored
        // text without following it.
        TSimLink link = TSimLink::Register("/dev/pts/999");
        path = link.Path();
        EXPECT_EQ(path, (dir / "kivsim" / ("kivsim-" + std::to_string(::getpid()))).string());
        EXPECT_EQ(std::filesystem::read_symlink(path), "/dev/pts/999");
        EXPECT_EQ(std::filesystem::status(dir / "kivsim").permissions() &
                      std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
    }
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    // A stale link is replaced; a file that is not a link is not touched.
    const auto named = dir / "port";
    std::filesystem::create_symlink("/nowhere", named);
    {
        TSimLink link(named.string(), "/dev/pts/998");
        EXPECT_EQ(std::filesystem::read_symlink(named), "/dev/pts/998");
    }
    std::ofstream(dir / "file") << "x";
    // The refusal must come as an exception and leave the regular file in place, which the next
    // line checks.
    EXPECT_THROW(TSimLink((dir / "file").string(), "/dev/pts/997"), ESimError);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "file"));
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(dir);
}

}  // namespace
