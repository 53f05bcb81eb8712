// The Linux port list against a tree of its own: udev's by-id links, sysfs tty entries with
// and without a driver, an absent UART, a stale link, and a simulator's link.

#include "SerialPortListUnit.h"
#include "SerialPortWatchUnit.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>

#include <chrono>
#include <functional>

namespace fs = std::filesystem;
using namespace kiv;

namespace {

class SerialPortListTest : public kiv::test::TTempDirTest {
protected:
    void SetUp() override
    {
        TTempDirTest::SetUp();
        Roots.Dev = (Dir / "dev").string();
        Roots.SysClassTty = (Dir / "sys/class/tty").string();
        Roots.SimulatorFolder = (Dir / "sim").string();
        fs::create_directories(Dir / "dev/serial/by-id");
        fs::create_directories(Dir / "sys/class/tty");
        fs::create_directories(Dir / "sim");
        ::chmod((Dir / "sim").c_str(), 0700);
    }

    // A terminal in /dev and its sysfs entry; Driver empty: no device behind it (a virtual
    // console); UsbProduct: the adapter's strings two levels above the interface.
    void AddTty(const std::string& Name, const std::string& Driver, const std::string& UsbProduct = {},
                const std::string& Type = {})
    {
        WriteText("dev/" + Name, "");
        const fs::path entry = Dir / "sys/class/tty" / Name;
        fs::create_directories(entry);
        if (!Type.empty()) WriteText("sys/class/tty/" + Name + "/type", Type + "\n");
        if (Driver.empty()) return;
        const fs::path usb = Dir / "sys/devices" / (Name + "-usb");
        const fs::path iface = usb / "1-1:1.0" / Name;
        fs::create_directories(iface);
        fs::create_directories(Dir / "sys/bus/drivers" / Driver);
        fs::create_directory_symlink(Dir / "sys/bus/drivers" / Driver, iface / "driver");
        if (!UsbProduct.empty()) {
            WriteText(fs::relative(usb / "product", Dir).string(), UsbProduct + "\n");
            WriteText(fs::relative(usb / "manufacturer", Dir).string(), "FTDI\n");
        }
        fs::create_directory_symlink(iface, entry / "device");
    }

    TSerialPortRoots Roots;
};

TEST_F(SerialPortListTest, ByIdLinksFirstThenOtherDriverBackedTerminalsThenSimulators)
{
    AddTty("ttyUSB0", "ftdi_sio", "FT232R USB UART");
    AddTty("ttyS0", "serial8250", {}, "4");
    AddTty("ttyS1", "serial8250", {}, "0");  // no UART answers there
    AddTty("tty1", "");                      // a virtual console
    fs::create_symlink(Dir / "dev/ttyUSB0", Dir / "dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0");
    fs::create_symlink(Dir / "dev/ttyUSB9", Dir / "dev/serial/by-id/usb-gone-if00-port0");  // stale
    WriteText("pts7", "");
    fs::create_symlink(Dir / "pts7", Dir / "sim/kivsim-123");

    const auto ports = ListSerialPorts(Roots);
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].Name, (Dir / "dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0").string());
    EXPECT_EQ(ports[0].Description, (Dir / "dev/ttyUSB0").string() + ", USB-адаптер FTDI FT232R USB UART");
    // ttyUSB0 is already offered through its stable name.
    EXPECT_EQ(ports[1].Name, (Dir / "dev/ttyS0").string());
    EXPECT_EQ(ports[1].Description, "порт компьютера");
    EXPECT_EQ(ports[2].Name, (Dir / "sim/kivsim-123").string());
    EXPECT_EQ(ports[2].Description, "имитатор прибора, " + (Dir / "pts7").string());
}

TEST_F(SerialPortListTest, AdapterWithoutByIdLinkIsListedByItsTerminalName)
{
    AddTty("ttyACM0", "cdc_acm", "Kiv USB");
    fs::remove(Dir / "dev/serial/by-id");

    const auto ports = ListSerialPorts(Roots);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].Name, (Dir / "dev/ttyACM0").string());
    EXPECT_EQ(ports[0].Description, "USB-адаптер FTDI Kiv USB");
}

TEST_F(SerialPortListTest, BoardUartIsAPortOfTheComputerWhateverItsDriver)
{
    // tty -> serial core's "port" device -> its "ctrl" device -> the UART's own driver.
    const fs::path uart = Dir / "sys/devices/pnp0/00:00";
    const fs::path port = uart / "00:00:0/00:00:0.0";
    fs::create_directories(port);
    for (const auto& [where, driver] : {std::pair{port, "port"}, std::pair{uart / "00:00:0", "ctrl"},
                                        std::pair{uart, "serial"}}) {
        fs::create_directories(Dir / "sys/bus/drivers" / driver);
        fs::create_directory_symlink(Dir / "sys/bus/drivers" / driver, where / "driver");
    }
    fs::create_directories(Dir / "sys/class/tty/ttyS0");
    fs::create_directory_symlink(port, Dir / "sys/class/tty/ttyS0/device");
    WriteText("sys/class/tty/ttyS0/type", "4\n");

    const auto ports = ListSerialPorts(Roots);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].Name, (Dir / "dev/ttyS0").string());
    EXPECT_EQ(ports[0].Description, "порт компьютера");
}

// The ports a station follows by itself: adapters behind by-id links and simulators, never a
// Bluetooth port, a link to something that is no terminal, or a simulator's link to a file.
TEST_F(SerialPortListTest, AutoPortsAreTheAdaptersAndSimulatorsOnly)
{
    AddTty("ttyUSB0", "ftdi_sio", "FT232R USB UART");
    AddTty("rfcomm0", "bluetooth");
    AddTty("ttyS0", "serial8250", {}, "4");  // a board UART: no by-id link, not followed
    WriteText("dev/sda", "");                 // no tty entry at all
    const fs::path byId = Dir / "dev/serial/by-id";
    fs::create_symlink(Dir / "dev/ttyUSB0", byId / "usb-FTDI_FT232R_A50285BI-if00-port0");
    fs::create_symlink(Dir / "dev/rfcomm0", byId / "bluetooth-rfcomm0");
    fs::create_symlink(Dir / "dev/sda", byId / "usb-Disk-0:0");
    fs::create_symlink("/dev/null", Dir / "sim/kivsim-1");  // a character device
    WriteText("plain", "");
    fs::create_symlink(Dir / "plain", Dir / "sim/kivsim-2");

    const auto ports = ListAutoPorts(Roots);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].Name, (byId / "usb-FTDI_FT232R_A50285BI-if00-port0").string());
    EXPECT_EQ(ports[0].Description, (Dir / "dev/ttyUSB0").string() + ", USB-адаптер FTDI FT232R USB UART");
    EXPECT_EQ(ports[1].Name, (Dir / "sim/kivsim-1").string());
}

// The watch tells of a link made or removed in a folder it watches, also in one that did not
// exist when it began, and stays quiet otherwise.
TEST_F(SerialPortListTest, WatchTellsOfPortsThatComeAndGo)
{
    fs::remove_all(Dir / "dev/serial");
    fs::remove_all(Dir / "sim");
    TSerialPortWatch watch(Roots);
    EXPECT_FALSE(watch.WaitForChange(std::chrono::milliseconds(50)));

    const struct {
        const char* What;
        std::function<void()> Change;
    } changes[] = {
        {"the first adapter's folders", [&] { fs::create_directories(Dir / "dev/serial/by-id"); }},
        {"an adapter plugged in", [&] { fs::create_symlink("/dev/null", Dir / "dev/serial/by-id/usb-a"); }},
        {"an adapter pulled", [&] { fs::remove(Dir / "dev/serial/by-id/usb-a"); }},
        {"the simulators' folder", [&] { fs::create_directory(Dir / "sim"); }},
        {"a simulator started", [&] { fs::create_symlink("/dev/null", Dir / "sim/kivsim-9"); }},
    };
    for (const auto& change : changes) {
        change.Change();
        EXPECT_TRUE(watch.WaitForChange(std::chrono::milliseconds(2000))) << change.What;
        EXPECT_FALSE(watch.WaitForChange(std::chrono::milliseconds(20))) << change.What;
    }
}

// The station's thread waits here for Ctrl-C and its display too: a wake ends the wait at once
// (also one that came before it), is no change, and a change still counts beside it.
TEST_F(SerialPortListTest, AWakeEndsTheWaitAndIsNoChange)
{
    fs::create_directories(Dir / "dev/serial/by-id");
    TSerialPortWatch watch(Roots);
    using namespace std::chrono_literals;
    const auto started = std::chrono::steady_clock::now();
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        watch.Wake();
    });
    EXPECT_FALSE(watch.WaitForChange(10000ms));
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    watch.Wake();
    EXPECT_FALSE(watch.WaitForChange(10000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    fs::create_symlink("/dev/null", Dir / "dev/serial/by-id/usb-a");
    watch.Wake();
    const bool changed = watch.WaitForChange(2000ms) || watch.WaitForChange(2000ms);
    EXPECT_TRUE(changed);
}

TEST(SerialPortList, MissingTreesGiveAnEmptyList)
{
    TSerialPortRoots roots;
    roots.Dev = "/nonexistent-kiv/dev";
    roots.SysClassTty = "/nonexistent-kiv/sys";
    roots.SimulatorFolder = "/nonexistent-kiv/sim";
    EXPECT_TRUE(ListSerialPorts(roots).empty());
}

}  // namespace
