// The link thread on a scripted line, in virtual time (a cycle of a second passes in about a
// millisecond): one report per plug for every kind of device and fault, identification
// without serial I/O in the UI thread, recovery after failed link-ups, port errors and a
// pulled adapter, the hand-over while a transfer waits for the line, and a shutdown that
// cannot finish.
#include "DeviceTestKit.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <thread>

namespace {

using namespace kiv;
using namespace kiv::test;
using namespace std::chrono_literals;

class LinkThread : public ::testing::Test {
protected:
    LinkThread()
    {
        Device().SetClock(Clock);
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
    // Runs the loop until Done holds; the limit is real time, far beyond what it needs.
    bool WaitFor(const std::function<bool()>& Done, std::chrono::milliseconds Timeout = 20000ms)
    {
        return Loop.RunUntil(Done, Timeout);
    }
    // Lets Count more cycles begin (so the one before them has ended), handing over whatever
    // they hand over.
    void WaitCycles(std::uint64_t Count)
    {
        const std::uint64_t until = Device().LinkCycles() + Count;
        ASSERT_TRUE(WaitFor([&] { return Device().LinkCycles() >= until; }));
    }
    void SetLine(bool TLineState::*Flag, bool Value)
    {
        std::lock_guard lock(Fake.Line->Mutex);
        (*Fake.Line).*Flag = Value;
    }

    std::shared_ptr<TVirtualLinkClock> Clock = std::make_shared<TVirtualLinkClock>();
    TFakeDevice Fake;
    TSimpleEventLoop Loop;
    TEventLog Log;
};

TEST_F(LinkThread, FirstEventComesOneSecondAfterStartLinkWhetherOrNotADeviceAnswers)
{
    for (const bool attached : {true, false}) {
        SCOPED_TRACE(attached ? "attached" : "nothing attached");
        TFakeDevice fake;
        TSimpleEventLoop loop;
        auto clock = std::make_shared<TVirtualLinkClock>();
        TLocalDevice& device = *fake.Device;
        device.SetClock(clock);
        fake.Modify([&](TFakeBootloader& b) {
            b.Silent = !attached;
            b.DeviceType = 62;
        });
        std::vector<std::pair<std::string, std::chrono::nanoseconds>> events;
        device.SetOnConnected([&](TDevice&) { events.emplace_back("connected", clock->Elapsed()); });
        device.SetOnDisconnected([&](TDevice&) { events.emplace_back("disconnected", clock->Elapsed()); });
        device.SetWakeFunction(loop.WakeFunction());
        device.StartLink();
        ASSERT_TRUE(loop.RunUntil([&] { return !events.empty(); }, 20000ms));
        EXPECT_EQ(events[0].first, attached ? "connected" : "disconnected");
        // A second's sleep, then the drain, the ping and (attached) the identification.
        EXPECT_GE(events[0].second, 1000ms);
        EXPECT_LT(events[0].second, 1100ms);
    }
}

TEST_F(LinkThread, RefusedDeviceSwappedForASupportedOneIsConnectedWithoutMessage)
{
    Fake.Modify([](TFakeBootloader& b) {
        b.DeviceType = 56;
        b.Version = 131;
    });
    Start();
    ASSERT_TRUE(WaitFor([&] { return Log.Count("connected") == 1; }));
    EXPECT_EQ(Log.Messages[0], "Версия прибора 131 не поддерживает обновление прошивки!");
    WaitCycles(2);  // reported once
    EXPECT_EQ(Log.LinkEvents(), (std::vector<std::string>{"message", "connected"}));

    Fake.Modify([](TFakeBootloader& b) { b.Silent = true; });
    ASSERT_TRUE(WaitFor([&] { return Log.Count("disconnected") == 1; }));
    Fake.Modify([](TFakeBootloader& b) {
        b.Silent = false;
        b.Version = 160;
    });
    ASSERT_TRUE(WaitFor([&] { return Log.Count("connected") == 2; }));
    std::string message = "untouched";
    Device().GetDeviceMessageLocked(message);
    EXPECT_EQ(message, "");
    EXPECT_EQ(Log.LinkEvents(),
              (std::vector<std::string>{"message", "connected", "disconnected", "connected"}));
    EXPECT_EQ(Device().BootAddress, 0xE000u);
}

TEST_F(LinkThread, NoAnswerTo0x06IsReportedOnceUntilAnIdentificationIsAskedFor)
{
    Fake.Modify([](TFakeBootloader& b) { b.DeviceType = 100; });  // an expander: 0x06
    Start();
    ASSERT_TRUE(WaitFor([&] { return Log.Count("connected") == 1; }));
    EXPECT_EQ(Log.LinkEvents(), (std::vector<std::string>{"message", "connected"}));
    EXPECT_EQ(Log.Messages[0],
              "Прочитанное количество байт 0 не соответствует запрашиваемому количеству 128");
    EXPECT_EQ(Device().BootAddress, 0u);

    // Its block can be read now, but nobody asked: the link stays as it was reported.
    Fake.Modify([](TFakeBootloader& b) { b.BootBuffer = MakeShortAnswer(100, 7, 0, 3, 2); });
    WaitCycles(2);
    EXPECT_EQ(Log.LinkEvents(), (std::vector<std::string>{"message", "connected"}));

    Device().ResetLinkState();
    ASSERT_TRUE(WaitFor([&] { return Log.Count("connected") == 2; }));
    std::string text = "?";
    Device().GetDeviceMessageLocked(text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(Device().BootAddress, 0x7000u);
    EXPECT_EQ(Device().BootHeader.ParAppBoot, 3);
    EXPECT_EQ(Log.LinkEvents(), (std::vector<std::string>{"message", "connected", "connected"}));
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
    SetLine(&TLineState::BreakFails, true);
    TTraceCapture capture;
    Start();
    ASSERT_TRUE(WaitFor([&] { return Log.Count("disconnected") == 1; }));
    WaitCycles(2);
    EXPECT_EQ(Log.LinkEvents(), std::vector<std::string>{"disconnected"});
    const auto lines = capture.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Ошибка в цикле связи: Не удалось восстановить прием данных. Ошибка 5"),
              lines.end());

    SetLine(&TLineState::BreakFails, false);
    ASSERT_TRUE(WaitFor([&] { return Log.Count("connected") == 1; }));
    EXPECT_EQ(Log.LinkEvents(), (std::vector<std::string>{"disconnected", "connected"}));
}

// The adapter is pulled: the port is closed, the link reported down once, and the same name
// opened again every cycle without a trace line each time; once it opens, the device is
// identified as usual.
TEST_F(LinkThread, PulledAdapterIsReopenedQuietlyAndTheDeviceComesBack)
{
    TTraceCapture capture;
    Start();
    ASSERT_TRUE(WaitFor([&] { return Log.Count("connected") == 1; }));
    SetLine(&TLineState::OpenFails, true);
    SetLine(&TLineState::Gone, true);
    ASSERT_TRUE(WaitFor([&] { return Log.Count("disconnected") == 1; }));
    const auto opensBefore = Fake.TakeCalls();
    WaitCycles(10);
    const auto calls = Fake.TakeCalls();
    EXPECT_GE(std::count(calls.begin(), calls.end(), "open"), 9);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "write"), 0);  // nothing sent meanwhile
    EXPECT_EQ(Log.LinkEvents(), (std::vector<std::string>{"connected", "disconnected"}));

    SetLine(&TLineState::OpenFails, false);
    ASSERT_TRUE(WaitFor([&] { return Log.Count("connected") == 2; }));
    WaitCycles(3);
    EXPECT_EQ(Log.LinkEvents(),
              (std::vector<std::string>{"connected", "disconnected", "connected"}));
    const auto lines = capture.Lines();
    const auto count = [&](const std::string& Start) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind(Start, 0) == 0; });
    };
    EXPECT_EQ(count("Порт fake потерян (line hung up)"), 1);
    EXPECT_EQ(count("Порт fake не открывается: Невозможно открыть порт fake"), 1);
    EXPECT_EQ(count("Порт fake открыт снова"), 1);
    EXPECT_EQ(count("Ошибка в цикле связи"), 0);
}

// Every kind of device and every fault of its identification: exactly one connected event
// per plug (a fault comes as the status message just before it), all of it identified in the
// link thread: no frame is ever written from the UI thread, where the events run.
TEST(LinkThreadPlug, OneConnectedPerPlugForEveryDeviceKindAndFault)
{
    const auto block = [](std::uint32_t Area, bool GoodMagic) {
        return [Area, GoodMagic](TFakeBootloader& b) {
            b.DeviceType = 62;
            TBootParBlock data = MakeBlock();
            if (!GoodMagic)
                data[3] = 0x00;
            std::copy(data.begin(), data.end(), b.Flash.begin() + Area + 0x80);
            b.Answering16 = std::set<std::uint32_t>{Area + 0x80};
        };
    };
    struct TCase {
        const char* What;
        std::function<void(TFakeBootloader&)> Setup;
        bool Fault;
    } cases[] = {
        {"area E000", block(0xE000, true), false},
        {"area 7000", block(0x7000, true), false},
        {"area 3800", block(0x3800, true), false},
        {"no area", [](TFakeBootloader& b) { b.DeviceType = 62; b.Answering16 = std::set<std::uint32_t>{}; }, true},
        {"wrong magic", block(0xE000, false), true},
        {"refused version", [](TFakeBootloader& b) { b.DeviceType = 56; b.Version = 13; }, true},
        {"keypad", [](TFakeBootloader& b) { b.DeviceType = 91; b.BootBuffer = MakeShortAnswer(91, 5, 0, 1, 1); }, false},
        {"keypad silent to 0x06", [](TFakeBootloader& b) { b.DeviceType = 91; }, true},
        {"family", [](TFakeBootloader& b) { b.DeviceType = 130; b.BootBuffer = MakeShortAnswer(130, 9, 0, 1, 1); }, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TFakeDevice fake;
        TSimpleEventLoop loop;
        TEventLog log;
        TLocalDevice& device = *fake.Device;
        device.SetClock(std::make_shared<TVirtualLinkClock>());
        log.Bind(device);
        fake.Modify(c.Setup);
        device.SetWakeFunction(loop.WakeFunction());
        device.StartLink();
        const auto waitFor = [&](const std::function<bool()>& Done) {
            return loop.RunUntil(Done, 20000ms);
        };
        const auto cycles = [&](std::uint64_t Count) {
            const std::uint64_t until = device.LinkCycles() + Count;
            return waitFor([&] { return device.LinkCycles() >= until; });
        };
        ASSERT_TRUE(waitFor([&] { return log.Count("connected") == 1; }));
        ASSERT_TRUE(cycles(5));
        fake.Modify([](TFakeBootloader& b) { b.Silent = true; });
        ASSERT_TRUE(waitFor([&] { return log.Count("disconnected") == 1; }));
        ASSERT_TRUE(cycles(3));
        fake.Modify([](TFakeBootloader& b) { b.Silent = false; });
        ASSERT_TRUE(waitFor([&] { return log.Count("connected") == 2; }));
        ASSERT_TRUE(cycles(5));
        device.Shutdown();

        const std::vector<std::string> plugged =
            c.Fault ? std::vector<std::string>{"message", "connected"} : std::vector<std::string>{"connected"};
        std::vector<std::string> expected = plugged;
        expected.push_back("disconnected");
        expected.insert(expected.end(), plugged.begin(), plugged.end());
        EXPECT_EQ(log.LinkEvents(), expected);
        EXPECT_EQ(log.Count("header"), c.Fault ? 0u : 2u);
        std::lock_guard lock(fake.Line->Mutex);
        EXPECT_FALSE(fake.Line->WriteThreads.empty());
        EXPECT_EQ(std::count(fake.Line->WriteThreads.begin(), fake.Line->WriteThreads.end(),
                             std::this_thread::get_id()),
                  0);
    }
}

// A handler that raises has failed on its own: the device was identified and is there. Taken
// for a link fault, the link would go down and up again every second, the handler failing
// each time.
TEST_F(LinkThread, AHandlerThatRaisesIsNoLinkFault)
{
    int calls = 0;
    Device().SetOnConnected([&](TDevice&) {
        ++calls;
        throw std::runtime_error("the window's own fault");
    });
    Start();
    ASSERT_TRUE(WaitFor([&] { return calls == 1; }));
    WaitCycles(4);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Log.Count("disconnected"), 0u);
    EXPECT_EQ(Device().GetLinkState(), LinkUp);
}

// Shutting down during an identification whose device echoes 0x06 but never sends its block:
// the link thread is inside a read of 1.28 s. It ends within a moment of the stop, not after
// the read, and hands nothing over. The line waits out its deadlines in virtual time, as a
// real line does.
TEST(LinkThreadStop, AStopInsideTheBootBufferWaitEndsTheThreadAtOnce)
{
    auto clock = std::make_shared<TVirtualLinkClock>();
    auto line = std::make_shared<TLineState>();
    line->WaitClock = clock;
    TFakeBootloader boot;
    boot.DeviceType = 100;  // an expander: its boot parameters come by 0x06
    std::stop_source stop;
    std::atomic<std::int64_t> stoppedAt{-1};
    line->Respond = [&](const TBytes& Frame) {
        if (Frame.at(0) == 0x06 && stoppedAt < 0) {
            stoppedAt = clock->Elapsed().count();
            stop.request_stop();
        }
        return boot(Frame);
    };
    auto port = std::make_shared<TComPort>(std::make_unique<TFakeLine>(line));
    port->SetClock(clock);
    port->Open("fake");
    port->SetTimeouts(0, 10, 0, 10, 0);
    auto thread = std::make_shared<TConnectionThread>(port, TLinkHandOver::Create());
    std::atomic<int> handedOver{0};
    thread->OnLinkUp = [&](TConnectionThread&, TIdentity&) { ++handedOver; };
    thread->OnLinkDown = [&](TConnectionThread&) { ++handedOver; };

    std::thread runner([&] { thread->Execute(stop.get_token()); });
    runner.join();
    ASSERT_GE(stoppedAt, 0) << "the identification never asked for the boot buffer";
    EXPECT_LT(clock->Elapsed() - std::chrono::nanoseconds(stoppedAt.load()), 100ms);
    EXPECT_EQ(handedOver, 0);
    EXPECT_EQ(thread->LinkState(), LinkUnknown);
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
