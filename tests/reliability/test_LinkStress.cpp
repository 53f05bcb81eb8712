// Link supervision under churn: the device is unplugged and plugged back many times while
// transfers are started at once, often while a link event is waiting for the UI thread.
// Built under ThreadSanitizer by scripts/sanitizers.
#include "ReliabilityKit.h"

namespace {

using namespace kiv;
using namespace kiv::test;

TEST(LinkStress, ManyLinkCyclesWithTransfersStartedWhileEventsArePending)
{
    TTempFolder folder;
    TUpdaterOnSim rig(Kiv62());
    rig.Updater.LoadFromFile(MakeFirmware(folder, 1));
    ASSERT_TRUE(rig.WaitConnected());

    int transfers = 0;
    int failures = 0;
    constexpr int Cycles = 6;
    for (int cycle = 0; cycle < Cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const std::size_t downs = rig.Count("disconnected");
        const std::size_t ups = rig.Count("connected");
        rig.Sim->SetSilent(true);
        // Transfers race the link thread's next cycle: they either fail on the silent line
        // or wait for the line while the link-down event is handed over.
        for (int i = 0; i < 2; ++i, ++transfers)
            failures += FailureOf([&] { rig.Updater.Compare({}, {}); }) != "(nothing raised)";
        ASSERT_TRUE(rig.WaitFor([&] { return rig.Count("disconnected") > downs; }));
        rig.Sim->SetSilent(false);
        ++transfers;
        failures += FailureOf([&] { rig.Updater.Compare({}, {}); }) != "(nothing raised)";
        ASSERT_TRUE(rig.WaitFor([&] { return rig.Count("connected") > ups; }));
    }
    // Events alternate: never two of the same kind in a row.
    for (std::size_t i = 1; i < rig.Events.size(); ++i)
        EXPECT_NE(rig.Events[i], rig.Events[i - 1]) << "event " << i;
    EXPECT_EQ(rig.Count("connected"), static_cast<std::size_t>(Cycles + 1));
    EXPECT_GE(failures, Cycles);  // at least the transfers on the silent line failed
    EXPECT_GT(transfers, failures);
    // After all this the device works: the firmware is written and reads back the same.
    ASSERT_TRUE(rig.Updater.Write({}, {}));
    std::vector<std::string> differences{"not called"};
    rig.Updater.Compare([&](TKivUpdater&, const std::vector<std::string>& d) { differences = d; },
                        {});
    EXPECT_TRUE(differences.empty()) << differences.size() / 3 << " bytes differ";
}

}  // namespace
