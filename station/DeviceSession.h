#pragma once
// A session on one port: one updater with the link events run on its own event loop, the
// window's three link handlers and the readiness verdict with the settings document's
// captions. The device commands of kivupdater-cli and the production station (each port's
// follower) work through it.
//
// Errors: LoadFile and OpenLink raise what the updater raises (EInvalidXMLException and the
// loader's other errors; EPortException when the port cannot be opened).
// Threads: a session belongs to the thread that made it; link events run in that thread
// while it waits (WaitForLink) or while a transfer waits for the line. Sessions share
// nothing, so several threads may each run their own (a station's ports).

#include "KivUpdaterUnit.h"
#include "LinkHandOver.h"
#include "ReadinessUnit.h"
#include "SettingsUnit.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <stop_token>
#include <string>
#include <vector>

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

}  // namespace kiv::cli
