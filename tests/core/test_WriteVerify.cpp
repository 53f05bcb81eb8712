// The write with its verification as one operation on the line, against a scripted device
// whose link thread runs in virtual time: what a cancel does at each point, that no link event
// falls between the pages and their reading back, and the checks made before the first page.
#include "DeviceTestKit.h"
#include "KivUpdaterUnit.h"
#include "PatternFirmware.h"
#include "TempDir.h"
#include "WriteVerifyUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace kiv;
using namespace kiv::test;
using namespace std::chrono_literals;

constexpr std::int32_t MacA = 0x11111111;
constexpr std::int32_t MacB = 0x22222222;

// A type-56 block (full layout, processor 2) with the given MAC: one hex digit a byte, the
// least significant first.
TBootParBlock BlockWithMac(std::int32_t Mac)
{
    TBlockFields fields;
    fields.Processor = 2;
    fields.DeviceID = 56;
    for (unsigned k = 0; k < 8; ++k)
        fields.MacDigits[k] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(Mac) >> (4 * k)) & 0xF);
    return MakeBlock(fields);
}

class WriteVerify : public TTempDirTest {
protected:
    void SetUp() override
    {
        TTempDirTest::SetUp();
        Line->Respond = [this](const TBytes& Frame) {
            std::lock_guard lock(BootMutex);
            return Boot(Frame);
        };
        PutBlock(MacA);
        Updater.SetWakeFunction(Loop.WakeFunction());
        Updater.SetDeviceFactory([this](const std::string& Name) {
            auto device = std::make_unique<TLocalDevice>(Name, std::make_unique<TFakeLine>(Line));
            device->SetClock(std::make_shared<TVirtualLinkClock>());
            return device;
        });
        // Three pages of 128 bytes, six blocks to read back.
        Updater.LoadFromFile(WritePatternFirmware(PathOf("fw.kfu"), 300));
        Updater.SetPort("fake");
        Updater.Connect([this](TDevice&) { ++Connected; Updater.SetConnected(true); },
                        [this](TDevice&) { Updater.SetConnected(false); }, {});
        ASSERT_TRUE(Loop.RunUntil([&] { return Connected == 1; }, 20s));
        ASSERT_EQ(Updater.DeviceIdentity(), (TDeviceIdentity{56, MacA}));
        Line->TakeFrames();
    }

    void PutBlock(std::int32_t Mac)
    {
        std::lock_guard lock(BootMutex);
        const TBootParBlock block = BlockWithMac(Mac);
        std::copy(block.begin(), block.end(), Boot.Flash.begin() + 0xE080);
    }

    std::size_t PagesSent()
    {
        std::size_t pages = 0;
        for (const TBytes& frame : Line->TakeFrames())
            pages += frame.at(0) == 0x05;
        return pages;
    }

    // Steps that record where they stood; OnStep may act at a step (a Cancel pressed then).
    TWriteVerifySteps Recording()
    {
        TWriteVerifySteps steps;
        steps.OnWriteStep = [this](std::int32_t Position, std::int32_t) {
            WriteSteps.push_back(Position);
            if (OnWriteStep)
                OnWriteStep(Position);
        };
        steps.OnVerifyStep = [this](std::int32_t Position, std::int32_t) {
            VerifySteps.push_back(Position);
            if (OnVerifyStep)
                OnVerifyStep(Position);
        };
        return steps;
    }

    std::shared_ptr<TLineState> Line = std::make_shared<TLineState>();
    std::mutex BootMutex;
    TFakeBootloader Boot;
    TSimpleEventLoop Loop;
    pugi::xml_document Document;
    TKivUpdater Updater{Document};
    TCancelRequest Cancel;
    int Connected = 0;
    std::vector<std::int32_t> WriteSteps;
    std::vector<std::int32_t> VerifySteps;
    std::function<void(std::int32_t)> OnWriteStep;
    std::function<void(std::int32_t)> OnVerifyStep;
};

// The window's case: the worker waits for the line (a link cycle or an identification holds
// it) and Cancel is pressed meanwhile. Nothing is sent, and the device keeps its firmware.
TEST_F(WriteVerify, ACancelBeforeTheFirstPageSendsNothing)
{
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        const TLocalDevice::TLineHold hold(*Updater.GetDevice());
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    std::atomic<bool> done{false};
    TWriteVerifyResult result;
    std::thread worker([&] {
        result = WriteAndVerify(Updater, Cancel, Recording(), Updater.DeviceIdentity());
        done = true;
    });
    std::this_thread::sleep_for(20ms);
    Cancel.Request();
    release.set_value();
    holder.join();
    ASSERT_TRUE(Loop.RunUntil([&] { return done.load(); }, 20s));
    worker.join();

    EXPECT_EQ(result.Outcome, TWriteVerifyOutcome::CancelledBeforeStart);
    EXPECT_EQ(PagesSent(), 0u);
    EXPECT_EQ(WriteSteps, std::vector<std::int32_t>{0});
    EXPECT_FALSE(Updater.IsHalfWritten());
}

struct TCancelCase {
    const char* What;
    bool InVerification;  // else during the write
    std::int32_t AtStep;
    TWriteVerifyOutcome Outcome;
    std::size_t Pages;
    bool HalfWritten;
    std::vector<std::int32_t> VerifySteps;
};

void PrintTo(const TCancelCase& c, std::ostream* os) { *os << c.What; }

class WriteVerifyCancel : public WriteVerify, public ::testing::WithParamInterface<TCancelCase> {};

// A cancel stops what is still to come and nothing that is done: a write stopped between
// pages is half-written; once every page is acknowledged the write is complete, and a cancel
// can only stop its verification, which leaves the device unmarked.
TEST_P(WriteVerifyCancel, StopsOnlyWhatIsLeft)
{
    const TCancelCase& c = GetParam();
    (c.InVerification ? OnVerifyStep : OnWriteStep) = [&](std::int32_t Position) {
        if (Position == c.AtStep)
            Cancel.Request();
    };
    const TWriteVerifyResult result = WriteAndVerify(Updater, Cancel, Recording());
    EXPECT_EQ(result.Outcome, c.Outcome);
    EXPECT_EQ(PagesSent(), c.Pages);
    EXPECT_EQ(result.PagesWritten, static_cast<std::int32_t>(c.Pages));
    EXPECT_EQ(Updater.IsHalfWritten(), c.HalfWritten);
    EXPECT_EQ(VerifySteps, c.VerifySteps);
}

INSTANTIATE_TEST_SUITE_P(
    Points, WriteVerifyCancel,
    ::testing::Values(
        TCancelCase{"after page 2 of 3", false, 2, TWriteVerifyOutcome::WriteCancelled, 2, true, {}},
        TCancelCase{"while the last page is acknowledged", false, 3, TWriteVerifyOutcome::Identical, 3,
                    false, {0, 1, 2, 3, 4, 5, 6}},
        TCancelCase{"after block 2 of the verification", true, 2,
                    TWriteVerifyOutcome::VerificationCancelled, 3, false, {0, 1, 2}}),
    [](const ::testing::TestParamInfo<TCancelCase>& Info) {
        return std::string(Info.param.InVerification ? "Verification" : "Write") + "Step" +
               std::to_string(Info.param.AtStep);
    });

// Between the last page and the verification another device comes to the port, and the link
// supervision is asked to identify again: no cycle may run before the verification is done,
// so the device verified is the device written. The new device is reported afterwards.
TEST_F(WriteVerify, NoLinkEventFallsBetweenThePagesAndTheirVerification)
{
    TWriteVerifySteps steps = Recording();
    steps.OnPagesWritten = [&] {
        PutBlock(MacB);
        Updater.GetDevice()->ResetLinkState();
        // Virtual time: a tenth of a real second is a hundred seconds of link cycles.
        std::this_thread::sleep_for(100ms);
    };
    const TWriteVerifyResult result = WriteAndVerify(Updater, Cancel, steps, Updater.DeviceIdentity());
    EXPECT_EQ(result.Outcome, TWriteVerifyOutcome::Identical);
    EXPECT_EQ(Connected, 1) << "a link event ran inside the operation";
    EXPECT_EQ(Updater.DeviceIdentity(), (TDeviceIdentity{56, MacA}));
    EXPECT_FALSE(Updater.IsHalfWritten());

    ASSERT_TRUE(Loop.RunUntil([&] { return Connected == 2; }, 20s));
    EXPECT_EQ(Updater.DeviceIdentity(), (TDeviceIdentity{56, MacB}));
}

// What the caller found ready is checked once the line is held: a link-up of another device,
// or a link lost, while the line was awaited stops the write before its first page.
TEST_F(WriteVerify, AnotherDeviceOrNoLinkOnceTheLineIsHeldSendsNothing)
{
    EXPECT_EQ(MessageOf<EDeviceException>(
                  [&] { WriteAndVerify(Updater, Cancel, Recording(), TDeviceIdentity{56, MacB}); }),
              DeviceChangedText);
    Updater.SetConnected(false);
    EXPECT_EQ(MessageOf<EDeviceException>(
                  [&] { WriteAndVerify(Updater, Cancel, Recording(), Updater.DeviceIdentity()); }),
              "Не установлена связь с прибором");
    EXPECT_EQ(PagesSent(), 0u);
    EXPECT_TRUE(WriteSteps.empty());
    EXPECT_FALSE(Updater.IsHalfWritten());
}

}  // namespace
