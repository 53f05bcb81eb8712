#include "CliSession.h"

#include "CliPlatform.h"

#include "CliCommon.h"
#include "SettingsUnit.h"

#include <atomic>
#include <csignal>
#include <iterator>
#include <ostream>
#include <sstream>

namespace kiv::cli {
namespace {

std::atomic<bool> InterruptFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

std::atomic<void (*)()> InterruptWake{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free, "the signal handler needs a lock-free hook");

extern "C" void OnInterrupt(int)
{
    InterruptFlag.store(true);
    if (void (*wake)() = InterruptWake.load())
        wake();
}


}  // namespace

TCliSession::TCliSession() : Updater_(FirmwareDocument_)
{
    Updater_.SetWakeFunction(Loop_.WakeFunction());

    // Captions and names come from the embedded default settings document, as the window
    // has them; only its document part is needed here.
    pugi::xml_document settingsDocument;
    std::istringstream source{std::string(DefaultSettingsDocument())};
    TSettings settings("", settingsDocument, &source);
    settings.Load();
    for (const TField& field : settings.Fields()) {
        FieldNames_.push_back(field.Name);
        FieldCaptions_.push_back(field.Caption);
    }
    if (settings.Fields().size() > static_cast<std::size_t>(hfDeviceID))
        DeviceNames_ = settings.Fields()[hfDeviceID].Values;
}

std::string TCliSession::DeviceName(std::int32_t AppDeviceID) const
{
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
    Updater_.SetPort(PortName);
    // A device message comes with the link up, as a link-up does.
    const auto up = [this](TLinkEvent Event) {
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

std::string NoAnswerMessage(const std::string& PortName)
{
    return "Прибор не отвечает: за " + std::to_string(LinkWait.count() / 1000) +
           " с нет событий связи на порту " + PortName;
}

bool TCliSession::WaitForLink(std::chrono::milliseconds Timeout, std::stop_token Stop)
{
    Loop_.RunUntil([this, &Stop] { return Updater_.GetConnected() || Stop.stop_requested(); },
                   Timeout);
    return LinkEventSeen_;
}

bool TCliSession::Start(const std::string& PortName, const std::string& FileName,
                        std::ostream& Err)
{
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

// ---------------------------------------------------------------------------------------

TInterruptGuard::TInterruptGuard()
{
    InterruptFlag.store(false);
    InstallInterruptHandler(OnInterrupt);
}

TInterruptGuard::~TInterruptGuard()
{
    RestoreInterruptHandler();
    InterruptWake.store(nullptr);
}

bool TInterruptGuard::Requested() { return InterruptFlag.load(); }

void TInterruptGuard::SetWake(void (*Wake)()) { InterruptWake.store(Wake); }

// ---------------------------------------------------------------------------------------

TProgressPrinter::TProgressPrinter(std::ostream& Err, bool Terminal)
    : Err_(Err), Terminal_(Terminal)
{
}

TProgressEvent TProgressPrinter::Start(const std::string& Title)
{
    Begin(Title);
    return [this](TDevice&, std::int32_t Position, std::int32_t Total, bool& Cancel,
                  const std::string&) {
        Show(Position, Total);
        Cancel = TInterruptGuard::Requested();
    };
}

void TProgressPrinter::Begin(const std::string& Title)
{
    Finish();
    Title_ = Title;
    LastTenth_ = -1;
    if (!Terminal_)
        Err_ << Title_ << '\n' << std::flush;
}

void TProgressPrinter::Show(std::int32_t Position, std::int32_t Total)
{
    if (Total <= 0)
        return;
    const auto percent = static_cast<int>(std::int64_t{Position} * 100 / Total);
    if (Terminal_) {
        // One piece, so an unbuffered stderr repaints the bar in one write.
        Err_ << ('\r' + Title_ + ' ' + ProgressBar(Position, Total, 30)) << std::flush;
        BarOpen_ = true;
        return;
    }
    const int tenth = percent / 10;
    if (tenth == LastTenth_)
        return;
    LastTenth_ = tenth;
    Err_ << (std::to_string(percent) + "% (" + std::to_string(Position) + '/' +
             std::to_string(Total) + ")\n")
         << std::flush;
}

void TProgressPrinter::Finish()
{
    if (BarOpen_)
        Err_ << '\n' << std::flush;
    BarOpen_ = false;
}

nlohmann::ordered_json ReadinessToJson(TCliSession& Session, const TReadiness& Readiness)
{
    const TKivUpdater& updater = Session.Updater();
    nlohmann::ordered_json json;
    json["ready"] = Readiness.Ready;
    json["lines"] = Readiness.Lines;
    json["fileLoaded"] = updater.GetFileLoaded();
    json["connected"] = updater.GetConnected();
    json["deviceMessage"] = Session.DeviceMessage();
    json["mismatches"] = updater.GetMismatches();
    json["fileHeader"] = HeaderToJson(updater.GetFileHeader());
    json["deviceHeader"] = HeaderToJson(updater.GetDeviceHeader());
    return json;
}

nlohmann::ordered_json DifferencesToJson(const std::vector<std::string>& Differences)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i + 2 < Differences.size(); i += 3)
        list.push_back({{"offset", std::stol(Differences[i])},
                        {"file", Differences[i + 1]},
                        {"device", Differences[i + 2]}});
    return list;
}

void PrintDifferences(std::ostream& Out, const std::vector<std::string>& Differences)
{
    Out << "Ячейка Файл Прибор\n";
    for (std::size_t i = 0; i + 2 < Differences.size(); i += 3)
        Out << Printable(Differences[i] + ' ' + Differences[i + 1] + ' ' + Differences[i + 2])
            << '\n';
}

void PrintLines(std::ostream& Out, const std::vector<std::string>& Lines)
{
    for (const std::string& line : Lines)
        Out << Printable(line) << '\n';
}

}  // namespace kiv::cli
