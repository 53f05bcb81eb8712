// The line lock and the synchronous hand-over between a link thread and the UI thread.
#include "DeviceUnit.h"
#include "LinkHandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace kiv;
using namespace std::chrono_literals;

// Runs Body on a thread of its own with a stop source the test controls.
struct TLinkSide {
    std::stop_source Stop;
    std::future<void> Done;

    template <class F>
    void Run(F Body)
    {
        Done = std::async(std::launch::async, [this, Body] { Body(Stop.get_token()); });
    }
    bool Finished(std::chrono::milliseconds Within = 5000ms)
    {
        return Done.wait_for(Within) == std::future_status::ready;
    }
};

TEST(LinkHandOver, CallRunsInTheLoopsThreadAndItsErrorComesBack)
{
    auto handOver = TLinkHandOver::Create();
    TSimpleEventLoop loop;
    handOver->SetWake(loop.WakeFunction());

    std::thread::id ranIn;
    int calls = 0;                // counted in the loop's thread
    std::atomic<int> outcome{0};  // 1: ran, 2: the device error came back
    TLinkSide link;
    link.Run([&](std::stop_token stop) {
        if (handOver->CallInUiThread([&] { ranIn = std::this_thread::get_id(); ++calls; }, stop))
            outcome = 1;
        try {
            handOver->CallInUiThread([&] { ++calls; throw EDeviceException("нет ответа"); }, stop);
        } catch (const EDeviceException& e) {
            if (outcome == 1 && e.Message() == "нет ответа")
                outcome = 2;
        }
    });
    EXPECT_TRUE(loop.RunUntil([&] { return calls == 2; }, 5000ms));
    ASSERT_TRUE(link.Finished());
    EXPECT_EQ(outcome, 2);
    EXPECT_EQ(ranIn, std::this_thread::get_id());
}

TEST(LinkHandOver, StopDropsTheWaitingCall)
{
    auto handOver = TLinkHandOver::Create();  // no wake: nobody will run the call
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    TLinkSide link;
    link.Run([&](std::stop_token stop) {
        result = handOver->CallInUiThread([&] { ran = true; }, stop) ? 1 : 0;
    });
    while (!handOver->HasPending())
        std::this_thread::sleep_for(1ms);
    handOver->Stop();
    ASSERT_TRUE(link.Finished());
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(handOver->RunPending());
    EXPECT_FALSE(ran);
    // Later calls are dropped at once.
    EXPECT_FALSE(handOver->CallInUiThread([&] { ran = true; }, {}));
}

TEST(LinkHandOver, StopRequestReleasesTheLinkSideWaits)
{
    auto handOver = TLinkHandOver::Create();
    handOver->LockForUi();  // the UI holds the line: the link side must wait for it
    TLinkSide link;
    std::atomic<int> locked{-1};
    link.Run([&](std::stop_token stop) { locked = handOver->LockForLink(stop) ? 1 : 0; });
    EXPECT_FALSE(link.Finished(50ms));
    link.Stop.request_stop();
    ASSERT_TRUE(link.Finished());
    EXPECT_EQ(locked, 0);
    handOver->Unlock();
}

TEST(LinkHandOver, UiWaitingForTheLineRunsThePendingCall)
{
    auto handOver = TLinkHandOver::Create();  // a wake that never runs anything
    handOver->SetWake([](std::function<void()>) {});
    std::thread::id ranIn;
    TLinkSide link;
    link.Run([&](std::stop_token stop) {
        ASSERT_TRUE(handOver->LockForLink(stop));
        handOver->CallInUiThread([&] { ranIn = std::this_thread::get_id(); }, stop);
        handOver->Unlock();
    });
    while (!handOver->HasPending())
        std::this_thread::sleep_for(1ms);
    handOver->LockForUi();  // would deadlock if it only waited for the line
    EXPECT_EQ(ranIn, std::this_thread::get_id());
    handOver->Unlock();
    ASSERT_TRUE(link.Finished());
}

TEST(SimpleEventLoop, TimesOutAndOutlivesItsWakeFunction)
{
    TWakeFunction wake;
    {
        TSimpleEventLoop loop;
        wake = loop.WakeFunction();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(loop.RunUntil([] { return false; }, 30ms));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
        int runs = 0;
        wake([&] { ++runs; });
        EXPECT_TRUE(loop.RunUntil([&] { return runs == 1; }, 5000ms));
    }
    bool ran = false;
    wake([&] { ran = true; });  // the loop is gone: nothing happens
    EXPECT_FALSE(ran);
}

}  // namespace
