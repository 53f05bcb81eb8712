// The link thread on a scripted line: recovery after failed link-ups and port errors, the
// hand-over while a transfer waits for the line, and a shutdown that cannot finish.
#include "DeviceTestKit.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace {

using namespace kiv;
using namespace kiv::test;
using namespace std::chrono_literals;

class LinkThread : public ::testing::Test {
protected:
    LinkThread()
    {
        Log.Bind(Device());
        Fake.Modify([](TFakeBootloader& b) {
            b.DeviceType = 62;
            const TBootParBlock block = MakeBlock();
            std::copy(block.begin(), block.end(), b.Flash.begin() + 0xE080);
        });
    }
    TLocalDevice& Device() { return *Fake.Device; }
    void Start()
    {
        Device().SetWakeFunction(Loop.WakeFunction());
        Device().StartLink();
    }
    // Runs the loop until Done holds; the link thread needs about a second per cycle.
    bool WaitFor(const std::function<bool()>& Done, std::chrono::milliseconds Timeout = 8000ms)
    {
        return Loop.RunUntil(Done, Timeout);
    }
    // Cycles are counted by the break calls: each cycle sets break twice.
    std::size_t BreakCalls()
    {
        std::lock_guard lock(Fake.Line->Mutex);
        return static_cast<std::size_t>(
            std::count(Fake.Line->Calls.begin(), Fake.Line->Calls.end(), "break on"));
    }
    void WaitCycles(std::size_t Count)
    {
        const std::size_t until = BreakCalls() + 2 * Count;
        ASSERT_TRUE(WaitFor([&] { return BreakCalls() >= until; }));
    }

    TFakeDevice Fake;
    TSimpleEventLoop Loop;
    TEventLog Log;
};

TEST_F(LinkThread, RefusedDeviceSwappedForASupportedOneIsConnectedWithoutMessage)
{
    Fake.Modify([](TFakeBootloader& b) {
        b.DeviceType = 56;
        b.Version = 131;
    });
    Start();
    ASSERT_TRUE(WaitFor([&] { return Log.Count("message") == 1; }));
    EXPECT_EQ(Log.Messages[0], "Версия прибора 131 не поддерживает обновление прошивки!");

    Fake.Modify([](TFakeBootloader& b) { b.Silent = true; });
    ASSERT_TRUE(WaitFor([&] { return Log.Count("disconnected") == 1; }));
    Fake.Modify([](TFakeBootloader& b) {
        b.Silent = false;
        b.Version = 160;
    });
    ASSERT_TRUE(WaitFor([&] { return Log.Count("connected") == 1; }));
    std::string message = "untouched";
    Device().GetDeviceMessageLocked(message);
    EXPECT_EQ(message, "");
    EXPECT_EQ(Log.LinkEvents(), (std::vector<std::string>{"message", "disconnected", "connected"}));
    EXPECT_EQ(Device().BootAddress, 0xE000u);
}

TEST_F(LinkThread, NoAnswerTo0x06IsReportedAndTriedAgainAtTheNextPing)
{
    Fake.Modify([](TFakeBootloader& b) { b.DeviceType = 100; });  // an expander: 0x06
    Start();
    ASSERT_TRUE(WaitFor([&] { return Log.Count("connected") == 1; }));
    EXPECT_EQ(Log.LinkEvents(), (std::vector<std::string>{"message", "connected"}));
    EXPECT_EQ(Log.Messages[0],
              "Прочитанное количество байт 0 не соответствует запрашиваемому количеству 128");
    EXPECT_EQ(Device().BootAddress, 0u);

    Fake.Modify([](TFakeBootloader& b) { b.BootBuffer = MakeShortAnswer(100, 7, 0, 3, 2); });
    ASSERT_TRUE(WaitFor([&] {
        std::string text = "?";
        Device().GetDeviceMessageLocked(text);
        // The thread settles on the state once the handler has returned.
        return Device().BootAddress == 0x7000 && text.empty() && Device().GetLinkState() == LinkUp;
    }));
    EXPECT_EQ(Log.LinkEvents().back(), "connected");
    EXPECT_EQ(Device().BootHeader.ParAppBoot, 3);
}

TEST_F(LinkThread, FailedRamReadShowsTheLinkDownAndRecovers)
{
    Fake.Modify([](TFakeBootloader& b) { b.RamMute = true; });
    TTraceCapture capture;
    Start();
    ASSERT_TRUE(WaitFor([&] { return Log.Count("disconnected") == 1; }));
    WaitCycles(2);  // the failure goes on: no second event
    EXPECT_EQ(Log.LinkEvents(), std::vector<std::string>{"disconnected"});
    const auto lines = capture.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Не удалось опознать прибор: Ошибка чтения ОЗУ. Прочитанное количество "
                        "байт 3 не соответствует запрашиваемому количеству 4"),
              lines.end());

    Fake.Modify([](TFakeBootloader& b) { b.RamMute = false; });
    ASSERT_TRUE(WaitFor([&] { return Log.Count("connected") == 1; }));
    EXPECT_EQ(Log.LinkEvents(), (std::vector<std::string>{"disconnected", "connected"}));
    EXPECT_EQ(Device().AppDeviceID, 62);
}

TEST_F(LinkThread, PortErrorInACycleReportsTheLinkDownOnceAndSupervisionGoesOn)
{
    {
        std::lock_guard lock(Fake.Line->Mutex);
        Fake.Line->BreakFails = true;
    }
    TTraceCapture capture;
    Start();
    ASSERT_TRUE(WaitFor([&] { return Log.Count("disconnected") == 1; }));
    WaitCycles(2);
    EXPECT_EQ(Log.LinkEvents(), std::vector<std::string>{"disconnected"});
    const auto lines = capture.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Ошибка в цикле связи: Не удалось восстановить прием данных. Ошибка 5"),
              lines.end());

    {
        std::lock_guard lock(Fake.Line->Mutex);
        Fake.Line->BreakFails = false;
    }
    ASSERT_TRUE(WaitFor([&] { return Log.Count("connected") == 1; }));
    EXPECT_EQ(Log.LinkEvents(), (std::vector<std::string>{"disconnected", "connected"}));
}

TEST_F(LinkThread, TransferStartedWhileALinkEventWaitsRunsItAndCompletes)
{
    // A wake that runs nothing: only the waiting transfer can deliver the event.
    std::atomic<bool> pending{false};
    Device().SetWakeFunction([&](std::function<void()>) { pending = true; });
    Device().StartLink();
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    while (!pending && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(pending);
    EXPECT_TRUE(Log.Events.empty());

    Device().BootAddress = 0xE000;
    EXPECT_TRUE(Device().ReadMemory(2, 64, {}));
    EXPECT_EQ(Log.LinkEvents(), std::vector<std::string>{"connected"});
    EXPECT_EQ(Device().PageIndex, 2);
}

TEST_F(LinkThread, ShutdownThatCannotStopTheThreadFailsAndKeepsTheLineAlive)
{
    // A trace sink that holds the link thread inside its cycle until released.
    struct TGate {
        std::mutex Mutex;
        std::condition_variable Changed;
        bool Closed = true;
        bool Caught = false;
    };
    auto gate = std::make_shared<TGate>();
    const auto testThread = std::this_thread::get_id();
    TTraceSink previous = SetTraceSink([gate, testThread](std::string_view) {
        if (std::this_thread::get_id() == testThread)
            return;
        std::unique_lock lock(gate->Mutex);
        gate->Caught = true;
        gate->Changed.notify_all();
        gate->Changed.wait(lock, [&] { return !gate->Closed; });
    });
    const auto open = [gate] {
        std::lock_guard lock(gate->Mutex);
        gate->Closed = false;
        gate->Changed.notify_all();
    };

    Start();
    {
        std::unique_lock lock(gate->Mutex);
        ASSERT_TRUE(gate->Changed.wait_for(lock, 8s, [&] { return gate->Caught; }));
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MessageOf<EDeviceException>([&] { Device().Shutdown(); }),
              "Невозможно разрушить поток локального устройства");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
    Fake.Device.reset();  // the destructor does not try again
    EXPECT_GT(Fake.Line.use_count(), 1) << "the port was closed under the running thread";

    open();
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    while (Fake.Line.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(Fake.Line.use_count(), 1) << "the thread's share of the port was not released";
    SetTraceSink(std::move(previous));
    EXPECT_TRUE(Log.Events.empty());
}

}  // namespace
