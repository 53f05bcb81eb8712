// The device layer's request to report the link afresh, which the window makes after an
// operation failed: an unchanged link is reported once more, up or down as it is.
#include "LocalDeviceUnit.h"
#include "SimDeviceUnit.h"

#include <gtest/gtest.h>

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

}  // namespace
