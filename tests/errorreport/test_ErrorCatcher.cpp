// Report files of TErrorCatcher: names, folders, the line layout, the screenshot, failures.
// Runs on both platforms; the system's own facts come from SystemFacts.h.

#include "ErrorCatcherUnit.h"
#include "ExceptionStackUnit.h"
#include "ReportFilesUnit.h"
#include "SystemFacts.h"
#include "TempDir.h"
#include "Thrower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>

using namespace kiv;
namespace fs = std::filesystem;

namespace {

// std::tm counts years from 1900 and months from 0. With tm_isdst at -1 mktime itself decides
// about summer time, so the stamps expected by the tests do not depend on the machine's time zone.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// Directory order is unspecified, so the names are sorted. The tests compare the whole list, which
// makes a stray or temporary file fail them too.
std::vector<std::string> FileNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Lines of a report; every line must end with CR LF.
std::vector<std::string> ReportLines(const std::string& path) {
    const std::string text = FromReportEncoding(ReadFileContent(path));
    std::vector<std::string> lines;
    std::size_t start = 0;
    // An empty file gives no lines, while "a\r\n\r\n" gives two, "a" and an empty one.
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "last line without CR LF in " << path;
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    // The search above splits only at the pair, so a lone CR or LF would still be inside a line:
    // "a\nb\r\n" comes out as the one line "a\nb".
    for (const auto& line : lines) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Raises from a few calls deep and hands the exception to `use` inside the handler.
template <class TUse>
void WithRaisedException(TUse use) {
    try {
        // Level3 and Level2 each add one, so 41 reaches RaiseDeepest as 43, the number the tests
        // expect in the message.
        test::RaiseThreeDeep(41);
        FAIL() << "no raise";
    } catch (const std::exception& e) {
        // The exception object lives only until this handler ends, so `use` has to finish its work
        // with it here.
        use(e);
    }
}

// Supplies a fixed picture and counts the grabs, so a test can also show that the screen was not
// asked for.
class TFixedGrabber : public IScreenGrabber {
public:
    TRgbImage Image;
    int Calls = 0;
    TRgbImage GrabScreen() override {
        ++Calls;
        return Image;
    }
};

// Flat 8x8 blocks of distinct colours survive JPEG at quality 100 almost exactly.
TRgbImage BlockImage(int width, int height) {
    TRgbImage image;
    image.Width = width;
    image.Height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Seven blocks to a row keep the numbers distinct up to 56 pixels of width. At x = 8,
            // y = 8 the block is 8 and the colour (168, 48, 192).
            const int block = (y / 8) * 7 + x / 8;
            image.Pixels.push_back(static_cast<std::uint8_t>((block * 53) % 256));
            image.Pixels.push_back(static_cast<std::uint8_t>((block * 97 + 40) % 256));
            image.Pixels.push_back(static_cast<std::uint8_t>((block * 31 + 200) % 256));
        }
    return image;
}

// Gives each test a temporary folder of its own and a catcher with a fixed program name and clock,
// so the report's name is known beforehand. The screenshot switch keeps its default, on, until a
// test turns it off.
class ErrorCatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        Folder = test::MakeTempDir("kiv-errorreport-");
        // No such program file is made: only its folder and name matter, the folder as the place
        // for reports when a call names none.
        Catcher.SetProgramFile(Path(Folder / "KivUpdater"));
        Catcher.SetClock([] { return LocalTime(2024, 1, 31, 23, 59, 59); });
    }
    // Runs after a failed ASSERT as well, so the folder goes away in either case.
    void TearDown() override { fs::remove_all(Folder); }

    // The main window's settings.
    void UseMainWindowSettings() {
        Catcher.SetGenerateScreenshot(false);
        Catcher.SetSaveTextReport(true);
        Catcher.SetLogStackTrace(true);
        Catcher.SetCollectSystemInfo(true);
        // Turning mail off needs no addresses; only turning it on does.
        Catcher.SetSendToEmail(false);
    }

    static std::string Path(const fs::path& path) { return test::Utf8Of(path); }

    fs::path Folder;
    TErrorCatcher Catcher;
    // Program name, time stamp of the fixed clock and "_debug.txt"; it must change together with
    // SetUp.
    const std::string ReportName = "KivUpdater_20240131_235959_debug.txt";
};

}  // namespace

TEST(ErrorCatcherDefaults, ConstructorDefaults) {
    TErrorCatcher catcher;
    EXPECT_EQ(catcher.IdSMTP(), nullptr);
    EXPECT_TRUE(catcher.GenerateScreenshot());
    EXPECT_TRUE(catcher.SaveTextReport());
    EXPECT_TRUE(catcher.LogStackTrace());
    EXPECT_TRUE(catcher.CollectSystemInfo());
    EXPECT_EQ(catcher.EmailAdresses(), "");
    EXPECT_FALSE(catcher.SendToEmail());
    EXPECT_EQ(catcher.FolderNameWithBugReports(), "");
    EXPECT_TRUE(catcher.LogLines().empty());
}

TEST(ErrorCatcherDefaults, SendToEmailNeedsAddresses) {
    TErrorCatcher catcher;
    try {
        catcher.SetSendToEmail(true);
        FAIL() << "no error";
    } catch (const EErrorCatcherException& e) {
        EXPECT_STREQ(e.what(), "Field EmailAdresses is empty");
    }
    // The refused call must leave the switch off. The addresses have to be set before the switch,
    // as the lines below do.
    EXPECT_FALSE(catcher.SendToEmail());
    catcher.SetSendToEmail(false);
    catcher.SetEmailAdresses("service@example.org");
    catcher.SetSendToEmail(true);
    EXPECT_TRUE(catcher.SendToEmail());
}

TEST(ErrorCatcherDefaults, TimeStampIsZeroPaddedLocalTime) {
    EXPECT_EQ(TErrorCatcher::TimeStamp(LocalTime(2024, 1, 31, 23, 59, 59)), "_20240131_235959");
    // Month, day, hour, minute and second all have one digit here, so a missing zero in any of
    // them shows.
    EXPECT_EQ(TErrorCatcher::TimeStamp(LocalTime(2024, 3, 5, 7, 8, 9)), "_20240305_070809");
}

TEST_F(ErrorCatcherTest, MainWindowSettingsWriteOneTextReportWithTheStackOfTheRaise) {
    UseMainWindowSettings();
    WithRaisedException([&](const std::exception& e) { Catcher.ProcessException(nullptr, e, "", ""); });

    // One name in the list also means that no screenshot and no temporary file stayed behind.
    ASSERT_EQ(FileNames(Folder), std::vector<std::string>{ReportName});
    EXPECT_EQ(Catcher.ReportFileName(), Path(Folder / ReportName));
    EXPECT_EQ(Catcher.ScreenshotFileName(), "");

    const std::vector<std::string> lines = ReportLines(Catcher.ReportFileName());
    ASSERT_GT(lines.size(), 13u) << Joined(lines);
    std::vector<std::string> expectedHead = test::ExpectedSystemLines();
    // The seed 41 has grown to 43 on its way down to the raise.
    expectedHead.insert(expectedHead.end(), {"Глубокая ошибка 43", ""});
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 12), expectedHead);

    // Stack lines: the raising procedure first, with its module and source line.
    EXPECT_NE(lines[12].find(FileNameOf(ProgramFilePath()) + "+0x"), std::string::npos) << lines[12];
    EXPECT_NE(lines[12].find("kiv::test::RaiseDeepest"), std::string::npos) << lines[12];
    // Where stack lines carry no source positions, the procedure's name checked above has to be
    // enough.
    if (StackLinesHaveSourcePositions)
        EXPECT_NE(lines[12].find("Thrower.cpp:" + std::to_string(test::RaiseLine())), std::string::npos) << lines[12];

    // LogLines holds the message lines and the stack lines of this report.
    EXPECT_EQ(Catcher.LogLines(), std::vector<std::string>(lines.begin() + 10, lines.end()));
}

TEST_F(ErrorCatcherTest, LinesPresentFollowTheSwitchesAndInfo) {
    struct TCase {
        const char* Name;
        bool CollectSystemInfo;
        bool LogStackTrace;
        std::string Info;
        std::size_t MessageLine;  // index of the message line; npos: no message
        std::size_t FirstStackLine;
        std::size_t LineCount;  // exact count when there are no stack lines
    };
    constexpr std::size_t none = std::string::npos;
    const TCase cases[] = {
        {"info", true, true, "Открыт файл prog.kfu", 10, 14, 0},
        {"no stack", true, false, "ignored", none, none, 10},
        {"no system info", false, true, "", 0, 2, 0},
        {"nothing", false, false, "", none, none, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // One catcher serves all the cases, so each sets its switches anew.
        Catcher.SetGenerateScreenshot(false);
        Catcher.SetCollectSystemInfo(c.CollectSystemInfo);
        Catcher.SetLogStackTrace(c.LogStackTrace);
        // The clock stands still, so the reports of all cases share one name; a folder for each
        // keeps them apart.
        const fs::path folder = Folder / c.Name;
        fs::create_directory(folder);
        WithRaisedException([&](const std::exception& e) { Catcher.ProcessException(nullptr, e, c.Info, Path(folder)); });

        ASSERT_EQ(FileNames(folder), std::vector<std::string>{ReportName});
        const std::vector<std::string> lines = ReportLines(Catcher.ReportFileName());
        if (c.MessageLine == none) {
            EXPECT_EQ(lines.size(), c.LineCount) << Joined(lines);
            // With both switches off the file is still made, but it has no bytes, not even a lone
            // CR LF.
            EXPECT_EQ(ReadFileContent(Catcher.ReportFileName()).empty(), c.LineCount == 0);
            continue;
        }
        // Both indexes used below lie at or before the first stack line, so this one check covers
        // them.
        ASSERT_GT(lines.size(), c.FirstStackLine) << Joined(lines);
        EXPECT_EQ(lines[c.MessageLine], "Глубокая ошибка 43");
        EXPECT_EQ(lines[c.MessageLine + 1], "");
        if (!c.Info.empty()) {
            EXPECT_EQ(lines[c.MessageLine + 2], c.Info);
            EXPECT_EQ(lines[c.MessageLine + 3], "");
        }
        EXPECT_NE(lines[c.FirstStackLine].find("RaiseDeepest"), std::string::npos) << Joined(lines);
    }
}

TEST_F(ErrorCatcherTest, ReportSubFolderIsCreatedAndItsNameLengthened) {
    UseMainWindowSettings();
    Catcher.SetFolderNameWithBugReports("Reports");
    // This exception is not thrown: the report is made from an object that has no raise behind it.
    const std::runtime_error error("сбой");
    Catcher.ProcessException(nullptr, error, "", "");
    // The property reads back with the separator added, though it was set without one.
    EXPECT_EQ(Catcher.FolderNameWithBugReports(), std::string("Reports") + PathSeparator);
    // The sub-folder was not there before the call; it is made below the program's folder.
    EXPECT_EQ(Catcher.ReportFileName(), Path(Folder / "Reports" / ReportName));
    EXPECT_EQ(FileNames(Folder / "Reports"), std::vector<std::string>{ReportName});

    // A base folder given without its final separator gets one before the sub-folder.
    fs::create_directory(Folder / "base");
    Catcher.SetFolderNameWithBugReports("Sub");
    // Without a separator put in between, the report would go to "baseSub" instead of "Sub" inside
    // "base".
    Catcher.ProcessException(nullptr, error, "", Path(Folder / "base"));
    EXPECT_EQ(Catcher.FolderNameWithBugReports(), std::string("Sub") + PathSeparator);
    EXPECT_EQ(Catcher.ReportFileName(), Path(Folder / "base" / "Sub" / ReportName));
    EXPECT_TRUE(fs::exists(Catcher.ReportFileName()));
}

TEST_F(ErrorCatcherTest, ReportNamedAfterTheRunningProgramByDefault) {
    // A fresh catcher without SetProgramFile, so the report takes the name of the running test
    // program.
    TErrorCatcher catcher;
    catcher.SetGenerateScreenshot(false);
    catcher.SetClock([] { return LocalTime(2024, 1, 31, 23, 59, 59); });
    // The folder is passed so that the report does not land beside the test program. It already
    // ends with a separator, and the path expected below shows that no second one is added.
    catcher.ProcessException(nullptr, std::runtime_error("x"), "", Path(Folder) + PathSeparator);
    const std::string expected = FileNameOf(ProgramFilePath()) + "_20240131_235959_debug.txt";
    EXPECT_EQ(FileNames(Folder), std::vector<std::string>{expected});
    EXPECT_EQ(catcher.ReportFileName(), Path(Folder / expected));
}

TEST_F(ErrorCatcherTest, SameSecondReplacesTheEarlierReport) {
    UseMainWindowSettings();
    Catcher.SetLogStackTrace(true);
    Catcher.SetCollectSystemInfo(false);
    // The stamp counts whole seconds and the clock is fixed, so both reports get the same name and
    // the second takes the first one's place.
    Catcher.ProcessException(nullptr, std::runtime_error("первая"), "", "");
    Catcher.ProcessException(nullptr, std::runtime_error("вторая"), "", "");
    ASSERT_EQ(FileNames(Folder), std::vector<std::string>{ReportName});
    EXPECT_EQ(ReportLines(Catcher.ReportFileName()).at(0), "вторая");
}

TEST_F(ErrorCatcherTest, FailedWriteRaisesAndLeavesNoPartialFile) {
    UseMainWindowSettings();
    // Two missing levels: only one is created, so the report cannot be written.
    const std::string missing = Path(Folder / "missing" / "deeper");
    try {
        Catcher.ProcessException(nullptr, std::runtime_error("x"), "", missing);
        FAIL() << "no error";
    } catch (const EErrorCatcherException& e) {
        // The error has to name the folder, so that the user can see where writing failed.
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    // After a failure the property is empty and does not point to a file that was not written.
    EXPECT_EQ(Catcher.ReportFileName(), "");
    // The list is empty, so not even the folder "missing" was made on the way.
    EXPECT_TRUE(FileNames(Folder).empty());

    // The new file cannot take the place of what stands there: nothing else is left behind.
    fs::create_directory(Folder / ReportName);
    EXPECT_THROW(Catcher.ProcessException(nullptr, std::runtime_error("x"), "", ""), EErrorCatcherException);
    EXPECT_EQ(FileNames(Folder), std::vector<std::string>{ReportName});
    EXPECT_TRUE(fs::is_directory(Folder / ReportName));
}

TEST_F(ErrorCatcherTest, ScreenshotGoesThroughTheEncoderSetAndIsSavedBesideTheReport) {
    TFixedGrabber grabber;
    grabber.Image = BlockImage(16, 8);
    Catcher.SetScreenGrabber(&grabber);
    Catcher.SetCollectSystemInfo(false);
    int quality = 0;
    Catcher.SetJpegEncoder([&](const TRgbImage& image, int q) {
        quality = q;
        return "JPEG " + std::to_string(image.Width) + "x" + std::to_string(image.Height);
    });
    Catcher.ProcessException(nullptr, std::runtime_error("x"), "", "");

    EXPECT_EQ(grabber.Calls, 1);
    EXPECT_EQ(quality, 100);
    // The names are sorted, so ".jpg" comes before ".txt".
    EXPECT_EQ(FileNames(Folder), (std::vector<std::string>{"KivUpdater_20240131_235959_debug.jpg", ReportName}));
    EXPECT_EQ(Catcher.ScreenshotFileName(), Path(Folder / "KivUpdater_20240131_235959_debug.jpg"));
    EXPECT_EQ(ReadFileContent(Catcher.ScreenshotFileName()), "JPEG 16x8");
}

TEST_F(ErrorCatcherTest, ScreenshotFailures) {
    Catcher.SetCollectSystemInfo(false);

    // Without a screen the text report is still made; asked for directly, the screenshot fails.
    Catcher.ProcessException(nullptr, std::runtime_error("x"), "", "");
    EXPECT_EQ(Catcher.ScreenshotFileName(), "");
    EXPECT_EQ(FileNames(Folder), std::vector<std::string>{ReportName});
    EXPECT_THROW(Catcher.SaveScreenshot(Path(Folder / "shot")), EErrorCatcherException);
    // The next report gets the same name, so the old one is removed to show that the next call
    // really writes its own.
    fs::remove(Folder / ReportName);

    // Likewise without an encoder (Windows' catcher until the window gives it Qt's).
    TFixedGrabber grabber;
    grabber.Image = BlockImage(8, 8);
    Catcher.SetScreenGrabber(&grabber);
    // An empty function stands for a missing encoder. The count of 0 below shows that the screen
    // is not grabbed when nothing could encode it.
    Catcher.SetJpegEncoder({});
    Catcher.ProcessException(nullptr, std::runtime_error("x"), "", "");
    EXPECT_EQ(grabber.Calls, 0);
    EXPECT_EQ(FileNames(Folder), std::vector<std::string>{ReportName});
    EXPECT_THROW(Catcher.SaveScreenshot(Path(Folder / "shot")), EErrorCatcherException);
    fs::remove(Folder / ReportName);

    // A picture whose pixels do not match its size ends the report before the text file,
    // without reaching the encoder.
    bool encoded = false;
    Catcher.SetJpegEncoder([&](const TRgbImage&, int) {
        encoded = true;
        return std::string("JPEG");
    });
    // The pixels still hold 8 x 8 x 3 = 192 bytes, while a height of 9 would need 216.
    grabber.Image.Height = 9;
    EXPECT_THROW(Catcher.ProcessException(nullptr, std::runtime_error("x"), "", ""), EErrorCatcherException);
    EXPECT_FALSE(encoded);
    // The screenshot comes first, so its error also stops the text report, and the name left by
    // the call before is cleared.
    EXPECT_EQ(Catcher.ReportFileName(), "");
    EXPECT_TRUE(FileNames(Folder).empty());
}

TEST_F(ErrorCatcherTest, TheReportIsInTheSystemsNarrowEncoding) {
    Catcher.SetCollectSystemInfo(false);
    Catcher.SetLogStackTrace(true);
    const std::string message = "Ошибка: файл «прошивка.kfu» не найден";
    // With system info off the file begins with the message, its line end and a blank line, so
    // these bytes are the expected start.
    const std::optional<std::string> expected = test::ExpectedReportBytes(message + "\r\n\r\n");
    if (!expected) GTEST_SKIP() << "the system's ANSI code page is not 1251";
    Catcher.ProcessException(nullptr, std::runtime_error(message), "", "");
    const std::string bytes = ReadFileContent(Catcher.ReportFileName());
    // The stack lines that follow differ from run to run, so only the start is compared.
    EXPECT_EQ(bytes.substr(0, expected->size()), *expected);
    // Read back for the mail's body, it is the UTF-8 text again.
    EXPECT_EQ(ReportLines(Catcher.ReportFileName()).at(0), message);
}

TEST(SystemInfo, CutToCharactersNeverCutsInsideOne) {
    // The limit counts characters, not bytes: each of these letters takes two bytes in UTF-8, so a
    // cut after two bytes would leave only the first letter.
    EXPECT_EQ(CutToCharacters("ёжик", 2), "ёж");
    EXPECT_EQ(CutToCharacters("abc", 5), "abc");
    // Plain ASCII has one byte a character, so here the limit and the size in bytes agree.
    EXPECT_EQ(CutToCharacters(std::string(200, 'x'), 128).size(), 128u);
}
