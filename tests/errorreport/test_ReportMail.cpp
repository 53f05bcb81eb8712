// Report mail: what a real SMTP server on loopback receives, and what never leaks.

#include "ErrorCatcherUnit.h"
#include "ReportFilesUnit.h"
#include "SmtpTestServer.h"
#include "TempDir.h"
#include "Thrower.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <stdexcept>

using namespace kiv;
namespace fs = std::filesystem;

namespace {

// Runs the error catcher from an exception to a delivered mail and compares what the server stored
// with the files on disk. The fixture replaces clock, screen and JPEG encoder with fixed ones, so
// names, dates and contents are predictable, and points the SMTP settings at loopback.
// ProcessException writes the files first and mails them afterwards, which the failure test relies
// on. This password is searched for in the report, the raw mail, the trace and the error text. The
// last test needs no server and covers only the parsing of address lists.
const std::string Password = "Pa55-w0rd-never-shown";

std::chrono::system_clock::time_point FixedTime() {
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024.
    local.tm_year = 2024 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 59;
    // A negative value lets mktime work out daylight saving itself, so the result is 23:59:59
    // local time in whatever zone the test runs.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

class TFixedGrabber : public IScreenGrabber {
public:
    TRgbImage GrabScreen() override {
        TRgbImage image;
        image.Width = 16;
        image.Height = 8;
        // 16 x 8 gives 128 pixels of three bytes, 384 in all. The index stays below 128, so
        // neither cast loses anything: the last pixel is 127, 200, 128.
        for (int i = 0; i < image.Width * image.Height; ++i) {
            image.Pixels.push_back(static_cast<std::uint8_t>(i));
            image.Pixels.push_back(200);
            image.Pixels.push_back(static_cast<std::uint8_t>(255 - i));
        }
        return image;
    }
};

class ReportMailTest : public ::testing::Test {
protected:
    void SetUp() override {
        Folder = test::MakeTempDir("kiv-reportmail-");
        fs::create_directory(Folder / "reports");
        fs::create_directory(Folder / "received");
        // The last part of this path becomes the start of the file names: with the fixed clock the
        // screenshot is KivUpdater_20240131_235959_debug.jpg.
        Catcher.SetProgramFile(test::Utf8Of(Folder / "reports" / "KivUpdater"));
        // What is mailed is the file the encoder made, whichever encoder the platform has.
        Catcher.SetJpegEncoder([](const TRgbImage& image, int) {
            return "JPEG " + std::to_string(image.Width) + "x" + std::to_string(image.Height);
        });
        Catcher.SetClock(FixedTime);
        Catcher.SetScreenGrabber(&Grabber);
        // Mixes both separators and a display name on purpose of coverage: the mail must still go
        // to three bare addresses, in this order.
        Catcher.SetEmailAdresses("first@example.org; Служба <second@example.org>,third@example.org");
        Catcher.SetSendToEmail(true);
        Smtp.Host = "127.0.0.1";
        Smtp.UserName = "reporter@example.org";
        Smtp.Password = Password;
        Smtp.Tls = TSmtpTls::None;
        Smtp.ConnectTimeout = std::chrono::seconds(10);
        Smtp.Timeout = std::chrono::seconds(20);
        // The catcher gets a pointer and reads the settings when it sends. That is why tests can
        // still change the port or the user name after SetUp.
        Catcher.SetIdSMTP(&Smtp);
    }
    // A test's server is a local of its body, so it is already destroyed when its folder is
    // removed here.
    void TearDown() override { fs::remove_all(Folder); }

    // Starts the server, or skips the test when there is none to be had.
    std::unique_ptr<test::TSmtpTestServer> StartServer() {
        // Returns null instead of skipping here, because GTEST_SKIP only leaves the function it
        // stands in and needs that to return void. The test itself has to check the pointer and
        // skip.
        if (!test::TSmtpTestServer::Available()) return nullptr;
        auto server = std::make_unique<test::TSmtpTestServer>(test::Utf8Of(Folder / "received"));
        Smtp.Port = static_cast<std::uint16_t>(server->Port());
        return server;
    }

    fs::path Folder;
    TFixedGrabber Grabber;
    TSmtpClientSettings Smtp;
    // Declared last and so destroyed first, while the grabber and the settings it points to still
    // exist.
    TErrorCatcher Catcher;
};

}  // namespace

TEST_F(ReportMailTest, ReportAndScreenshotArriveAndThePasswordStaysOut) {
    auto server = StartServer();
    if (!server) GTEST_SKIP() << "no SMTP test server (python3 with aiosmtpd; under Wine: scripts/test-windows)";
    // Must exist before the exception is processed, so that the lines written while sending are
    // captured.
    TTraceCapture trace;
    try {
        test::RaiseThreeDeep(1);
    } catch (const std::exception& e) {
        Catcher.ProcessException(nullptr, e, "", "");
    }
    ASSERT_EQ(server->ReceivedCount(), 1);
    const nlohmann::json mail = server->Message(1);

    EXPECT_EQ(mail["mail_from"], "reporter@example.org");
    EXPECT_EQ(mail["rcpt_tos"], (nlohmann::json{"first@example.org", "second@example.org", "third@example.org"}));
    EXPECT_EQ(mail["subject"], "Bug report");
    EXPECT_EQ(mail["from"], "reporter@example.org");
    EXPECT_EQ(mail["to"], "first@example.org, second@example.org, third@example.org");
    // Only the local date and time are compared, since the zone offset that follows them depends
    // on the machine.
    EXPECT_NE(mail["date"].get<std::string>().find("31 Jan 2024 23:59:59"), std::string::npos) << mail["date"];

    const nlohmann::json& parts = mail["parts"];
    // Stops the test on a wrong count, because indexing a const json array past its end is
    // undefined.
    ASSERT_EQ(parts.size(), 2u) << mail.dump();
    EXPECT_EQ(parts[0]["type"], "text/plain");
    // The body is the report's text (the file holds it in the system's narrow encoding).
    const std::string report = FromReportEncoding(ReadFileContent(Catcher.ReportFileName()));
    EXPECT_EQ(ReadFileContent(parts[0]["file"]), report);
    EXPECT_NE(report.find("RaiseDeepest"), std::string::npos);
    EXPECT_EQ(parts[1]["type"], "image/jpeg");
    EXPECT_EQ(parts[1]["filename"], "KivUpdater_20240131_235959_debug.jpg");
    EXPECT_EQ(ReadFileContent(parts[1]["file"]), ReadFileContent(Catcher.ScreenshotFileName()));

    // The password went nowhere the component writes; the trace names server and user only.
    EXPECT_EQ(report.find(Password), std::string::npos);
    EXPECT_EQ(ReadFileContent(mail["raw"]).find(Password), std::string::npos);
    // Also guards the loop against passing for nothing: with no captured lines the password checks
    // would never run, but this would stay false. One single line must hold both the server's
    // address and the user.
    bool named = false;
    for (const std::string& line : trace.Lines()) {
        EXPECT_EQ(line.find(Password), std::string::npos) << line;
        named = named || (line.find("127.0.0.1:" + std::to_string(Smtp.Port)) != std::string::npos &&
                          line.find("reporter@example.org") != std::string::npos);
    }
    EXPECT_TRUE(named);
}

TEST_F(ReportMailTest, WithoutTextReportTheMailCarriesOnlyTheScreenshot) {
    auto server = StartServer();
    if (!server) GTEST_SKIP() << "no SMTP test server (python3 with aiosmtpd; under Wine: scripts/test-windows)";
    Catcher.SetSaveTextReport(false);
    Catcher.ProcessException(nullptr, std::runtime_error("x"), "", "");

    EXPECT_EQ(Catcher.ReportFileName(), "");
    ASSERT_EQ(server->ReceivedCount(), 1);
    // Taken by value, because Message returns a temporary and a reference to its element would
    // dangle after this statement.
    const nlohmann::json parts = server->Message(1)["parts"];
    ASSERT_EQ(parts.size(), 1u) << parts.dump();
    EXPECT_EQ(parts[0]["type"], "image/jpeg");
    EXPECT_EQ(ReadFileContent(parts[0]["file"]), ReadFileContent(Catcher.ScreenshotFileName()));
}

TEST_F(ReportMailTest, FailuresRaiseAfterTheFilesAreWritten) {
    // Nothing listens: the mail library's reason comes back, the files written stay.
    Smtp.Port = static_cast<std::uint16_t>(test::TSmtpTestServer::ClosedPort());
    TTraceCapture trace;
    try {
        Catcher.ProcessException(nullptr, std::runtime_error("x"), "", "");
        FAIL() << "no error";
    } catch (const ESendReportException& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(Smtp.Port)), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find(Password), std::string::npos);
    }
    // The names stay readable after the failed send, and both files are still on disk.
    EXPECT_TRUE(fs::exists(Catcher.ReportFileName()));
    EXPECT_TRUE(fs::exists(Catcher.ScreenshotFileName()));
    for (const std::string& line : trace.Lines()) EXPECT_EQ(line.find(Password), std::string::npos) << line;

    // No client, or a sender that would start a header line of its own: refused before sending.
    Catcher.SetIdSMTP(nullptr);
    EXPECT_THROW(Catcher.SendReport(Catcher.ReportFileName(), ""), EErrorCatcherException);
    // The client is put back so that the next refusal comes from the user name and not from the
    // missing client.
    Catcher.SetIdSMTP(&Smtp);
    Smtp.UserName = "reporter@example.org\r\nBcc: someone@example.org";
    EXPECT_THROW(Catcher.SendReport(Catcher.ReportFileName(), ""), EErrorCatcherException);
}

TEST(ReportMailAddresses, AddressListText) {
    struct TCase {
        const char* Text;
        std::vector<std::string> Expected;
    };
    // Spaces, tabs and line breaks separate addresses just as commas and semicolons do, and empty
    // pieces are dropped, so separators alone give an empty list. Words before an address in angle
    // brackets are discarded. Without brackets each word is kept unchecked: the last case yields
    // "Bcc:" as an entry of its own, but no entry contains a line break.
    const TCase cases[] = {
        {"a@x.ru", {"a@x.ru"}},
        {"a@x.ru, b@y.ru;c@z.ru  d@w.ru", {"a@x.ru", "b@y.ru", "c@z.ru", "d@w.ru"}},
        {"Иван Петров <a@x.ru>; b@y.ru", {"a@x.ru", "b@y.ru"}},
        {" ,; \t", {}},
        {"a@x.ru\r\nBcc: b@y.ru", {"a@x.ru", "Bcc:", "b@y.ru"}},
    };
    for (const TCase& c : cases) EXPECT_EQ(ParseAddressList(c.Text), c.Expected) << c.Text;
}
