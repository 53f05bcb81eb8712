// End to end: TLocalDevice on a real port (a pseudo-terminal) against the simulated device,
// each simulator started at raised priority (TSim). These check outcomes; the exact event
// sequences are checked on the scripted line in virtual time (test_LinkThread.cpp).
#include "DeviceTestKit.h"
#include "SimProtocolUnit.h"
#include "SimTestKit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <iostream>

namespace {

using namespace kiv;
using namespace kiv::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

sim::TSimOptions Kiv62()
{
    sim::TSimOptions o;
    o.DeviceType = 62;
    o.Version = 20;
    o.Processor = 4;  // 256-byte write pages
    o.Name = "Kiv-62";
    o.ParAppBoot = 65535;
    o.MAC = 0x00A1B2C3;
    return o;
}

class LinkSupervision : public ::testing::Test {
protected:
    void Attach(const sim::TSimOptions& Options, bool StartLink = true)
    {
        Sim = std::make_unique<TSim>(Options);
        Device = std::make_unique<TLocalDevice>(Sim->Port());
        Log.Bind(*Device);
        Device->SetWakeFunction(Loop.WakeFunction());
        if (StartLink) {
            Started = Clock::now();
            Device->StartLink();
        }
    }
    bool WaitFor(const std::function<bool()>& Done, std::chrono::milliseconds Timeout = 10000ms)
    {
        return Loop.RunUntil(Done, Timeout);
    }
    // Lets the link thread run a few more cycles; nothing is expected to happen.
    void Idle(std::chrono::milliseconds Time = 2500ms)
    {
        Loop.RunUntil([] { return false; }, Time);
    }

    std::unique_ptr<TSim> Sim;  // outlives the device that talks to it
    TSimpleEventLoop Loop;
    TEventLog Log;
    std::unique_ptr<TLocalDevice> Device;
    Clock::time_point Started;
};

TEST_F(LinkSupervision, UnplugAndPlugBackAreReportedAndTheDeviceIdentifiedAgain)
{
    Attach(Kiv62());
    ASSERT_TRUE(WaitFor([&] { return Log.Count("connected") >= 1; }));
    EXPECT_EQ(Device->BootAddress, 0xE000u);
    EXPECT_EQ(Device->BootHeader.Name, "Kiv-62");
    EXPECT_EQ(Device->BootHeader.MAC, 0x00A1B2C3);

    Sim->Device.SetSilent(true);
    ASSERT_TRUE(WaitFor([&] { return !Log.Events.empty() && Log.Events.back() == "disconnected"; }));
    Sim->Device.SetSilent(false);
    // The thread settles on the state once the handed-over event has run.
    ASSERT_TRUE(WaitFor(
        [&] { return Log.Events.back() == "connected" && Device->GetLinkState() == LinkUp; }));
    EXPECT_EQ(Device->BootHeader.Name, "Kiv-62");
}

// The port's name is a symbolic link (as udev's /dev/serial/by-id names are, or kivsim
// --link): the device behind it goes away with its node, the link is removed and made again
// to a new pseudo-terminal, and the device comes back without the port being chosen again.
TEST_F(LinkSupervision, ReplugThroughASymbolicLinkPointedAtANewPseudoTerminal)
{
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / ("kiv-link-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path link = folder / "ttyKiv";
    std::filesystem::remove(link);

    auto first = std::make_unique<TSim>(Kiv62());
    std::filesystem::create_symlink(first->Port(), link);
    Device = std::make_unique<TLocalDevice>(link.string());
    Log.Bind(*Device);
    Device->SetWakeFunction(Loop.WakeFunction());
    Device->StartLink();
    ASSERT_TRUE(WaitFor([&] { return Log.Count("connected") >= 1; }));

    first.reset();  // the adapter is pulled: its node goes
    std::filesystem::remove(link);
    ASSERT_TRUE(WaitFor([&] { return Log.Events.back() == "disconnected"; }));
    Idle(1500ms);   // tries to open the dangling name meanwhile

    auto options = Kiv62();
    options.Name = "Kiv-62b";
    auto second = std::make_unique<TSim>(options);
    std::filesystem::create_symlink(second->Port(), link);
    ASSERT_TRUE(WaitFor([&] { return Log.Events.back() == "connected"; }));
    EXPECT_EQ(Device->BootHeader.Name, "Kiv-62b");
    Device.reset();
    second.reset();
    std::filesystem::remove_all(folder);
}

TEST_F(LinkSupervision, DestroyingTheDeviceWhileItsThreadSleepsReturnsAtOnce)
{
    Attach(Kiv62());
    ASSERT_TRUE(WaitFor([&] { return Log.Count("connected") == 1; }));
    Idle(200ms);  // the thread is in its pause between cycles now
    const auto start = Clock::now();
    Device.reset();
    const double took = Seconds(Clock::now() - start);
    std::cout << "device destroyed in " << took << " s\n";
    RecordProperty("destroy_s", std::to_string(took));
    EXPECT_LT(took, 1.0);
}

TEST_F(LinkSupervision, DeviceWithoutBootAreaIsConnectedWithTheErrorAsItsStatus)
{
    auto options = Kiv62();
    options.BootArea = 0;
    Attach(options);
    ASSERT_TRUE(WaitFor([&] { return Log.Count("connected") >= 1; }));
    ASSERT_FALSE(Log.Messages.empty());
    EXPECT_EQ(Log.Messages[0], "Ошибка чтения Boot параметров. Не удалось считать Boot область.");
    EXPECT_EQ(Device->BootAddress, 0u);
    EXPECT_THROW(Device->ReadMemory(1, 64, {}), EDeviceException);
}

TEST_F(LinkSupervision, WrittenPagesReadBackAndARefusedPageStopsTheWrite)
{
    auto options = Kiv62();
    options.NakPage = 5;
    Attach(options);
    ASSERT_TRUE(WaitFor([&] { return Log.Count("connected") == 1; }));

    std::vector<std::uint8_t> image(3 * 256);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + 1);
    EXPECT_TRUE(Device->WriteMemory(image, 3, 256, {}));
    EXPECT_EQ(Sim->Device.PagesWritten(), 3u);
    EXPECT_TRUE(Device->ReadMemory(12, 64, {}));
    EXPECT_TRUE(Device->CompareMemory(image, static_cast<std::int32_t>(image.size())).empty());

    const std::vector<std::uint8_t> longer(8 * 256, 0x5A);
    EXPECT_EQ(MessageOf<EDeviceException>([&] { Device->WriteMemory(longer, 8, 256, {}); }),
              "Ошибка при записи данных! Адрес 0500");
    EXPECT_EQ(Device->PageIndex, 5);
    // The link is still watched and the line usable.
    EXPECT_TRUE(Device->ReadMemory(1, 64, {}));
    EXPECT_EQ(Log.LinkEvents(), std::vector<std::string>{"connected"});
}

// The primitives on nothing but a port and a command buffer, against the simulator's own
// protocol. The line is the scripted one, which hands each frame to the simulator and its
// answer back at once: every byte is checked, and no 10 ms time-out hangs on how soon a
// busy machine schedules the simulator and the pseudo-terminal's kernel worker.
TEST_F(LinkSupervision, EveryCommandInBothAddressForms)
{
    struct TCase {
        std::int32_t Type;
        bool Wide;
        std::uint32_t Address;  // the simulator refuses the page after this one
        const char* RefusedEnding;
    } cases[] = {
        {62, false, 0x1A00, "1B00"},
        {130, true, 0x1B600, "01B700"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Type);
        auto options = Kiv62();
        options.DeviceType = c.Type;
        options.Version = 33;
        options.Configurator = 4;
        options.NakPage = c.Address / 256 + 1;
        auto device = std::make_shared<sim::TSimProtocol>(options);
        auto line = std::make_shared<TLineState>();
        line->Respond = [device](const TBytes& Frame) {
            TBytes answer;
            for (const std::uint8_t byte : Frame)
                device->Feed(byte, answer);
            return answer;
        };
        TComPort port(std::make_unique<TFakeLine>(line));
        port.Open("sim");
        port.SetClock(std::make_shared<TVirtualLinkClock>());
        port.SetParams(9600, 8, 0, 0, 0x11);
        port.SetTimeouts(0, 10, 0, 10, 0);
        TCommandBuffer buffer{};
        TBootProtocol protocol(port, buffer);

        EXPECT_TRUE(TConnectionThread::Ping(port));
        EXPECT_EQ(protocol.ReadRam(0x12, 0x00), c.Type);
        EXPECT_EQ(protocol.ReadRam(0x10, 0x00), 33);

        std::vector<std::uint8_t> page(256);
        for (std::size_t i = 0; i < page.size(); ++i)
            page[i] = static_cast<std::uint8_t>(255 - i);
        std::array<std::uint8_t, 64> back{};
        const auto lo16 = static_cast<std::uint16_t>(c.Address & 0xFFFF);
        const auto hi16 = static_cast<std::uint16_t>(c.Address >> 16);
        const auto next = c.Address + 256;
        std::string refused;
        if (c.Wide) {
            protocol.WritePage32(lo16, hi16, page, 256);
            const auto lo = static_cast<std::uint16_t>(lo16 + 64);
            EXPECT_EQ(protocol.ReadPage32(lo, hi16, back, 64), 64u);
            refused = MessageOf<EDeviceException>([&] {
                protocol.WritePage32(static_cast<std::uint16_t>(next & 0xFFFF),
                                     static_cast<std::uint16_t>(next >> 16), page, 256);
            });
            TBootParBlock block{};
            protocol.ReadBootBuffer(block);
            EXPECT_EQ(block[0], c.Type);
            EXPECT_EQ(block[2], 33);
            EXPECT_EQ(block[4], 4);
        } else {
            const auto lo = static_cast<std::uint8_t>(c.Address & 0xFF);
            const auto hi = static_cast<std::uint8_t>(c.Address >> 8);
            protocol.WritePage16(lo, hi, page, 256);
            EXPECT_EQ(protocol.ReadPage16(static_cast<std::uint8_t>(lo + 64), hi, back, 64), 64u);
            refused = MessageOf<EDeviceException>([&] {
                protocol.WritePage16(static_cast<std::uint8_t>(next & 0xFF),
                                     static_cast<std::uint8_t>(next >> 8), page, 256);
            });
            // Only the short-block kinds answer 0x06.
            TBootParBlock block{};
            EXPECT_THROW(protocol.ReadBootBuffer(block), EPortException);
        }
        EXPECT_TRUE(std::equal(back.begin(), back.end(), page.begin() + 64));
        EXPECT_EQ(refused, std::string("Ошибка при записи данных! Адрес ") + c.RefusedEnding);
        EXPECT_EQ(device->PagesWritten(), 1u);
    }
}

}  // namespace
