#pragma once
// TErrorCatcher turns an unexpected exception into report files beside the program: a text
// report with computer and system information, the exception's message and the call stack at
// its raise; optionally a JPEG screenshot; optionally a mail carrying both.
// The system's part (the program's path, folders, the text's encoding, the computer and its
// version, the stack of a raise) is made by one file per platform (posix/, win32/).
//
// Errors: the component catches nothing. A setting refused raises EErrorCatcherException; a
// file not written, system data not read or a screenshot not taken raise
// EErrorCatcherException, a mail not sent ESendReportException; errors of the screen grabber
// pass unchanged. ProcessException stops at the first failure; files written before stay and
// ScreenshotFileName names a screenshot already written.
// Threads: not re-entrant; one thread (the GUI thread in the window) uses an instance.
//
// Report files: <folder><FolderNameWithBugReports><program file name>_yyyymmdd_hhnnss_debug
// with ".txt" and ".jpg"; the text is in the system's narrow encoding without a byte order mark
// (UTF-8 on Linux, the ANSI code page on Windows: ToReportEncoding), every line ended by CR LF;
// a file of the same name is replaced.

#include "ErrorReportErrors.h"
#include "ScreenshotUnit.h"
#include "SmtpMailUnit.h"
#include "SystemInfoUnit.h"

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace kiv {

class TErrorCatcher {
public:
    using TClock = std::function<std::chrono::system_clock::time_point()>;

    // Defaults: no SMTP client, GenerateScreenshot, SaveTextReport, LogStackTrace and
    // CollectSystemInfo on, no addresses, SendToEmail off, no report sub-folder.
    TErrorCatcher();
    ~TErrorCatcher();
    TErrorCatcher(const TErrorCatcher&) = delete;
    TErrorCatcher& operator=(const TErrorCatcher&) = delete;

    // --- properties ----------------------------------------------------------------------
    // The SMTP client's settings, not owned; must outlive the reports that mail.
    TSmtpClientSettings* IdSMTP() const { return IdSMTP_; }
    void SetIdSMTP(TSmtpClientSettings* client) { IdSMTP_ = client; }

    bool GenerateScreenshot() const { return GenerateScreenshot_; }
    void SetGenerateScreenshot(bool value) { GenerateScreenshot_ = value; }

    bool SaveTextReport() const { return SaveTextReport_; }
    void SetSaveTextReport(bool value) { SaveTextReport_ = value; }

    bool LogStackTrace() const { return LogStackTrace_; }
    void SetLogStackTrace(bool value) { LogStackTrace_ = value; }

    bool CollectSystemInfo() const { return CollectSystemInfo_; }
    void SetCollectSystemInfo(bool value) { CollectSystemInfo_ = value; }

    // Recipients as an address-list text (commas, semicolons or spaces between addresses).
    const std::string& EmailAdresses() const { return EmailAdresses_; }
    void SetEmailAdresses(std::string value) { EmailAdresses_ = std::move(value); }

    // Raises EErrorCatcherException "Field EmailAdresses is empty" when set to true while
    // EmailAdresses is empty, and keeps the old value.
    bool SendToEmail() const { return SendToEmail_; }
    void SetSendToEmail(bool value);

    // Sub-folder of the base folder for the reports; lengthened by its separator on the first
    // report and kept so.
    const std::string& FolderNameWithBugReports() const { return FolderNameWithBugReports_; }
    void SetFolderNameWithBugReports(std::string value) { FolderNameWithBugReports_ = std::move(value); }

    // --- what this platform needs supplied ------------------------------------------------
    // Screen source for the screenshot, not owned. Without one ProcessException writes no
    // screenshot (a program without a screen still gets its text report) and SaveScreenshot
    // raises.
    IScreenGrabber* ScreenGrabber() const { return ScreenGrabber_; }
    void SetScreenGrabber(IScreenGrabber* grabber) { ScreenGrabber_ = grabber; }

    // Encoder of the screenshot; by default the one this library brings on this platform
    // (BuiltInJpegEncoder), none on Windows, where the window supplies Qt's. Without one
    // ProcessException writes no screenshot and SaveScreenshot raises.
    const TJpegEncoder& JpegEncoder() const { return JpegEncoder_; }
    void SetJpegEncoder(TJpegEncoder encoder) { JpegEncoder_ = std::move(encoder); }

    // The program file whose folder and name the reports take; empty (the default): the
    // running program's own file.
    const std::string& ProgramFile() const { return ProgramFile_; }
    void SetProgramFile(std::string path) { ProgramFile_ = std::move(path); }

    // Source of the current time for file names and the mail's date; default the system clock.
    void SetClock(TClock clock);

    // --- state of the last report -----------------------------------------------------------
    // The message lines, then the stack lines, of the report being made.
    const std::vector<std::string>& LogLines() const { return LogLines_; }
    // Filled when system information is collected.
    const TOSVersionInfo& OSVersionInfo() const { return OSVersionInfo_; }
    // Paths written by the last report; empty when none.
    const std::string& ScreenshotFileName() const { return ScreenshotFileName_; }
    const std::string& ReportFileName() const { return ReportFileName_; }

    // --- operations -------------------------------------------------------------------------
    // Makes the report. `sender` is not used; `info` is an extra text for the report;
    // `folder` the base folder, the program's folder when empty.
    void ProcessException(const void* sender, const std::exception& e, const std::string& info,
                          const std::string& folder);

    // Writes baseName + ".txt" and returns that path.
    std::string WriteTextReport(const std::exception& e, const std::string& baseName);

    // Writes the screen as baseName + ".jpg" (quality 100) and returns that path.
    std::string SaveScreenshot(const std::string& baseName);

    // Mails the files given (either may be empty): subject "Bug report", the report's lines as
    // the body, the screenshot attached. Raises EErrorCatcherException without an SMTP client.
    void SendReport(const std::string& reportFile, const std::string& screenshotFile);

    // "_yyyymmdd_hhnnss" of a local time.
    static std::string TimeStamp(std::chrono::system_clock::time_point time);

private:
    TSmtpClientSettings* IdSMTP_ = nullptr;
    bool GenerateScreenshot_ = true;
    bool SaveTextReport_ = true;
    bool LogStackTrace_ = true;
    bool CollectSystemInfo_ = true;
    std::string EmailAdresses_;
    bool SendToEmail_ = false;
    std::string FolderNameWithBugReports_;

    IScreenGrabber* ScreenGrabber_ = nullptr;
    TJpegEncoder JpegEncoder_;
    std::string ProgramFile_;
    TClock Clock_;

    std::vector<std::string> LogLines_;
    TOSVersionInfo OSVersionInfo_;
    std::string ScreenshotFileName_;
    std::string ReportFileName_;
};

}  // namespace kiv
