// The device layer's request to report the link afresh, which the window makes after an
// operation failed: an unchanged link is reported once more, up or down as it is. And a link
// handler of the window that fails: its failure is the window's, not the link's.
#include "KivApplicationUnit.h"
#include "KivUpdaterUnit.h"
#include "LocalDeviceUnit.h"
#include "SimDeviceUnit.h"
#include "Trace.h"

#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kiv;
using namespace std::chrono_literals;

class LinkReport : public ::testing::Test {
protected:
    void Attach()
    {
        Sim = std::make_unique<sim::TSimDevice>(sim::TSimOptions{});
        Sim->Start(true);
        Device = std::make_unique<TLocalDevice>(Sim->SlavePath());
        Device->SetWakeFunction(Loop.WakeFunction());
        Device->SetOnConnected([this](TDevice&) { Events.push_back("connected"); });
        Device->SetOnDisconnected([this](TDevice&) { Events.push_back("disconnected"); });
    }
    bool WaitForEvents(std::size_t Count)
    {
        return Loop.RunUntil([&] { return Events.size() >= Count; }, 10000ms);
    }

    std::unique_ptr<sim::TSimDevice> Sim;
    TSimpleEventLoop Loop;
    std::vector<std::string> Events;
    std::unique_ptr<TLocalDevice> Device;
};

TEST_F(LinkReport, UnchangedLinkIsReportedAgainOnRequest)
{
    Attach();
    Device->ResetLinkState();  // before StartLink: nothing to do, and no harm
    Device->StartLink();
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_EQ(Events, std::vector<std::string>{"connected"});

    // Without a request an unchanged link stays quiet.
    Loop.RunUntil([] { return false; }, 2500ms);
    EXPECT_EQ(Events.size(), 1u);

    Device->ResetLinkState();
    ASSERT_TRUE(WaitForEvents(2));
    EXPECT_EQ(Events.back(), "connected");
    // The thread settles its state once the handler has returned.
    EXPECT_TRUE(Loop.RunUntil([&] { return Device->GetLinkState() == LinkUp; }, 5000ms));

    // A device that went away meanwhile is reported down, once.
    Sim->SetSilent(true);
    ASSERT_TRUE(WaitForEvents(3));
    EXPECT_EQ(Events.back(), "disconnected");
    Device->ResetLinkState();
    ASSERT_TRUE(WaitForEvents(4));
    EXPECT_EQ(Events.back(), "disconnected");
    Loop.RunUntil([] { return false; }, 2500ms);
    EXPECT_EQ(Events.size(), 4u);
}

// The window binds its link handlers through RunGuardedLater: a handler that raises reaches the
// application's handler (the box and the report) once the link event is over, and the link
// thread, which waited for the handler, never sees it. Carried back there it would pass for a
// link fault: the link reported down, then up again a second later, failing anew each time.
// A slow line (Wine's serial ports joined by socat) may miss a ping now and then, which is an
// honest down and up; so the test asks that every link-up's failure reached the application,
// none reached the link thread, and the link stands up at the end.
TEST(WindowLinkHandler, AFailureGoesToTheApplicationsHandlerAndTheLinkStaysUp)
{
    sim::TSimDevice sim{sim::TSimOptions{}};
    sim.Start(true);
    pugi::xml_document document;
    TKivUpdater updater(document);
    QObject context;
    updater.SetWakeFunction([&context](std::function<void()> RunPending) {
        QMetaObject::invokeMethod(&context, [RunPending] { RunPending(); }, Qt::QueuedConnection);
    });
    std::vector<std::string> errors;
    TKivApplication* app = TKivApplication::Instance();
    ASSERT_NE(app, nullptr);
    auto previous = app->SetExceptionHandler([&](QObject*, std::exception_ptr Error) {
        try {
            std::rethrow_exception(Error);
        } catch (const std::exception& e) {
            errors.push_back(e.what());
        }
    });
    TTraceCapture trace;
    int connected = 0;
    int disconnected = 0;
    updater.SetPort(sim.SlavePath());
    updater.Connect(
        [&](TDevice&) {
            RunGuardedLater(&context, [&] {
                ++connected;
                throw std::runtime_error("сбой в окне");
            });
        },
        [&](TDevice&) { ++disconnected; }, {});
    const bool reported = QTest::qWaitFor([&] { return !errors.empty(); }, 10000);
    QTest::qWait(2500);  // two more cycles of the link
    // Settled: the link up, and the last link-up's handler has run.
    const bool settled = QTest::qWaitFor(
        [&] { return updater.GetDevice()->GetLinkState() == LinkUp && connected == disconnected + 1; }, 5000);
    const std::vector<std::string> lines = trace.Lines();
    app->SetExceptionHandler(std::move(previous));

    ASSERT_TRUE(reported);
    EXPECT_TRUE(settled) << connected << " link-up(s), " << disconnected << " link-down(s)";
    EXPECT_EQ(errors, std::vector<std::string>(static_cast<std::size_t>(connected), "сбой в окне"));
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("сбой в окне"), std::string::npos) << line;
    // More than one down in these few seconds is the failure coming back, not a slow line.
    EXPECT_LE(disconnected, 1);
}

}  // namespace
