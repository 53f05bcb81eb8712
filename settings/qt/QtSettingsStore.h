#pragma once
// The window's per-user store and port list, on Qt.
//
// TQtUserValueStore keeps the values in QSettings("Brennor", "KivUpdater"): on Linux the
// file ~/.config/Brennor/KivUpdater.conf (under $XDG_CONFIG_HOME when set), on Windows the
// registry key HKEY_CURRENT_USER\Software\Brennor\KivUpdater. Only the user's own scope is
// read: no organisation-wide or system-wide fallbacks. A QSettings object lives from Open
// to Close only, so nothing is held between operations and changes made by another program
// in between are seen.
// "Key exists" for Open without creating means: the store holds "COM", "ComputerWithMonitor"
// or "Journal" (a settings file has no keys of its own apart from its values).
// Open with creating succeeds when the store can be written; the file appears at Close.
// Errors: a value that is not a plain text, and a failed write at Close, raise
// EUserValueStoreException. Threads: one operation at a time.
//
// TQtPortLister lists the engine's port list (SerialPortListUnit.h). Linux: udev's stable
// /dev/serial/by-id/ names with the adapter beside them, the other serial terminals, then
// the simulator's ports (absolute link paths). Windows: the COM ports the system registered,
// each described by its adapter's name where the system knows it.

#include "SettingsUpdaterUnit.h"

#include <memory>
#include <string>

class QSettings;

namespace kiv {

class TQtUserValueStore : public IUserValueStore {
public:
    TQtUserValueStore();
    ~TQtUserValueStore() override;

    bool Open(bool CanCreate) override;
    bool ValueExists(std::string_view Name) override;
    std::string ReadString(std::string_view Name) override;
    void WriteString(std::string_view Name, std::string_view Value) override;
    void Close() override;

private:
    QSettings& Settings() const;
    std::unique_ptr<QSettings> Settings_;
};

class TQtPortLister : public IPortLister {
public:
    // SimulatorFolder (Linux): where simulator links are looked for; by default the
    // simulators' own folder.
    TQtPortLister();
    explicit TQtPortLister(std::string SimulatorFolder);
    std::vector<std::string> PortNames() override;
    std::vector<TPortChoice> Ports() override;
    // ListAutoPorts: the adapters and the simulators.
    std::vector<std::string> SearchablePortNames() override;

private:
    std::string SimulatorFolder_;
};

}  // namespace kiv
