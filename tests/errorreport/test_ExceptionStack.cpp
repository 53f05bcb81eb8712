// Stacks recorded at the raise: the raising procedure comes first, whoever catches later.

#include "ExceptionStackUnit.h"
#include "ReportFilesUnit.h"
#include "Thrower.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace kiv;

namespace {

// Checks that the stack found for a caught exception is the one recorded where it was raised. Each
// test lets a helper raise, catches by reference and looks the stack up by the exception's
// address, so the object must still be alive then. The lines run from the raise outwards, which
// lets the tests compare the positions of frames and not just their presence.
std::vector<std::string> StackOf(const std::exception& e) { return StackTraceLines(ThrowStackOf(&e)); }

// Index of the first line containing `text`, or -1.
int FindLine(const std::vector<std::string>& lines, const std::string& text) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    // A missing frame gets a value below any real index, so an ordering check such as 0 < level2
    // fails for it without a separate test.
    return -1;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

}  // namespace

TEST(ExceptionStack, RecordsTheRaiseSiteWithModuleLineAndOffsets) {
    ASSERT_TRUE(ExceptionTrackingActive());
    try {
        test::RaiseThreeDeep(5);
        FAIL() << "no raise";
    } catch (const std::exception& e) {
        const std::vector<std::string> lines = StackOf(e);
        ASSERT_FALSE(lines.empty());
        const std::string& first = lines.front();
        // [address] module+0xoffset procedure+0xoffset (file:line, line +N)
        EXPECT_EQ(first.rfind("[0x", 0), 0u) << first;
        EXPECT_NE(first.find("] " + FileNameOf(ProgramFilePath()) + "+0x"), std::string::npos) << first;
        EXPECT_NE(first.find("kiv::test::RaiseDeepest"), std::string::npos) << first;
        if (StackLinesHaveSourcePositions)
            EXPECT_NE(first.find("Thrower.cpp:" + std::to_string(test::RaiseLine()) + ", line +"), std::string::npos)
                << first;

        // The callers follow in order, down to this test, which only caught.
        const int level2 = FindLine(lines, "kiv::test::Level2");
        const int level3 = FindLine(lines, "kiv::test::Level3");
        // Part of the test's name is enough: gtest builds the name of the generated class, whose
        // method is this body, from it.
        const int here = FindLine(lines, "RecordsTheRaiseSite");
        EXPECT_TRUE(0 < level2 && level2 < level3 && level3 < here) << Joined(lines);
    }
}

TEST(ExceptionStack, RaisesInsideTheCppLibraryAreRecordedToo) {
    try {
        test::IndexPastEnd(9);
        FAIL() << "no raise";
    } catch (const std::out_of_range& e) {
        const std::vector<std::string> lines = StackOf(e);
        const int library = FindLine(lines, "libstdc++");
        const int caller = FindLine(lines, "kiv::test::IndexPastEnd");
        // The library's own frame does the throwing, so it must be on top. With library at 0, a
        // caller that was not found (-1) also fails the next check.
        EXPECT_EQ(library, 0) << Joined(lines);
        EXPECT_GT(caller, library) << Joined(lines);
    }
}

TEST(ExceptionStack, OtherThreadsRaisingLaterDoNotReplaceTheStackOfTheCaughtException) {
    try {
        test::RaiseThreeDeep(1);
        FAIL() << "no raise";
    } catch (const std::exception& e) {
        // Like the link thread's routine time-outs: more raises than the record keeps.
        std::thread([] {
            for (int i = 0; i < 100; ++i) {
                // Caught inside the thread, because an exception that leaves a thread's function
                // ends the whole program.
                try {
                    test::RaiseElsewhere(i);
                } catch (const std::exception&) {
                }
            }
        }).join();

        EXPECT_NE(FindLine(StackOf(e), "RaiseDeepest"), -1) << Joined(StackOf(e));
        // A copy was never raised: the last raise of this thread stands in for it.
        const std::runtime_error copy(e.what());
        EXPECT_EQ(FindLine(StackOf(copy), "RaiseDeepest"), 0) << Joined(StackOf(copy));
    }
}

TEST(ExceptionStack, ExceptionCarriedFromAnotherThreadKeepsItsOwnStack) {
    // Owns a reference to the exception object, which keeps it alive after the thread that raised
    // it has ended.
    std::exception_ptr carried;
    std::thread([&] {
        try {
            test::RaiseElsewhere(3);
        } catch (...) {
            carried = std::current_exception();
        }
    }).join();
    // Makes RaiseDeepest the last raise of this thread. If the lookup fell back to that instead of
    // finding the carried exception, the final check below would see it.
    try {
        test::RaiseThreeDeep(2);  // a later raise in this thread
    } catch (const std::exception&) {
    }
    try {
        std::rethrow_exception(carried);
    } catch (const std::logic_error& e) {
        const std::vector<std::string> lines = StackOf(e);
        EXPECT_EQ(FindLine(lines, "kiv::test::RaiseElsewhere"), 0) << Joined(lines);
        EXPECT_EQ(FindLine(lines, "RaiseDeepest"), -1) << Joined(lines);
    }
}
