#include "CommonTypesUnit.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kiv;

struct KindCase {
    bool (*Predicate)(std::int32_t);
    const char* Name;
    std::vector<std::int32_t> True;
    // Mostly the neighbours just outside the range, plus negated values: 99 and 104 enclose 100 to
    // 103.
    std::vector<std::int32_t> False;
};

TEST(DeviceKinds, RangesAreInclusiveAndExact)
{
    const std::vector<KindCase> cases = {
        {IsKiv11Extender, "IsKiv11Extender", {100, 101, 102, 103}, {99, 104, -100, 0}},
        {IsKiv11keyboard, "IsKiv11keyboard", {91, 92}, {90, 93, -91}},
        {IsRm17, "IsRm17", {112, 113}, {111, 114}},
        {IsNetvik, "IsNetvik", {115}, {114, 116, -115}},
    };
    for (const auto& c : cases) {
        for (auto t : c.True) EXPECT_TRUE(c.Predicate(t)) << c.Name << " " << t;
        for (auto t : c.False) EXPECT_FALSE(c.Predicate(t)) << c.Name << " " << t;
    }
}

TEST(BootHeader, TextFormHasTenFieldsAndLeavesOutApplicationFieldsAndMac)
{
    TBootHeader h;
    h.Processor = static_cast<std::uint8_t>(300);  // low 8 bits: 44
    h.DeviceID = 56;
    h.BootID = -3;
    h.BootVer = 5;
    h.VerSecF = 1;
    h.Name = "Кив X1";
    h.Revision = 2;
    h.Modification = 0;
    h.KeyID = 7;
    h.ParAppBoot = -1;
    h.AppDeviceID = 999;
    h.AppVersion = 888;
    h.MAC = 0x12345678;
    const std::vector<std::string> expected = {"44", "56", "-3", "5", "1", "Кив X1", "2", "0", "7", "-1"};
    EXPECT_EQ(BootHeaderToList(h), expected);
}

TEST(BootHeader, CopyOwnsItsName)
{
    TBootHeader a;
    a.Name = "AB";
    TBootHeader b = a;
    b.Name = "CD";
    EXPECT_EQ(a.Name, "AB");
}

TEST(TraceSink, CaptureCollectsLinesFromAnyThreadAndRestoresPreviousSink)
{
    std::vector<std::string> outer;
    auto previous = SetTraceSink([&](std::string_view l) { outer.emplace_back(l); });
    {
        TTraceCapture capture;
        Trace("one");
        // Joined at once, so "two" is certain to follow "one" and the order can be compared.
        std::thread([] { Trace("two"); }).join();
        EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"one", "two"}));
    }
    Trace("three");
    // The sink refers to the local outer, so it must be replaced before outer is destroyed.
    SetTraceSink(previous);
    EXPECT_EQ(outer, (std::vector<std::string>{"three"}));
}

// A thread's innermost tag names its lines, the enclosing one counts again once it ends, and
// another thread has none of them.
TEST(TraceSink, TagsNestPerThread)
{
    TTraceCapture capture;
    {
        const TTraceTag outer("COM5");
        Trace("outer");
        {
            const TTraceTag inner("COM6");
            Trace("inner");
            Trace("COM6: named already");
            EXPECT_EQ(CurrentTraceTag(), "COM6");
        }
        EXPECT_EQ(CurrentTraceTag(), "COM5");
        std::thread([] { EXPECT_EQ(CurrentTraceTag(), ""); }).join();
    }
    EXPECT_EQ(CurrentTraceTag(), "");
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"COM5: outer", "COM6: inner", "COM6: named already"}));
}
