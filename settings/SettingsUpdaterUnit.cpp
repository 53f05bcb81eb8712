/*
 * Joins the XML settings document with per-user values held in a store, and answers lookups by
 * port and device type. Load reads the document first, then the stored values, then picks a port
 * if none is known, and last builds the device names from the freshly read document. Save goes the
 * same way, document before store, so a document that cannot be saved leaves the store untouched.
 * Store access in both goes through a session object that pairs a successful Open with one Close,
 * even when an exception passes through. An in-memory store completes the set.
 */
#include "SettingsUpdaterUnit.h"

#include "Trace.h"

#include <algorithm>
#include <stdexcept>

namespace kiv {
namespace {

constexpr std::string_view DeviceIdField = "deviceID";
constexpr int DeviceIdFieldIndex = hfDeviceID;

// One open/close of the store. Close on the normal path may raise; on the error path the
// first failure is the one that leaves.
class TStoreSession {
public:
    // When Open raises, the constructor does not finish, so the destructor never runs and no Close
    // follows a failed Open.
    TStoreSession(IUserValueStore& Store, bool CanCreate)
        : Store_(Store), Open_(Store.Open(CanCreate)) {}
    ~TStoreSession()
    {
        // Still open here means that the explicit Close was not reached, usually because an
        // exception is passing. A second exception leaving the destructor would end the program,
        // so it is swallowed.
        if (!Open_) return;
        try {
            Store_.Close();
        } catch (...) {
        }
    }
    TStoreSession(const TStoreSession&) = delete;
    TStoreSession& operator=(const TStoreSession&) = delete;

    bool IsOpen() const { return Open_; }
    void Close()
    {
        // Cleared before the call: if the store's Close raises, the destructor must not close it a
        // second time.
        Open_ = false;
        Store_.Close();
    }

private:
    IUserValueStore& Store_;
    bool Open_;
};

// A value that cannot be read is left out rather than stopping the load: the window then
// starts with its port choice, from which the user can mend the setting.
std::string ReadStoredValue(IUserValueStore& Store, std::string_view Name)
{
    // Store errors alone are turned into an empty text. Other exceptions pass through, and the
    // session's destructor closes the store.
    try {
        return Store.ValueExists(Name) ? Store.ReadString(Name) : std::string();
    } catch (const EUserValueStoreException& e) {
        Trace("Значение " + std::string(Name) + " пропущено: " + e.Message());
        return {};
    }
}

}  // namespace

std::string TNameValueList::Value(std::string_view Name) const
{
    for (const auto& [name, value] : Entries_)
        if (name == Name) return value;
    return {};
}

std::string TNameValueList::Text(std::size_t Index) const
{
    // at() raises std::out_of_range for an Index past the end.
    const TEntry& entry = Entries_.at(Index);
    return entry.first + "=" + entry.second;
}

TUpdaterSettings::TUpdaterSettings(std::string FileName, pugi::xml_document& Document,
                                   std::istream* SourceStream,
                                   std::shared_ptr<IUserValueStore> Store,
                                   std::shared_ptr<IPortLister> Ports)
    : TSettings(std::move(FileName), Document, SourceStream),
      Store_(std::move(Store)),
      Ports_(std::move(Ports))
{
    // Tests the members, since the parameters were emptied by the moves above.
    if (!Store_ || !Ports_) throw std::invalid_argument("TUpdaterSettings: store and port lister are required");
}

TUpdaterSettings::~TUpdaterSettings() = default;

void TUpdaterSettings::Load()
{
    TSettings::Load();

    {
        TStoreSession session(*Store_, false);
        if (session.IsOpen()) {
            // Values are gathered in locals and assigned after Close succeeds, so a failing store
            // never leaves the per-user members half replaced.
            std::string comPort = ReadStoredValue(*Store_, ComPortValueName);
            std::string computer = ReadStoredValue(*Store_, ComputerWithMonitorValueName);
            std::string journal = ReadStoredValue(*Store_, JournalValueName);
            std::string firmwareFolder = ReadStoredValue(*Store_, FirmwareFolderValueName);
            std::string networkPorts = ReadStoredValue(*Store_, NetworkPortsValueName);
            session.Close();
            NetworkPorts_.clear();
            for (std::size_t at = 0; at < networkPorts.size();) {
                // With "a;;b", the first pass takes "a" and moves to 2, the second finds an empty
                // piece and skips it, and the third finds no ';', so end becomes the size, 4, and
                // "b" is taken. The position is then 5 and the loop ends. The min also keeps end +
                // 1 from wrapping round to 0.
                const std::size_t end = std::min(networkPorts.find(';', at), networkPorts.size());
                if (end > at && NetworkPorts_.size() < MaxNetworkPorts)
                    NetworkPorts_.push_back(networkPorts.substr(at, end - at));
                at = end + 1;
            }
            ComPort_ = std::move(comPort);
            ComputerWithMonitor_ = std::move(computer);
            Journal_ = std::move(journal);
            FirmwareFolder_ = std::move(firmwareFolder);
        }
    }

    // Reached also when the store did not open; a port set earlier on this object is then kept.
    if (ComPort_.empty()) {
        const std::vector<std::string> ports = ComPorts();
        if (ports.empty()) throw ESettingsException("На компьютере отсутствуют COM порты");
        // Used for this run; it reaches the store only with the next Save.
        ComPort_ = ports.front();
    }

    // Built aside and moved in at the end, so a failure on the way keeps the old names. FindValue
    // returns the first match, so entries with equal display text share the first one's number,
    // and an entry without a value is keyed by the empty text.
    TNameValueList names;
    for (const TValueEntry& entry : ReadValueTable(DeviceIdField, Document().document_element())) {
        // The value by the display text, so the type number keys the name as the user sees it.
        names.Add(FindValue(entry.Text, DeviceIdFieldIndex).value_or(std::string()), entry.Text);
    }
    DeviceNames_ = std::move(names);
}

void TUpdaterSettings::Save()
{
    TSettings::Save();
    TStoreSession session(*Store_, true);
    if (!session.IsOpen()) return;
    Store_->WriteString(ComPortValueName, ComPort_);
    Store_->WriteString(ComputerWithMonitorValueName, ComputerWithMonitor_);
    if (!Journal_.empty())
        Store_->WriteString(JournalValueName, Journal_);
    // Writing the empty text over an existing value is what makes a cleared folder stay cleared at
    // the next Load.
    if (!FirmwareFolder_.empty() || Store_->ValueExists(FirmwareFolderValueName))
        Store_->WriteString(FirmwareFolderValueName, FirmwareFolder_);
    if (!NetworkPorts_.empty()) {
        std::string joined;
        for (const std::string& port : NetworkPorts_)
            joined += (joined.empty() ? "" : ";") + port;
        Store_->WriteString(NetworkPortsValueName, joined);
    }
    // Closed explicitly, because a write failure reported by Close would be lost in the
    // destructor.
    session.Close();
}

void TUpdaterSettings::RememberNetworkPort(const std::string& Name)
{
    // Removing the name first moves a known port to the front instead of listing it twice: A, B, C
    // with B remembered becomes B, A, C. An eleventh name pushes out the oldest.
    std::erase(NetworkPorts_, Name);
    NetworkPorts_.insert(NetworkPorts_.begin(), Name);
    if (NetworkPorts_.size() > MaxNetworkPorts)
        NetworkPorts_.resize(MaxNetworkPorts);
}

std::vector<std::string> TUpdaterSettings::ComPorts() const
{
    return Ports_->PortNames();
}

std::vector<TPortChoice> TUpdaterSettings::ComPortChoices() const
{
    return Ports_->Ports();
}

std::vector<std::string> TUpdaterSettings::SearchablePortNames() const
{
    return Ports_->SearchablePortNames();
}

std::string TUpdaterSettings::ValueText(int FieldIndex, std::string_view Value) const
{
    if (FieldIndex < 0 || static_cast<std::size_t>(FieldIndex) >= Fields().size()) return {};
    // The null test comes first because an entry may have no value. An entry whose value is the
    // empty text does match an empty Value.
    for (const TValueEntry& entry : Fields()[static_cast<std::size_t>(FieldIndex)].Values)
        if (entry.Value.Value && *entry.Value.Value == Value) return entry.Text;
    return {};
}

bool TMemoryUserValueStore::Open(bool CanCreate)
{
    // The key, once created, stays, so later calls without CanCreate succeed too.
    if (CanCreate) KeyExists = true;
    return KeyExists;
}

bool TMemoryUserValueStore::ValueExists(std::string_view Name)
{
    return std::any_of(Values.begin(), Values.end(), [&](const auto& v) { return v.first == Name; });
}

std::string TMemoryUserValueStore::ReadString(std::string_view Name)
{
    for (const auto& [name, value] : Values)
        if (name == Name) return value;
    return {};
}

void TMemoryUserValueStore::WriteString(std::string_view Name, std::string_view Value)
{
    // An existing value is overwritten in place, which keeps the order of first writing and one
    // entry per name.
    for (auto& [name, value] : Values) {
        if (name == Name) {
            value = Value;
            return;
        }
    }
    Values.emplace_back(Name, Value);
}

}  // namespace kiv
