// The port asks a serial driver for low latency when it opens; a pseudo-terminal, which
// has no such setting, opens as before.
#include "ComPortUnit.h"
#include "SimDeviceUnit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using namespace kiv;

// A second descriptor that looks at the port's driver settings; -1 when it cannot.
int OpenForLooking(const char* Path) { return ::open(Path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }

TEST(PortLatency, SerialPortIsAskedForLowLatencyAndLeftAsFound)
{
    const int look = OpenForLooking("/dev/ttyS0");
    if (look < 0)
        GTEST_SKIP() << "no /dev/ttyS0";
    serial_struct before{};
    if (::ioctl(look, TIOCGSERIAL, &before) != 0) {
        ::close(look);
        GTEST_SKIP() << "/dev/ttyS0 has no serial settings";
    }
    // Start from a port without the flag so the open has something to do.
    serial_struct cleared = before;
    cleared.flags &= ~ASYNC_LOW_LATENCY;
    ASSERT_EQ(::ioctl(look, TIOCSSERIAL, &cleared), 0);
    {
        TComPort port;
        try {
            port.Open("/dev/ttyS0");
        } catch (const EPortException& e) {
            ::ioctl(look, TIOCSSERIAL, &before);
            ::close(look);
            GTEST_SKIP() << "no usable /dev/ttyS0: " << e.Message();
        }
        serial_struct now{};
        ASSERT_EQ(::ioctl(look, TIOCGSERIAL, &now), 0);
        EXPECT_NE(now.flags & ASYNC_LOW_LATENCY, 0);
    }
    EXPECT_EQ(::ioctl(look, TIOCSSERIAL, &before), 0);
    ::close(look);
}

TEST(PortLatency, PseudoTerminalWithoutTheSettingOpensAsBefore)
{
    sim::TSimDevice sim(sim::TSimOptions{});
    sim.Start();
    TComPort port;
    EXPECT_NO_THROW(port.Open(sim.SlavePath()));
    EXPECT_TRUE(port.IsOpen());
}

}  // namespace
