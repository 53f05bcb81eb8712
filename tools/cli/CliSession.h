#pragma once
// What the device commands of kivupdater-cli (check, write, compare, read, watch) share: one
// updater with the link events run on the command's own event loop, the window's three link
// handlers, the readiness verdict with the settings document's captions, progress output on
// stderr and Ctrl-C as the cancel request.
//
// Errors: LoadFile and OpenLink raise what the updater raises (EInvalidXMLException and the
// loader's other errors; EPortException when the port cannot be opened).
// Threads: a session belongs to the thread that made it; link events run in that thread
// while it waits (WaitForLink) or while a transfer waits for the line. Sessions share
// nothing, so several threads may each run their own (write to several ports).

#include "KivUpdaterUnit.h"
#include "LinkHandOver.h"
#include "ReadinessUnit.h"
#include "CliPlatform.h"
#include "SettingsUnit.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kiv::cli {

// How long a command waits for the link to come up: the first supervision cycle after about
// a second, an identification that may search three boot addresses, and a few more cycles.
inline constexpr std::chrono::milliseconds LinkWait{5000};

// The device's link events, as a command that follows them sees them.
enum class TLinkEvent { Connected, Disconnected, DeviceMessage };

// What a command says when no link event came on PortName within LinkWait (no line end).
std::string NoAnswerMessage(const std::string& PortName);

class TCliSession {
public:
    TCliSession();
    ~TCliSession();
    TCliSession(const TCliSession&) = delete;
    TCliSession& operator=(const TCliSession&) = delete;

    void LoadFile(const std::string& FileName);
    // SetPort and Connect with handlers that do for the updater what the window's link
    // handlers do.
    void OpenLink(const std::string& PortName);
    // Called in the session's thread after each link event has been taken in (DeviceMessage
    // and the updater are up to date); set before OpenLink.
    void SetLinkObserver(std::function<void(TLinkEvent Event)> Observer);
    // Runs link events until Done() holds or Timeout has passed.
    void RunLinkEvents(const std::function<bool()>& Done, std::chrono::milliseconds Timeout);
    // For a Done that only link events and WakeLinkEvents change: RunLinkEvents then looks at
    // it only when woken, not every few milliseconds (many ports idling at once).
    void CheckOnlyWhenWoken() { Loop_.SetPollSlice(std::chrono::hours(1)); }
    // Any thread: RunLinkEvents looks at its Done now.
    void WakeLinkEvents() { Loop_.Post([] {}); }
    // Runs link events until the link is up, Timeout has passed or Stop is requested; false
    // when no link event came at all. A link-down does not end the wait: one missed ping (a
    // device slow to answer) is put right by the next cycle a second later.
    bool WaitForLink(std::chrono::milliseconds Timeout = LinkWait, std::stop_token Stop = {});
    // The common start of a command: LoadFile (unless FileName is empty), OpenLink,
    // WaitForLink. False when no link event came; the no-answer message is then on Err.
    bool Start(const std::string& PortName, const std::string& FileName, std::ostream& Err);

    // The verdict as the window's state memo shows it.
    TReadiness Readiness();
    // Link up and no device message: reading and comparing are possible.
    bool LinkUsable() const;
    // Why the link is not usable: "Не установлена связь с прибором" and/or the message.
    std::vector<std::string> LinkProblems() const;

    TKivUpdater& Updater() { return Updater_; }
    const std::string& DeviceMessage() const { return DeviceMessage_; }
    // Field names (processor, deviceID, ...) by header field index.
    const std::vector<std::string>& FieldNames() const { return FieldNames_; }
    // The settings document's display name of a device type, as the window shows it
    // ("Кив-9Р охранно-пожарный (56)"); empty when the document does not know the type.
    std::string DeviceName(std::int32_t AppDeviceID) const;

private:
    void RememberDeviceMessage(TDevice& Sender);

    TSimpleEventLoop Loop_;
    pugi::xml_document FirmwareDocument_;
    TKivUpdater Updater_;
    std::vector<std::string> FieldNames_;
    std::vector<std::string> FieldCaptions_;
    std::vector<TValueEntry> DeviceNames_;  // the deviceID field's value table
    bool LinkEventSeen_ = false;
    std::string DeviceMessage_;
    std::function<void(TLinkEvent)> Observer_;
};

// Ctrl-C as a cancel request: while a guard lives, SIGINT (and SIGTERM, and SIGHUP from a
// closed terminal) only raises a flag, which the progress callbacks hand to the transfer as
// Cancel, so it stops between pages.
class TInterruptGuard {
public:
    TInterruptGuard();
    ~TInterruptGuard();
    TInterruptGuard(const TInterruptGuard&) = delete;
    TInterruptGuard& operator=(const TInterruptGuard&) = delete;
    static bool Requested();
    // Wake runs in the signal handler, after the flag is raised (on Linux it must be
    // async-signal-safe), until the guard goes; nullptr for none.
    static void SetWake(void (*Wake)());
};

// Progress of one transfer on `Err`: a bar redrawn in place on a terminal, otherwise a
// line at every tenth of the way. The event also hands a pending Ctrl-C over as Cancel.
// A printer that goes away with its bar open ends the line, so that a failure's message,
// printed after the command has unwound, starts on a line of its own.
class TProgressPrinter {
public:
    TProgressPrinter(std::ostream& Err, bool Terminal);
    ~TProgressPrinter() { Finish(); }
    TProgressPrinter(const TProgressPrinter&) = delete;
    TProgressPrinter& operator=(const TProgressPrinter&) = delete;
    // Starts a new transfer under Title.
    TProgressEvent Start(const std::string& Title);
    // The same in two parts, for an operation that takes its cancel request elsewhere (a
    // write with its verification): Begin starts a transfer under Title, Show draws a step.
    void Begin(const std::string& Title);
    void Show(std::int32_t Position, std::int32_t Total);
    // Ends the bar's line on a terminal.
    void Finish();

private:

    std::ostream& Err_;
    bool Terminal_;
    std::string Title_;
    int LastTenth_ = -1;
    bool BarOpen_ = false;
};

// The verdict with what it rests on: file and device headers, link, message, mismatches.
nlohmann::ordered_json ReadinessToJson(TCliSession& Session, const TReadiness& Readiness);


// The comparison's differences as JSON objects {offset, file, device}.
nlohmann::ordered_json DifferencesToJson(const std::vector<std::string>& Differences);
// The table of differing bytes: the title row "Ячейка Файл Прибор", then one row per byte.
void PrintDifferences(std::ostream& Out, const std::vector<std::string>& Differences);
// The verdict's lines, one a line, made printable (they quote names from file and device).
void PrintLines(std::ostream& Out, const std::vector<std::string>& Lines);

}  // namespace kiv::cli
