/*
 * Runs one updater on one port and keeps what the link events report: whether any came, whether
 * the link is up, and the device's message. OpenLink installs the handlers that update this state,
 * and WaitForLink or RunLinkEvents runs the loop that delivers the events. Readiness, LinkUsable
 * and LinkProblems read the state as last updated, so they are worth asking only after the loop
 * has run. Start does the usual sequence of load, open and wait.
 */
#include "DeviceSession.h"

#include "SettingsUnit.h"

#include <ostream>
#include <sstream>

namespace kiv::cli {

// Loop_ and FirmwareDocument_ are declared before Updater_, so they exist when it is built and are
// destroyed after it. Keep that order.
TCliSession::TCliSession() : Updater_(FirmwareDocument_)
{
    Updater_.SetWakeFunction(Loop_.WakeFunction());

    // Captions and names come from the embedded default settings document, as the window
    // has them; only its document part is needed here.
    pugi::xml_document settingsDocument;
    std::istringstream source{std::string(DefaultSettingsDocument())};
    // The settings object and its document last only for this constructor; what the session needs
    // later goes into its own vectors.
    TSettings settings("", settingsDocument, &source);
    settings.Load();
    for (const TField& field : settings.Fields()) {
        FieldNames_.push_back(field.Name);
        FieldCaptions_.push_back(field.Caption);
    }
    // With too few fields DeviceNames_ stays empty, and DeviceName then returns an empty string
    // for any type.
    if (settings.Fields().size() > static_cast<std::size_t>(hfDeviceID))
        DeviceNames_ = settings.Fields()[hfDeviceID].Values;
}

std::string TCliSession::DeviceName(std::int32_t AppDeviceID) const
{
    // Types are compared as decimal text, so 56 matches an entry "56" but not "056". Entries
    // without a value are skipped and the first match wins.
    const std::string value = std::to_string(AppDeviceID);
    for (const TValueEntry& entry : DeviceNames_)
        if (entry.Value.Value && *entry.Value.Value == value)
            return entry.Text;
    return {};
}

TCliSession::~TCliSession() = default;

void TCliSession::LoadFile(const std::string& FileName) { Updater_.LoadFromFile(FileName); }

void TCliSession::OpenLink(const std::string& PortName)
{
    // The factory below gives Connected and DeviceMessage the same handling; they differ only in
    // the event passed to the observer.
    Updater_.SetPort(PortName);
    // A device message comes with the link up, as a link-up does.
    const auto up = [this](TLinkEvent Event) {
        // Event is captured by value because the handler is called long after the factory has
        // returned. The observer comes last, so it already sees the new link state and message.
        return [this, Event](TDevice& Sender) {
            LinkEventSeen_ = true;
            Updater_.SetConnected(true);
            RememberDeviceMessage(Sender);
            if (Observer_)
                Observer_(Event);
        };
    };
    Updater_.Connect(up(TLinkEvent::Connected),
                     [this](TDevice&) {
                         // A link-down counts as an event too. The message is cleared because it
                         // belonged to the link that is gone.
                         LinkEventSeen_ = true;
                         Updater_.SetConnected(false);
                         DeviceMessage_.clear();
                         if (Observer_)
                             Observer_(TLinkEvent::Disconnected);
                     },
                     up(TLinkEvent::DeviceMessage));
}

void TCliSession::SetLinkObserver(std::function<void(TLinkEvent)> Observer)
{
    // An empty Observer is allowed: the handlers test it before each call.
    Observer_ = std::move(Observer);
}

void TCliSession::RunLinkEvents(const std::function<bool()>& Done,
                                std::chrono::milliseconds Timeout)
{
    Loop_.RunUntil(Done, Timeout);
}

void TCliSession::RememberDeviceMessage(TDevice& Sender)
{
    // The device clears its message when it identifies itself again, so a link-up without
    // a message forgets an earlier one.
    if (auto* device = dynamic_cast<TLocalDevice*>(&Sender))
        device->GetDeviceMessageLocked(DeviceMessage_);
    else
        Sender.GetDeviceMessage(DeviceMessage_);
}

// Quotes LinkWait (5000 ms gives "5 с"), not a Timeout that a caller chose for itself.
std::string NoAnswerMessage(const std::string& PortName)
{
    return "Прибор не отвечает: за " + std::to_string(LinkWait.count() / 1000) +
           " с нет событий связи на порту " + PortName;
}

bool TCliSession::WaitForLink(std::chrono::milliseconds Timeout, std::stop_token Stop)
{
    // Stop is seen only when the loop looks at this condition; after CheckOnlyWhenWoken a stop
    // request needs WakeLinkEvents as well.
    Loop_.RunUntil([this, &Stop] { return Updater_.GetConnected() || Stop.stop_requested(); },
                   Timeout);
    // True means that some event came, not that the link is up: after a lone link-down it is true
    // as well, so callers check LinkUsable. The flag is not reset, so an event from an earlier
    // wait also counts.
    return LinkEventSeen_;
}

bool TCliSession::Start(const std::string& PortName, const std::string& FileName,
                        std::ostream& Err)
{
    // The file is loaded first, so a bad one raises before the port is opened.
    if (!FileName.empty())
        LoadFile(FileName);
    OpenLink(PortName);
    if (WaitForLink())
        return true;
    Err << NoAnswerMessage(PortName) << '\n';
    return false;
}

TReadiness TCliSession::Readiness()
{
    return BuildReadiness(Updater_, FieldCaptions_, DeviceMessage_);
}

// Must agree with LinkProblems: usable exactly when that list would be empty.
bool TCliSession::LinkUsable() const { return Updater_.GetConnected() && DeviceMessage_.empty(); }

std::vector<std::string> TCliSession::LinkProblems() const
{
    std::vector<std::string> lines;
    if (!Updater_.GetConnected())
        lines.push_back("Не установлена связь с прибором");
    if (!DeviceMessage_.empty())
        lines.push_back(DeviceMessage_);
    return lines;
}

}  // namespace kiv::cli
