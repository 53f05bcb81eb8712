// The line lock and the synchronous hand-over between a link thread and the UI thread.
#include "DeviceUnit.h"
#include "Eventually.h"
#include "LinkHandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace kiv;
using kiv::test::Eventually;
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
    EXPECT_TRUE(Eventually([&] { return handOver->HasPending(); }));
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
    if (!Eventually([&] { return handOver->HasPending(); })) {
        handOver->Stop();  // lets the link thread go, so the test ends
        FAIL() << "the link thread's call never came";
    }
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
    // The loop is gone: the call is neither run nor kept anywhere.
    auto token = std::make_shared<int>(0);
    wake([token] { ++*token; });
    EXPECT_EQ(*token, 0);
    EXPECT_EQ(token.use_count(), 1);
}

TEST(SimpleEventLoop, WakeFunctionOnlyQueuesTheCallForTheLoopsThread)
{
    TSimpleEventLoop loop;
    auto token = std::make_shared<int>(0);
    loop.WakeFunction()([token] { ++*token; });
    EXPECT_EQ(*token, 0);
    EXPECT_EQ(token.use_count(), 2);  // waiting in the loop
    EXPECT_TRUE(loop.RunUntil([&] { return *token == 1; }, 5000ms));
}

// A worker (the window's transfer thread) that waits for the line must not run the link
// thread's call: that belongs to the UI thread, which is free and runs it; then the link
// thread lets the line go and the worker gets it.
TEST(LinkHandOver, WorkerWaitingForTheLineLeavesThePendingCallToTheUiThread)
{
    auto handOver = TLinkHandOver::Create();
    TSimpleEventLoop loop;
    handOver->SetWake(loop.WakeFunction());
    std::thread::id ranIn;
    std::atomic<bool> ran{false};
    TLinkSide link;
    std::promise<void> linkHolds;
    link.Run([&](std::stop_token stop) {
        ASSERT_TRUE(handOver->LockForLink(stop));
        linkHolds.set_value();
        handOver->CallInUiThread([&] { ranIn = std::this_thread::get_id(); ran = true; }, stop);
        handOver->Unlock();
    });
    linkHolds.get_future().wait();

    std::atomic<bool> workerHasLine{false};
    std::atomic<bool> workerTried{false};
    std::atomic<bool> workerRanPending{true};
    std::thread worker([&] {
        EXPECT_TRUE(Eventually([&] { return handOver->HasPending(); }));
        workerRanPending = handOver->RunPending();
        workerTried = true;
        handOver->LockForUi();
        workerHasLine = true;
        handOver->Unlock();
    });
    EXPECT_TRUE(Eventually([&] { return workerTried.load(); }));
    EXPECT_TRUE(handOver->HasPending());  // the worker left it alone
    EXPECT_TRUE(loop.RunUntil([&] { return workerHasLine.load(); }, 5000ms));
    worker.join();
    ASSERT_TRUE(link.Finished());
    EXPECT_FALSE(workerRanPending);
    EXPECT_TRUE(ran);
    EXPECT_EQ(ranIn, std::this_thread::get_id());
}

// A handed-over call runs while the link thread holds the line and waits for the call: a call
// that took the line would wait forever. It raises at once, and the error goes back to the
// link thread.
TEST(LinkHandOver, ACallThatTakesTheLineRaisesAtOnce)
{
    // The UI side runs on a thread of its own, so that a call stuck on the line fails the
    // test instead of hanging it.
    std::shared_ptr<TLinkHandOver> handOver;
    std::promise<void> made;
    std::atomic<bool> uiDone{false};
    auto ui = std::async(std::launch::async, [&] {
        handOver = TLinkHandOver::Create();
        made.set_value();
        while (!uiDone) {
            handOver->RunPending();
            std::this_thread::sleep_for(1ms);
        }
    });
    made.get_future().wait();

    std::string error = "(nothing raised)";
    TLinkSide link;
    link.Run([&](std::stop_token stop) {
        ASSERT_TRUE(handOver->LockForLink(stop));
        try {
            handOver->CallInUiThread([&] { TUiLinkLock lock(*handOver); }, stop);
        } catch (const std::logic_error& e) {
            error = e.what();
        }
        handOver->Unlock();
    });
    const bool finished = link.Finished(3000ms);
    if (!finished)
        handOver->Stop();  // lets both sides go
    uiDone = true;
    ui.wait();
    ASSERT_TRUE(link.Finished());
    EXPECT_TRUE(finished) << "the call waited for the line its caller holds";
    EXPECT_NE(error.find("не может занимать линию"), std::string::npos) << error;
}

TEST(LinkHandOver, HolderTakesTheLineAgainAndReleasesItWithTheLastUnlock)
{
    auto handOver = TLinkHandOver::Create();
    handOver->LockForUi();
    handOver->LockForUi();  // a transfer inside a hold: would wait for itself otherwise
    TLinkSide link;
    std::atomic<int> locked{-1};
    handOver->Unlock();
    link.Run([&](std::stop_token stop) {
        locked = handOver->LockForLink(stop) ? 1 : 0;
        handOver->Unlock();
    });
    EXPECT_FALSE(link.Finished(50ms));  // still held once
    handOver->Unlock();
    ASSERT_TRUE(link.Finished());
    EXPECT_EQ(locked, 1);
}

// The three parties at once, many times over: the link thread taking the line and handing
// calls over while it holds it, a worker taking the line (twice, nested), and the UI thread
// running the calls from its loop and taking the line itself. Every party must get through;
// a deadlock leaves the loop waiting until its generous limit.
TEST(LinkHandOver, LinkWorkerAndUiThreadsAllGetThrough)
{
    constexpr int Rounds = 300;
    auto handOver = TLinkHandOver::Create();
    TSimpleEventLoop loop;
    handOver->SetWake(loop.WakeFunction());
    std::atomic<int> linkRounds{0};
    std::atomic<int> workerRounds{0};
    int calls = 0;  // the UI thread's only
    std::atomic<bool> callOutsideUi{false};
    const auto ui = std::this_thread::get_id();
    TLinkSide link;
    link.Run([&](std::stop_token stop) {
        for (int i = 0; i < Rounds && !stop.stop_requested(); ++i) {
            if (!handOver->LockForLink(stop))
                return;
            handOver->CallInUiThread(
                [&] {
                    if (std::this_thread::get_id() != ui)
                        callOutsideUi = true;
                    ++calls;
                },
                stop);
            handOver->Unlock();
            ++linkRounds;
        }
    });
    std::thread worker([&] {
        for (int i = 0; i < Rounds; ++i) {
            handOver->LockForUi();
            handOver->LockForUi();
            handOver->Unlock();
            handOver->Unlock();
            ++workerRounds;
        }
    });
    int uiRounds = 0;
    const bool done = loop.RunUntil(
        [&] {
            if (uiRounds < Rounds) {
                handOver->LockForUi();
                handOver->Unlock();
                ++uiRounds;
            }
            return linkRounds == Rounds && workerRounds == Rounds && uiRounds == Rounds;
        },
        60000ms);
    if (!done)
        handOver->Stop();  // let the threads go, so the failure is reported, not hung
    link.Stop.request_stop();
    worker.join();
    ASSERT_TRUE(link.Finished());
    EXPECT_TRUE(done) << "link " << linkRounds << ", worker " << workerRounds << ", UI " << uiRounds;
    EXPECT_EQ(calls, Rounds);
    EXPECT_FALSE(callOutsideUi);
}

}  // namespace
