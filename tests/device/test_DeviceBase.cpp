// TDevice's own work: the full boot block, the size check, the byte comparison; and the
// choice of a device family.
#include "DeviceTestKit.h"
#include "KivClassUnit.h"

#include <gtest/gtest.h>

namespace {

using namespace kiv;
using namespace kiv::test;

// Runs the shared device code without a port or a thread: the subclass stubs the two virtual
// methods and counts boot header events. The decoding tests build a block from named fields with
// MakeBlock, pass it to DecodeBootPar and then read BootHeader and the event count. The size and
// comparison tests set BootAddress or Memory directly, and the last test asks the factory for a
// family by type number.
class TBareDevice : public TDevice {
public:
    bool WriteMemory(std::span<const std::uint8_t>, std::int32_t, std::int32_t,
                     const TProgressEvent&) override
    {
        return false;
    }
    void StartLink() override {}
    int HeaderEvents = 0;
    TBareDevice()
    {
        // The handler captures this, so the object has to stay where it was built for as long as a
        // decode can raise the event.
        SetOnBootHeader([this](TDevice&) { ++HeaderEvents; });
    }
};

TEST(DecodeBootPar, DecodesEveryFieldAndLeavesTheApplicationFields)
{
    TBareDevice device;
    // Values other than zero, so that a decode which cleared these fields would show.
    device.BootHeader.AppDeviceID = 61;
    device.BootHeader.AppVersion = 17;
    device.BootHeader.AppConfigurator = 4;
    TBlockFields f;
    f.Processor = 0xC4;
    f.DeviceID = 0xABCD;
    f.BootID = 300;
    f.BootVer = 2;
    f.VerSecF = 0x0102;
    f.Name = {0x41, 0x00, 0x42, 0xFF, 0x43};
    f.Revision = 7;
    f.Modification = 65535;
    f.KeyID = 0x1234;
    f.ParAppBoot = 0xFFFF;
    device.DecodeBootPar(MakeBlock(f));

    const TBootHeader& h = device.BootHeader;
    EXPECT_EQ(h.Processor, 0xC4);
    EXPECT_EQ(h.DeviceID, 0xABCD);
    EXPECT_EQ(h.BootID, 300);
    EXPECT_EQ(h.BootVer, 2);
    EXPECT_EQ(h.VerSecF, 0x0102);
    EXPECT_EQ(h.Name, "ABC");  // 00 and FF skipped wherever they stand
    EXPECT_EQ(h.Revision, 7);
    EXPECT_EQ(h.Modification, 65535);
    EXPECT_EQ(h.KeyID, 0x1234);
    EXPECT_EQ(h.ParAppBoot, 65535);
    // Each of the bytes 40 to 47 gives one hex digit, so byte 40 holds 1 and byte 47 holds 8. The
    // cast compares the bit pattern, as the top bit is set.
    EXPECT_EQ(static_cast<std::uint32_t>(h.MAC), 0x87654321u);  // byte 40 least significant
    EXPECT_EQ(h.AppDeviceID, 61);
    EXPECT_EQ(h.AppVersion, 17);
    EXPECT_EQ(h.AppConfigurator, 4);
    EXPECT_EQ(device.HeaderEvents, 1);
}

TEST(DecodeBootPar, IgnoredBytesAndHighNibblesHaveNoEffect)
{
    TBareDevice plain, noisy;
    TBootParBlock block = MakeBlock();
    plain.DecodeBootPar(block);
    block[5] = 0x55;
    block[34] = 0x66;
    block[35] = 0x77;
    for (std::size_t i = 48; i < 64; ++i)
        block[i] = static_cast<std::uint8_t>(i);
    // Only the high nibble changes: a digit stored as 0x01 becomes 0xA1 and must still decode as
    // 1.
    for (std::size_t k = 40; k < 48; ++k)
        block[k] = static_cast<std::uint8_t>(block[k] | 0xA0);
    noisy.DecodeBootPar(block);
    EXPECT_EQ(noisy.BootHeader, plain.BootHeader);
}

TEST(DecodeBootPar, NameBytesAreCharacterCodes)
{
    // The expected names are UTF-8, so the single byte 0xC0 comes out as two. The literal is split
    // before "A" because a hex escape would otherwise take that letter as another digit.
    struct TCase {
        std::vector<std::uint8_t> Bytes;
        std::string Name;
    } cases[] = {
        {{}, ""},                                 // sixteen 0xFF
        {std::vector<std::uint8_t>(16, 0x00), ""},
        {{0xC0, 0x41}, "\xC3\x80" "A"},           // 0xC0 is U+00C0
        {{0x00, 0x00, 0x5A}, "Z"},                // a 0x00 does not end the name
    };
    for (const auto& c : cases) {
        TBareDevice device;
        TBlockFields f;
        f.Name = c.Bytes;
        device.DecodeBootPar(MakeBlock(f));
        EXPECT_EQ(device.BootHeader.Name, c.Name);
    }
}

TEST(DecodeBootPar, ErasedMacGivesEightF)
{
    TBareDevice device;
    TBlockFields f;
    // The low nibble of 0xFF is F, eight times over; erased digits are decoded like others and
    // raise no error.
    f.MacDigits.fill(0xFF);
    device.DecodeBootPar(MakeBlock(f));
    EXPECT_EQ(static_cast<std::uint32_t>(device.BootHeader.MAC), 0xFFFFFFFFu);
}

TEST(DecodeBootPar, SwappedMagicFailsAndKeepsThePreviousHeader)
{
    TBareDevice device;
    device.DecodeBootPar(MakeBlock());
    // A copy, since a reference would compare the header with itself.
    const TBootHeader before = device.BootHeader;
    TBlockFields other;
    // Differs from the first block, so a header partly overwritten before the magic check would be
    // noticed.
    other.DeviceID = 99;
    TBootParBlock block = MakeBlock(other);
    block[2] = 0x12;
    block[3] = 0x34;
    EXPECT_EQ(MessageOf<EDeviceException>([&] { device.DecodeBootPar(block); }),
              "Не обнаружена область BootPar");
    EXPECT_EQ(device.BootHeader, before);
    // The one event is from the first decode; a rejected block raises none.
    EXPECT_EQ(device.HeaderEvents, 1);
}

// In the ReadMemory case 2^26 pages of 64 bytes make 2^32, which would wrap to 0 in 32 bits and
// pass the limit.
TEST(CheckSize, BootAddressIsTheLimit)
{
    TBareDevice device;
    device.BootAddress = 0xE000;
    EXPECT_NO_THROW(device.CheckSize(0xE000));
    // The size is compared as a signed number; taken as unsigned, -1 would be far above the limit.
    EXPECT_NO_THROW(device.CheckSize(-1));
    EXPECT_EQ(MessageOf<EDeviceException>([&] { device.CheckSize(0xE001); }),
              "Количество 57345 байт больше адреса Boot 57344 байт");
    // A page count times a page size that would wrap round in 32 bits still fails.
    EXPECT_THROW(device.ReadMemory(1 << 26, 64, {}), EDeviceException);
}

TEST(CompareMemory, ListsOffsetFileByteDeviceByte)
{
    TBareDevice device;
    std::vector<std::uint8_t> file(1000, 0xFF);
    device.Memory.fill(0xFF);
    EXPECT_TRUE(device.CompareMemory(file, 0).empty());
    // Set in descending order, while the result must come in ascending offsets.
    file[300] = 0x0A;
    file[7] = 0x00;
    device.Memory[999] = 0x5B;
    EXPECT_EQ(device.CompareMemory(file, 1000),
              (std::vector<std::string>{"7", "00", "FF", "300", "0A", "FF", "999", "FF", "5B"}));
    // The count is exclusive: 300 covers offsets 0 to 299, so the difference at 300 is left out.
    EXPECT_EQ(device.CompareMemory(file, 300), (std::vector<std::string>{"7", "00", "FF"}));
    EXPECT_THROW(device.CompareMemory(file, 1001), std::invalid_argument);
}

TEST(KivFactory, ChoosesTheFamilyByTheLowEightBits)
{
    struct TCase {
        std::int32_t Type;
        const char* Class;  // null: no family
        std::uint32_t BootAddress;
    } cases[] = {
        {109, "TVesk11M", 262140}, {111, "TVesk11M", 262140}, {117, "TVesk11M", 262140},
        {118, "TVesk11M", 262140}, {129, "TKiv9C18", 112639}, {130, "TKiv9C18", 112639},
        {131, "TKiv23", 262140},   {132, "TKiv23", 262140},   {132 + 256, "TKiv23", 262140},
        {110, nullptr, 0},         {56, nullptr, 0},          {128, nullptr, 0},
        {133, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Type);
        const auto family = TKivFactory::CreateFamily(c.Type, 5);
        if (!c.Class) {
            EXPECT_EQ(family, nullptr);
            continue;
        }
        // Has to be an ASSERT, as the lines below dereference the pointer.
        ASSERT_NE(family, nullptr);
        EXPECT_STREQ(family->ClassName(), c.Class);
        EXPECT_EQ(family->GetBootAddress(), c.BootAddress);
        EXPECT_EQ(family->GetAddress4b(), 1);
        // The whole type number is kept: 388 selects the family as 132 (388 - 256) but stays 388
        // here.
        EXPECT_EQ(family->AppDeviceID, c.Type);
        EXPECT_EQ(family->AppVersion, 5);
    }
}

}  // namespace
