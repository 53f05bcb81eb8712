#pragma once
// TUpdaterSettings: the program's settings object. Adds to the settings document two
// per-user values (the COM port and the computer with the monitoring modules), the list of
// serial ports present, and a lookup from device type number to display text.
//
// The per-user values and the port list come through IUserValueStore and IPortLister, so
// the window uses the Qt ones (settings/qt/), the command line and tests their own.
// Errors: Load raises ESettingsException "На компьютере отсутствуют COM порты" when no port
// is stored and none is present; document errors are ESettingsDocumentError; a failing
// write raises EUserValueStoreException. A store that cannot be opened is passed over
// silently, and so is a stored value that cannot be read (with a trace line): a bad
// hand-edited value must not keep the program from starting. Threads: one thread at a
// time, like TSettings.

#include "SettingsUnit.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv {

KIV_DECLARE_EXCEPTION(ESettingsException, Exception);
KIV_DECLARE_EXCEPTION(EUserValueStoreException, Exception);

// Per-user named text values, opened and closed within each operation; no handle is held
// between operations. Calls other than Open are made only between a successful Open and
// its Close.
class IUserValueStore {
public:
    virtual ~IUserValueStore() = default;
    // Opens the user's key. Without CanCreate, false when the key does not exist; with it,
    // the key is created when missing, and false means it cannot be opened or created.
    virtual bool Open(bool CanCreate) = 0;
    virtual bool ValueExists(std::string_view Name) = 0;
    // The stored text; empty when the value is absent. A value that is not one text is read
    // as the text the user sees (a list as its items joined by ", ") or, when it has none,
    // as absent with a trace line; a store may still raise EUserValueStoreException.
    virtual std::string ReadString(std::string_view Name) = 0;
    virtual void WriteString(std::string_view Name, std::string_view Value) = 0;
    // Ends the operation. Raises EUserValueStoreException when written values could not be
    // stored. Called once after every successful Open, also when the operation failed.
    virtual void Close() = 0;
};

// A port as a choice list shows it: the name to open and, beside it, what the system says
// about it (the adapter, the link's target); the description may be empty.
struct TPortChoice {
    std::string Name;
    std::string Description;
};

// The serial ports present, in the order the system gives them: no sorting, filtering or
// duplicate removal.
class IPortLister {
public:
    virtual ~IPortLister() = default;
    virtual std::vector<std::string> PortNames() = 0;
    // The same ports with their descriptions; by default the names alone.
    virtual std::vector<TPortChoice> Ports()
    {
        std::vector<TPortChoice> choices;
        for (std::string& name : PortNames()) choices.push_back({std::move(name), {}});
        return choices;
    }
    // The ports where a device may be looked for without being asked to (USB adapters and
    // simulators, not every terminal); by default none.
    virtual std::vector<std::string> SearchablePortNames() { return {}; }
};

inline constexpr std::string_view ComPortValueName = "COM";
inline constexpr std::string_view ComputerWithMonitorValueName = "ComputerWithMonitor";
// Where the window's journal goes, as --journal names it; empty: KIV_JOURNAL, else the
// default file.
inline constexpr std::string_view JournalValueName = "Journal";
// The folder the window looks for firmware files in; empty: none chosen.
inline constexpr std::string_view FirmwareFolderValueName = "FirmwareFolder";
// The network ports chosen before, newest first, separated by ';' (a network port's name
// never holds one).
inline constexpr std::string_view NetworkPortsValueName = "NetworkPorts";

// Ordered "name=value" entries with lookup by name.
class TNameValueList {
public:
    using TEntry = std::pair<std::string, std::string>;

    void Add(std::string Name, std::string Value) { Entries_.emplace_back(std::move(Name), std::move(Value)); }
    void Clear() { Entries_.clear(); }
    std::size_t Count() const { return Entries_.size(); }
    const std::vector<TEntry>& Entries() const { return Entries_; }
    // The value of the first entry named Name exactly; the empty text when there is none.
    std::string Value(std::string_view Name) const;
    // Entry Index as "name=value".
    std::string Text(std::size_t Index) const;

private:
    std::vector<TEntry> Entries_;
};

class TUpdaterSettings : public TSettings {
public:
    // As TSettings; ComPort and ComputerWithMonitor start empty, DeviceNames empty. Store and
    // Ports must not be null.
    TUpdaterSettings(std::string FileName, pugi::xml_document& Document, std::istream* SourceStream,
                     std::shared_ptr<IUserValueStore> Store, std::shared_ptr<IPortLister> Ports);
    ~TUpdaterSettings() override;

    // The document, then the stored values (an unopenable store leaves both as they were),
    // then, when ComPort is still empty, the first port present (not stored until Save),
    // then DeviceNames from the "deviceID" value table.
    void Load() override;
    // The document part, then both values as text (an empty text is stored as empty), and the
    // journal's when it is set. The firmware folder is stored when set or when the store holds
    // one already (so that clearing it lasts); a store that never had one gets none.
    void Save() override;

    std::vector<std::string> ComPorts() const;
    // The same list with each port's description, for a choice list.
    std::vector<TPortChoice> ComPortChoices() const;
    // The ports among them where the port choice may look for a device (IPortLister).
    std::vector<std::string> SearchablePortNames() const;

    // Display text of the first entry of field FieldIndex's value table whose value equals
    // Value exactly; entries without value never match. Empty when none, or no such field.
    std::string ValueText(int FieldIndex, std::string_view Value) const;

    // Device type number in decimal → display text, e.g. "56" → "Кив-9Р охранно-пожарный (56)".
    const TNameValueList& DeviceNames() const { return DeviceNames_; }

    const std::string& ComPort() const { return ComPort_; }
    void SetComPort(std::string Value) { ComPort_ = std::move(Value); }
    const std::string& ComputerWithMonitor() const { return ComputerWithMonitor_; }
    void SetComputerWithMonitor(std::string Value) { ComputerWithMonitor_ = std::move(Value); }
    const std::string& Journal() const { return Journal_; }
    void SetJournal(std::string Value) { Journal_ = std::move(Value); }
    const std::string& FirmwareFolder() const { return FirmwareFolder_; }
    void SetFirmwareFolder(std::string Value) { FirmwareFolder_ = std::move(Value); }
    // Network ports chosen before, newest first, at most MaxNetworkPorts; stored by Save.
    const std::vector<std::string>& NetworkPorts() const { return NetworkPorts_; }
    void RememberNetworkPort(const std::string& Name);
    static constexpr std::size_t MaxNetworkPorts = 10;

private:
    std::shared_ptr<IUserValueStore> Store_;
    std::shared_ptr<IPortLister> Ports_;
    std::string ComPort_;
    std::string ComputerWithMonitor_;
    std::string Journal_;
    std::string FirmwareFolder_;
    std::vector<std::string> NetworkPorts_;
    TNameValueList DeviceNames_;
};

// A store kept in memory: the command line's stand-in for the user's values, and a test
// double. CanCreate makes the key exist; Values are plain text.
class TMemoryUserValueStore : public IUserValueStore {
public:
    bool KeyExists = false;
    std::vector<std::pair<std::string, std::string>> Values;  // in the order first written

    bool Open(bool CanCreate) override;
    bool ValueExists(std::string_view Name) override;
    std::string ReadString(std::string_view Name) override;
    void WriteString(std::string_view Name, std::string_view Value) override;
    void Close() override {}
};

// A fixed list of ports.
class TFixedPortLister : public IPortLister {
public:
    explicit TFixedPortLister(std::vector<std::string> Names = {}) : Names_(std::move(Names)) {}
    std::vector<std::string> PortNames() override { return Names_; }

private:
    std::vector<std::string> Names_;
};

}  // namespace kiv
