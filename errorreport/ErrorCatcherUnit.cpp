/*
 * Turns an exception into a text report, a JPEG of the screen and a mail, each of which can be
 * switched off. ProcessException drives the run: it settles one base name from folder, program and
 * time, then takes the screenshot, writes the text and mails both, in that order, so an exception
 * in one step keeps the later ones from running. LogLines_ carries the message into
 * WriteTextReport, which adds the stack, and the two file name members carry the paths on to
 * SendReport.
 */
#include "ErrorCatcherUnit.h"

#include "ExceptionStackUnit.h"
#include "LocalTimeUnit.h"
#include "ReportFilesUnit.h"
#include "Trace.h"

#include <cstdio>

namespace kiv {
namespace {

constexpr int ScreenshotQuality = 100;

// An empty folder stays empty instead of becoming the root, and one already ended by a separator
// is left as it is. ProcessException relies on this, as it puts the same member through here on
// each report.
std::string WithSeparator(std::string folder) {
    if (!folder.empty() && !IsPathSeparator(folder.back())) folder += PathSeparator;
    return folder;
}

// The report text: every item's own line breaks become CR LF too, so the file has one line
// end convention throughout.
std::string ReportText(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        const std::vector<std::string> lines = SplitLines(item);
        // An item without lines stands for a blank line and needs this case, because the loop
        // below adds nothing for it.
        if (lines.empty()) text += "\r\n";
        for (const std::string& line : lines) text += line + "\r\n";
    }
    return text;
}

}  // namespace

TErrorCatcher::TErrorCatcher()
    : JpegEncoder_(BuiltInJpegEncoder()), Clock_([] { return std::chrono::system_clock::now(); }) {}

TErrorCatcher::~TErrorCatcher() = default;

void TErrorCatcher::SetSendToEmail(bool value) {
    // Addresses have to be set before this is turned on; turning it off is always accepted.
    if (value && EmailAdresses_.empty()) throw EErrorCatcherException("Field EmailAdresses is empty");
    SendToEmail_ = value;
}

void TErrorCatcher::SetClock(TClock clock) {
    // An empty std::function would throw when called, so the system clock takes its place.
    Clock_ = clock ? std::move(clock) : TClock([] { return std::chrono::system_clock::now(); });
}

std::string TErrorCatcher::TimeStamp(std::chrono::system_clock::time_point time) {
    const std::tm local = LocalTimeOf(std::chrono::system_clock::to_time_t(time)).Fields;
    char text[80];
    // tm counts years from 1900 and months from 0: 126 and 11 give 2026 and 12, as in
    // _20261210_091240. With no fraction of a second, two reports within one second get the same
    // stamp.
    std::snprintf(text, sizeof text, "_%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

void TErrorCatcher::ProcessException(const void* /*sender*/, const std::exception& e,
                                     const std::string& info, const std::string& folder) {
    const std::string programFile = ProgramFile_.empty() ? ProgramFilePath() : ProgramFile_;
    const std::string baseFolder = folder.empty() ? FolderOf(programFile) : WithSeparator(folder);

    const std::string reportFolder = baseFolder + FolderNameWithBugReports_;
    if (!FolderExists(reportFolder)) CreateFolderQuietly(reportFolder);
    // Done before the base name is joined, or "reports" and "app" would run together as
    // "reportsapp".
    FolderNameWithBugReports_ = WithSeparator(FolderNameWithBugReports_);

    LogLines_.clear();
    LogLines_.push_back(e.what());
    LogLines_.emplace_back();
    if (!info.empty()) {
        LogLines_.push_back(info);
        LogLines_.emplace_back();
    }

    const std::string baseName = baseFolder + FolderNameWithBugReports_ + FileNameOf(programFile) +
                                 TimeStamp(Clock_()) + "_debug";

    // Cleared before any file is made, so that after a failure they do not name the previous
    // report's files.
    ScreenshotFileName_.clear();
    ReportFileName_.clear();
    if (GenerateScreenshot_) {
        if (ScreenGrabber_ == nullptr)
            Trace("Error report: no screen grabber, the report goes without a screenshot");
        else if (!JpegEncoder_)
            Trace("Error report: no JPEG encoder, the report goes without a screenshot");
        else
            ScreenshotFileName_ = SaveScreenshot(baseName);
    }
    if (SaveTextReport_) ReportFileName_ = WriteTextReport(e, baseName);
    if (SendToEmail_) SendReport(ReportFileName_, ScreenshotFileName_);
}

std::string TErrorCatcher::WriteTextReport(const std::exception& e, const std::string& baseName) {
    std::vector<std::string> lines;
    if (CollectSystemInfo_) {
        const std::string computer = ComputerName();
        lines.emplace_back("Computer information");
        lines.push_back("Computer = " + (computer.empty() ? std::string("(unknown)") : computer));
        lines.emplace_back();
        OSVersionInfo_ = ReadOSVersionInfo();
        lines.emplace_back("System information");
        lines.push_back("MajorVersion = " + std::to_string(OSVersionInfo_.MajorVersion));
        lines.push_back("MinorVersion = " + std::to_string(OSVersionInfo_.MinorVersion));
        lines.push_back("BuildNumber = " + std::to_string(OSVersionInfo_.BuildNumber));
        lines.push_back("PlatformId = " + std::to_string(OSVersionInfo_.PlatformId));
        lines.push_back("ServicePack = " + OSVersionInfo_.ServicePack);
        lines.emplace_back();
    }
    if (LogStackTrace_) {
        // Appended to the member, so it grows with each call; ProcessException empties it before a
        // new report.
        for (std::string& line : StackTraceLines(ThrowStackOf(&e))) LogLines_.push_back(std::move(line));
        lines.insert(lines.end(), LogLines_.begin(), LogLines_.end());
    }
    const std::string path = baseName + ".txt";
    ReplaceFile(path, ToReportEncoding(ReportText(lines)));
    return path;
}

std::string TErrorCatcher::SaveScreenshot(const std::string& baseName) {
    if (ScreenGrabber_ == nullptr)
        throw EErrorCatcherException("No screen grabber is set: the screenshot cannot be taken");
    if (!JpegEncoder_)
        throw EErrorCatcherException("No JPEG encoder is set: the screenshot cannot be saved");
    const TRgbImage image = ScreenGrabber_->GrabScreen();
    CheckRgbImage(image);
    // Encoded in full before the file is touched, so a failed grab or encoding leaves an existing
    // file alone.
    const std::string jpeg = JpegEncoder_(image, ScreenshotQuality);
    const std::string path = baseName + ".jpg";
    ReplaceFile(path, jpeg);
    return path;
}

void TErrorCatcher::SendReport(const std::string& reportFile, const std::string& screenshotFile) {
    if (IdSMTP_ == nullptr) throw EErrorCatcherException("No SMTP client is set: the report cannot be mailed");
    TMailMessage message;
    message.From = IdSMTP_->UserName;
    message.Recipients = ParseAddressList(EmailAdresses_);
    message.Subject = "Bug report";
    message.Date = Clock_();
    if (!reportFile.empty()) {
        std::string body;
        // Read back from the file and decoded, so the mail carries the text as it was stored.
        for (const std::string& line : SplitLines(FromReportEncoding(ReadFileContent(reportFile)))) body += line + "\r\n";
        message.Body = std::move(body);
    }
    message.AttachmentFile = screenshotFile;
    SendMail(*IdSMTP_, message);
}

}  // namespace kiv
