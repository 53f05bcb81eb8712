// The Windows port's names and the reasons of an open that fails, as Linux gives them. Run under
// Wine by scripts/test-windows (a fresh prefix: no COM port is mapped beyond Wine's own).
#include "ComPortUnit.h"
#include "TempDir.h"
#include "win32/Win32PortBackend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kiv;
using namespace kiv::test;

std::string OpenFailure(const std::string& Name)
{
    TComPort port;
    try {
        port.Open(Name);
    } catch (const EPortException& e) {
        return e.Message();
    }
    return "(opened)";
}

TEST(Win32PortNames, EverySpellingOfOnePortIsOnePort)
{
    for (const char* name : {"COM5", "com5", "\\\\.\\COM5", "\\\\?\\com5", "COM5:", "\\\\.\\Com5:"}) {
        EXPECT_EQ(PlatformPortKey(name), "COM5") << name;
        EXPECT_EQ(PlatformPortKey(TWin32PortBackend::DevicePath(name)), "COM5") << name;
    }
    EXPECT_EQ(TWin32PortBackend::DevicePath("COM12:"), "\\\\.\\COM12");
    EXPECT_EQ(TWin32PortBackend::DevicePath("\\\\.\\COM12"), "\\\\.\\COM12");
    // A drive keeps its colon; other ports are other ports.
    EXPECT_EQ(TWin32PortBackend::DevicePath("C:"), "\\\\.\\C:");
    EXPECT_NE(PlatformPortKey("COM5"), PlatformPortKey("COM15"));
    EXPECT_NE(PlatformPortKey("COM5"), PlatformPortKey("COM5A"));
}

class Win32PortOpen : public TTempDirTest {};

// The reasons a technician reads on Linux hold here too.
TEST_F(Win32PortOpen, WhatIsNoPortSaysSo)
{
    const std::string file = WriteText("порт.txt", "not a port");
    const struct {
        std::string Name;
        std::string Reason;
    } cases[] = {
        {"NUL", "это не последовательный порт"},
        {"C:", "это не последовательный порт"},
        {Utf8Of(Dir), "это не последовательный порт"},  // a folder
        {file, "это не последовательный порт"},
        {"COM39", "порт не найден"},
        {"COM39:", "порт не найден"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OpenFailure(c.Name), "Невозможно открыть порт " + c.Name + ": " + c.Reason);
}

}  // namespace
