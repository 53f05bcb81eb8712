// TLocalDevice without its link thread, on a scripted line: identification, the boot-area
// search, the two block layouts, the refusal rule, and the page transfers.
#include "DeviceTestKit.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv;
using namespace kiv::test;

// Drives a TLocalDevice by direct calls against a scripted bootloader and checks three things: the
// bytes put on the line, the state left in the device and the events it reports. A test sets the
// script with Fake.Modify, acts, then compares Fake.Frames() and Fake.TakeCalls(). Both hand over
// what has gathered since they were last asked, so a bare call to either throws away earlier
// traffic. Link-up runs in two steps, ReadIdentity on the line and then HandleLinkUp on its
// result. The Transfers fixture skips link-up and sets BootAddress itself, because that address is
// the limit page transfers are checked against.
class LocalDevice : public ::testing::Test {
protected:
    LocalDevice() { Log.Bind(Device()); }
    TLocalDevice& Device() { return *Fake.Device; }
    // A link-up as the link thread has it: identification on the line, then the result
    // handed to HandleLinkUp.
    void LinkUp()
    {
        TConnectionThread sender(nullptr, nullptr);
        // A failed RAM read throws here and HandleLinkUp is not reached. Unreadable boot
        // parameters do not throw: they travel inside the identity, and HandleLinkUp turns them
        // into the device's status.
        TIdentity identity = Device().ReadIdentity();
        Device().HandleLinkUp(sender, identity);
    }
    std::uint32_t ReadBootArea(TBootParBlock& Block)
    {
        TBootProtocol protocol = Device().Protocol();
        return TLocalDevice::ReadBootArea(protocol, TIdentity{}, Block, 64);
    }
    void PlaceBlock(std::uint32_t BootArea, const TBootParBlock& Block)
    {
        Fake.Modify([&](TFakeBootloader& b) {
            // The block sits 0x80 above the start of its area, so area 0xE000 is probed at 0xE080.
            std::copy(Block.begin(), Block.end(), b.Flash.begin() + BootArea + 0x80);
            // Assigning replaces the whole set, so an area placed earlier stops answering even
            // though its bytes are still in Flash.
            b.Answering16 = std::set<std::uint32_t>{BootArea + 0x80};
        });
    }

    TFakeDevice Fake;
    TEventLog Log;
};

TEST_F(LocalDevice, ConstructorSetsTheLineUpAndSendsNothing)
{
    EXPECT_TRUE(Fake.Frames().empty());
    EXPECT_EQ(Device().GetLinkState(), LinkUnknown);
    EXPECT_EQ(Device().PageIndex, 0);
    // With a Boot address of 0 the size check refuses even a single page, so no transfer can run
    // before a device has been identified.
    EXPECT_EQ(Device().BootAddress, 0u);
}

TEST_F(LocalDevice, BootAreaSearchTriesE080Then7080Then3880WithoutFlush)
{
    struct TCase {
        std::uint32_t Area;
        std::size_t Tries;
        std::uint32_t BootAddress;
    } cases[] = {{0xE000, 1, 0xE000}, {0x7000, 2, 0x7000}, {0x3800, 3, 0x3800}};
    // The address follows the command low byte first: 0x04, 0x80, 0xE0 asks for 0xE080.
    const std::vector<TBytes> order{{0x04, 0x80, 0xE0}, {0x04, 0x80, 0x70}, {0x04, 0x80, 0x38}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Area);
        PlaceBlock(c.Area, MakeBlock());
        Fake.TakeCalls();
        TBootParBlock block{};
        EXPECT_EQ(ReadBootArea(block), c.BootAddress);
        EXPECT_EQ(block, MakeBlock());
        // The search must stop at the first area that answers. For 0x7000 that means two frames,
        // the unanswered one for 0xE080 and then the one for 0x7080.
        EXPECT_EQ(Fake.Frames(), std::vector<TBytes>(order.begin(), order.begin() + c.Tries));
        for (const auto& call : Fake.TakeCalls())
            EXPECT_EQ(call, "write");
    }
}

TEST_F(LocalDevice, BootAreaNowhereRaisesTheSearchMessage)
{
    // An empty set leaves all three probes unanswered, hence the three frames counted below.
    Fake.Modify([](TFakeBootloader& b) { b.Answering16 = std::set<std::uint32_t>{}; });
    TBootParBlock block{};
    EXPECT_EQ(MessageOf<EDeviceException>([&] { ReadBootArea(block); }),
              "Ошибка чтения Boot параметров. Не удалось считать Boot область.");
    EXPECT_EQ(Fake.Frames().size(), 3u);
}

TEST_F(LocalDevice, DeviceKindDecidesHowTheBootParametersAreFetched)
{
    struct TCase {
        std::uint8_t Type;
        std::uint32_t BootAddress;
        std::uint8_t Address4b;
        const char* Family;
    } cases[] = {
        {100, 0x7000, 0, nullptr}, {92, 0x7000, 0, nullptr},      {113, 0x7000, 0, nullptr},
        {115, 0xE000, 0, nullptr}, {109, 0x3FFFC, 1, "TVesk11M"}, {130, 0x1B7FF, 1, "TKiv9C18"},
        {131, 0x3FFFC, 1, "TKiv23"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Type));
        Fake.Modify([&](TFakeBootloader& b) {
            b.DeviceType = c.Type;
            b.BootBuffer = MakeShortAnswer(c.Type, 21, 3, 7, 5);
        });
        const TIdentity identity = Device().ReadIdentity();
        // Two RAM reads, then 0x06 for the short block. No 0x04 frame appears, so for these types
        // the Boot address follows from the device type and not from a search.
        EXPECT_EQ(Fake.Frames(),
                  (std::vector<TBytes>{{0x01, 0x12, 0x00}, {0x01, 0x10, 0x00}, {0x06}}));
        EXPECT_EQ(identity.BootAddress, c.BootAddress);
        EXPECT_EQ(identity.Address4b, c.Address4b);
        // A std::string must not be built from a null pointer, so a device without a family
        // becomes "none" on both sides.
        EXPECT_EQ(std::string(identity.Family ? identity.Family->ClassName() : "none"),
                  std::string(c.Family ? c.Family : "none"));
        EXPECT_EQ(identity.BootHeader.DeviceID, c.Type);
        EXPECT_EQ(identity.BootHeader.AppVersion, 21);
        EXPECT_EQ(identity.BootHeaderSource, TBootHeaderSource::ShortBlock);
    }
}

// A short block carries six fields; nothing of an earlier device's full block stays beside them.
TEST_F(LocalDevice, ShortBlockGivesItsSixFieldsAndNothingElse)
{
    // Fills the header from a full block first, so that any field the short block fails to reset
    // shows up in the comparison with the otherwise default header.
    Device().DecodeBootPar(MakeBlock());
    TBootHeader expected;
    Fake.Modify([](TFakeBootloader& b) {
        b.DeviceType = 101;
        b.BootBuffer = MakeShortAnswer(101, 0x0203, 0x0405, 0xFFFF, 0x0607);
    });
    // Drops whatever decoding the full block reported, leaving only the link-up's own events to
    // compare.
    Log.Events.clear();
    LinkUp();
    expected.DeviceID = 101;
    expected.AppDeviceID = 101;
    expected.AppVersion = 0x0203;
    expected.AppConfigurator = 0x0405;
    // 0xFFFF has to arrive as 65535, not as a negative number or a "not set" mark.
    expected.ParAppBoot = 65535;
    expected.BootID = 0x0607;
    EXPECT_EQ(Device().BootHeader, expected);
    EXPECT_EQ(Device().BootHeaderSource, TBootHeaderSource::ShortBlock);
    EXPECT_EQ(Log.Events, (std::vector<std::string>{"header", "connected"}));
}

TEST_F(LocalDevice, Type56RefusedVersions)
{
    struct TCase {
        std::uint8_t Version;
        bool Refused;
    } cases[] = {{13, true}, {131, true}, {159, true}, {0, true},
                 {14, false}, {130, false}, {160, false}};
    PlaceBlock(0xE000, MakeBlock());
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Version));
        Fake.Modify([&](TFakeBootloader& b) { b.Version = c.Version; });
        Log.Events.clear();
        Log.Messages.clear();
        LinkUp();
        std::string message;
        Device().GetDeviceMessageLocked(message);
        const auto frames = Fake.Frames();
        if (c.Refused) {
            EXPECT_EQ(message, "Версия прибора " + std::to_string(c.Version) +
                                   " не поддерживает обновление прошивки!");
            // Reported once, as connected with its refusal as status.
            EXPECT_EQ(Log.Events, (std::vector<std::string>{"message", "connected"}));
            EXPECT_EQ(frames.size(), 2u);  // the two RAM reads, no boot parameters
            EXPECT_EQ(Device().BootHeaderSource, TBootHeaderSource::None);
            EXPECT_EQ(Device().BootAddress, 0u);
        } else {
            EXPECT_EQ(message, "");
            EXPECT_EQ(Log.Events, (std::vector<std::string>{"header", "connected"}));
            EXPECT_EQ(Device().BootAddress, 0xE000u);
        }
    }
}

TEST_F(LocalDevice, RefusalStandsOnlyForTheDeviceThatEarnedIt)
{
    PlaceBlock(0xE000, MakeBlock());
    Fake.Modify([](TFakeBootloader& b) { b.Version = 13; });
    LinkUp();
    Fake.Modify([](TFakeBootloader& b) { b.Version = 20; });
    LinkUp();
    // Starts non-empty to prove that the call overwrites the string when there is no message,
    // instead of leaving it alone.
    std::string message = "untouched";
    Device().GetDeviceMessageLocked(message);
    EXPECT_EQ(message, "");
    // LinkEvents leaves out "header", so the accepted second link-up adds only "connected".
    EXPECT_EQ(Log.LinkEvents(), (std::vector<std::string>{"message", "connected", "connected"}));
}

TEST_F(LocalDevice, UnreadableBootParametersBecomeTheStatusAndStopTransfers)
{
    struct TCase {
        const char* What;
        std::function<void(TFakeBootloader&)> Setup;
        std::string Message;
    } cases[] = {
        {"no boot area", [](TFakeBootloader& b) { b.Answering16 = std::set<std::uint32_t>{}; },
         "Ошибка чтения Boot параметров. Не удалось считать Boot область."},
        {"wrong magic", [](TFakeBootloader& b) { b.Flash[0xE080 + 3] = 0x00; },
         "Не обнаружена область BootPar"},
        {"no answer to 0x06", [](TFakeBootloader& b) { b.DeviceType = 100; },
         "Прочитанное количество байт 0 не соответствует запрашиваемому количеству 128"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // A good device first, so there is a previous header and Boot address to keep.
        PlaceBlock(0xE000, MakeBlock());
        // Each round undoes the previous case: PlaceBlock restores the block's bytes and the
        // answering address, and this line restores a type whose parameters come from the
        // boot-area search.
        Fake.Modify([](TFakeBootloader& b) { b.DeviceType = 62; });
        LinkUp();
        ASSERT_EQ(Device().BootAddress, 0xE000u);
        ASSERT_EQ(Device().BootHeaderSource, TBootHeaderSource::FullBlock);

        // The cases fail at different stages: no probe is answered; a block is found but its
        // fourth byte is wrong; or type 100 switches to command 0x06, for which this test supplies
        // no answer.
        Fake.Modify(c.Setup);
        Log.Events.clear();
        LinkUp();
        EXPECT_EQ(Log.LinkEvents(), (std::vector<std::string>{"message", "connected"}));
        EXPECT_EQ(Log.Count("header"), 0u);
        EXPECT_EQ(Log.Messages.back(), c.Message);
        EXPECT_EQ(Device().BootAddress, 0u);
        // Nothing of the previous device's header passes for this one's.
        EXPECT_EQ(Device().BootHeader, TBootHeader{});
        EXPECT_EQ(Device().BootHeaderSource, TBootHeaderSource::None);
        // Discards the link-up's frames, so the emptiness check below concerns ReadMemory alone.
        Fake.Frames();
        EXPECT_THROW(Device().ReadMemory(1, 64, {}), EDeviceException);
        EXPECT_TRUE(Fake.Frames().empty());
    }
}

TEST_F(LocalDevice, FailedRamReadLeavesTheIdentification)
{
    Fake.Modify([](TFakeBootloader& b) { b.RamMute = true; });
    EXPECT_EQ(MessageOf<EDeviceException>([&] { Device().ReadIdentity(); }),
              "Ошибка чтения ОЗУ. Прочитанное количество байт 3 не соответствует "
              "запрашиваемому количеству 4");
    // Unlike bad boot parameters, this failure leaves as an exception and reports nothing.
    EXPECT_TRUE(Log.Events.empty());
}

// ---- transfers

class Transfers : public LocalDevice {
protected:
    // Every 64-byte page of Flash is filled with its own number modulo 256, so a read byte tells
    // which page it came from. The limit of 0xE000 leaves room for 896 such pages.
    Transfers()
    {
        Fake.Modify([](TFakeBootloader& b) {
            for (std::size_t i = 0; i < b.Flash.size(); ++i)
                b.Flash[i] = static_cast<std::uint8_t>(i / 64);
        });
        Device().BootAddress = 0xE000;
    }
    // Builds a progress handler that asks for cancellation once Page pages are done. Positions
    // start at 1, so -1 never cancels. The handler captures the fixture and must not outlive it.
    TProgressEvent CancelAt(std::int32_t Page)
    {
        return [this, Page](TDevice& Sender, std::int32_t Position, std::int32_t Total,
                            bool& Cancel, const std::string& Text) {
            EXPECT_EQ(&Sender, &Device());
            EXPECT_EQ(Text, "");
            EXPECT_FALSE(Cancel);
            Progress.push_back(Position);
            LastTotal = Total;
            if (Position == Page)
                Cancel = true;
        };
    }
    // Grows over all transfers of a test and is not cleared between them.
    std::vector<std::int32_t> Progress;
    std::int32_t LastTotal = 0;
};

TEST_F(Transfers, ReadClearsBreakFlushesAndFillsMemoryPageByPage)
{
    EXPECT_TRUE(Device().ReadMemory(4, 64, CancelAt(-1)));
    EXPECT_EQ(Progress, (std::vector<std::int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(LastTotal, 4);
    EXPECT_EQ(Device().PageIndex, 4);
    const auto calls = Fake.TakeCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "break off");
    EXPECT_EQ(calls[1], "flush");
    EXPECT_EQ(Fake.Frames(), (std::vector<TBytes>{{0x04, 0x00, 0x00}, {0x04, 0x40, 0x00},
                                                   {0x04, 0x80, 0x00}, {0x04, 0xC0, 0x00}}));
    for (std::size_t i = 0; i < 256; ++i)
        ASSERT_EQ(Device().Memory[i], i / 64) << i;
}

TEST_F(Transfers, CancelAfterPageThreeOfTen)
{
    EXPECT_FALSE(Device().ReadMemory(10, 64, CancelAt(3)));
    // Cancelling takes effect after the reported page: three pages are counted and no fourth
    // request goes out.
    EXPECT_EQ(Device().PageIndex, 3);
    EXPECT_EQ(Fake.Frames().size(), 3u);

    const TBytes data(10 * 128, 0x42);
    EXPECT_FALSE(Device().WriteMemory(data, 10, 128, CancelAt(3)));
    EXPECT_EQ(Device().PageIndex, 3);
    EXPECT_EQ(Fake.Frames().size(), 3u);
}

TEST_F(Transfers, SizeAtBootAddressPassesAndOneMoreIsRefusedBeforeAnyTraffic)
{
    Device().BootAddress = 128;
    EXPECT_TRUE(Device().ReadMemory(2, 64, {}));
    Fake.Frames();
    Fake.TakeCalls();
    Device().BootAddress = 127;
    EXPECT_EQ(MessageOf<EDeviceException>([&] { Device().ReadMemory(2, 64, {}); }),
              "Количество 128 байт больше адреса Boot 127 байт");
    EXPECT_TRUE(Fake.Frames().empty());
    EXPECT_TRUE(Fake.TakeCalls().empty());
}

TEST_F(Transfers, PreviousTransferPagesArePrefilledWithFF)
{
    Device().Memory.fill(0x11);
    // The first read after construction marks nothing.
    EXPECT_TRUE(Device().ReadMemory(2, 64, {}));
    // Byte 127 belongs to page 1 and was read; byte 128 lies just past the transfer and keeps its
    // old fill.
    EXPECT_EQ(Device().Memory[127], 1);
    EXPECT_EQ(Device().Memory[128], 0x11);

    EXPECT_TRUE(Device().ReadMemory(5, 64, {}));
    Device().Memory.fill(0x22);  // so the marks are told from read bytes
    // Cancelled after one page: the previous transfer's five pages were marked before it.
    EXPECT_FALSE(Device().ReadMemory(3, 64, CancelAt(1)));
    // Page 0 was marked too, then overwritten by the one page read, whose content is 0. The mark
    // covers 5 * 64 = 320 bytes, so byte 320 is the first left alone.
    EXPECT_EQ(Device().Memory[63], 0);
    for (std::size_t i = 64; i < 5 * 64; ++i)
        ASSERT_EQ(Device().Memory[i], 0xFF) << i;
    EXPECT_EQ(Device().Memory[5 * 64], 0x22);
}

TEST_F(Transfers, PrefillStopsAtTheEndOfTheImage)
{
    // High enough for the 1024 * 64 = 65536 bytes read next, which 0xE000 would refuse.
    Device().BootAddress = 0x3FFFC;
    EXPECT_TRUE(Device().ReadMemory(1024, 64, {}));  // PageIndex 1024
    Device().Memory.fill(0x22);
    // The scripted answer has to match the larger page length asked for below.
    Fake.Modify([](TFakeBootloader& b) { b.ReadLength = 2048; });
    // 1024 pages of 2048 bytes would reach far past the image: the mark stops at its end.
    EXPECT_TRUE(Device().ReadMemory(1, 2048, {}));
    EXPECT_EQ(Device().Memory[2048], 0xFF);
    EXPECT_EQ(Device().Memory[ImageSize - 1], 0xFF);
}

TEST_F(Transfers, SixteenBitFormDropsAddressBitsAbove15)
{
    Device().BootAddress = 0x20000;  // the check lets this long read through
    EXPECT_TRUE(Device().ReadMemory(1026, 64, {}));
    const auto frames = Fake.Frames();
    ASSERT_EQ(frames.size(), 1026u);
    // Page 1024 starts at 0x10000, whose low 16 bits are 0, so its frame equals that of page 0.
    EXPECT_EQ(frames[1024], (TBytes{0x04, 0x00, 0x00}));
    EXPECT_EQ(frames[1025], (TBytes{0x04, 0x40, 0x00}));
}

TEST_F(Transfers, FamilyDeviceUsesThirtyTwoBitFrames)
{
    Fake.Modify([](TFakeBootloader& b) {
        b.DeviceType = 130;
        b.BootBuffer = MakeShortAnswer(130, 9, 0, 1, 1);
    });
    // Sets Address4b and replaces the fixture's limit with 0x1B7FF, which is 112639.
    LinkUp();
    ASSERT_EQ(Device().Address4b, 1);
    Fake.Frames();
    // The whole application area: 112639 / 64 whole pages.
    EXPECT_TRUE(Device().ReadMemory(112639 / 64, 64, {}));
    const auto frames = Fake.Frames();
    ASSERT_EQ(frames.size(), 1759u);
    EXPECT_EQ(frames[1], (TBytes{0x08, 0x40, 0x00, 0x00, 0x00}));
    // The last of 1759 pages starts at 1758 * 64 = 0x1B780, sent low byte first in four bytes. The
    // remaining 63 bytes do not fill a page and are not read.
    EXPECT_EQ(frames.back(), (TBytes{0x08, 0x80, 0xB7, 0x01, 0x00}));
    EXPECT_EQ(Device().Memory[0x1B780], 0x1B780 / 64 % 256);

    const TBytes data(256, 0x3C);
    EXPECT_TRUE(Device().WriteMemory(data, 2, 128, {}));
    const auto writes = Fake.Frames();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(TBytes(writes[1].begin(), writes[1].begin() + 5), (TBytes{0x09, 0x80, 0, 0, 0}));
    // One command byte, four address bytes and 128 bytes of data.
    EXPECT_EQ(writes[1].size(), 133u);
}

TEST_F(Transfers, UnacknowledgedPageStopsTheWriteAndReleasesTheLine)
{
    // 0x100 is the start of page 2 at 128 bytes a page. Two pages are acknowledged and counted,
    // and the third frame is sent but refused.
    Fake.Modify([](TFakeBootloader& b) { b.NakAtAddress = 0x100; });
    const TBytes data(4 * 128, 0x42);
    EXPECT_EQ(MessageOf<EDeviceException>([&] { Device().WriteMemory(data, 4, 128, {}); }),
              "Ошибка при записи данных! Адрес 0100");
    EXPECT_EQ(Device().PageIndex, 2);
    EXPECT_EQ(Fake.Frames().size(), 3u);
    // The line is free again.
    EXPECT_TRUE(Device().ReadMemory(1, 64, {}));
}

TEST_F(Transfers, BrokenContractsAreRefusedBeforeAnyTraffic)
{
    // 4096 bytes would fit below the Boot address, so it is the page length that is refused.
    // Broken calls raise std::invalid_argument, unlike the size check's EDeviceException.
    EXPECT_THROW(Device().ReadMemory(1, 4096, {}), std::invalid_argument);
    // The data must be exactly pages times page length: 100 bytes cannot fill one page of 128.
    EXPECT_THROW(Device().WriteMemory(TBytes(100), 1, 128, {}), std::invalid_argument);
    EXPECT_THROW(Device().WriteMemory(TBytes(4096), 1, 4096, {}), std::invalid_argument);
    EXPECT_TRUE(Fake.Frames().empty());
}

}  // namespace
