/*
 * Keeps the per-user values in QSettings and lists serial ports for the Qt program. A store object
 * holds a QSettings only between a successful Open and Close; reads and writes go through
 * Settings(), which raises when none is open. Writing problems surface at Close, not at
 * WriteString. The port lister asks the system afresh on each call and passes on its simulator
 * folder each time.
 */
#include "QtSettingsStore.h"

#include "SerialPortListUnit.h"
#include "Trace.h"

#include <QSettings>
#include <QString>
#include <QVariant>

namespace kiv {
namespace {

QString ToQString(std::string_view Text)
{
    // The length is passed explicitly because a string_view need not end in a null.
    return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

}  // namespace

TQtUserValueStore::TQtUserValueStore() = default;
TQtUserValueStore::~TQtUserValueStore() = default;

QSettings& TQtUserValueStore::Settings() const
{
    if (!Settings_) throw EUserValueStoreException("Хранилище настроек пользователя не открыто");
    return *Settings_;
}

bool TQtUserValueStore::Open(bool CanCreate)
{
    auto settings = std::make_unique<QSettings>(QStringLiteral("Brennor"), QStringLiteral("KivUpdater"));
    // Without this, QSettings would also search system-wide and organisation-wide settings, and
    // their values would pass for the user's own.
    settings->setFallbacksEnabled(false);
    // QSettings does not report whether a store exists, so the presence of one of these values
    // stands for it. TUpdaterSettings::Save writes the first two even when empty, so a saved store
    // is recognised.
    if (CanCreate) {
        if (!settings->isWritable()) return false;
    } else if (!settings->contains(ToQString(ComPortValueName)) &&
               !settings->contains(ToQString(ComputerWithMonitorValueName)) &&
               !settings->contains(ToQString(JournalValueName))) {
        return false;
    }
    // Assigned last, so an Open that returns false hands over nothing to close.
    Settings_ = std::move(settings);
    return true;
}

bool TQtUserValueStore::ValueExists(std::string_view Name)
{
    return Settings().contains(ToQString(Name));
}

std::string TQtUserValueStore::ReadString(std::string_view Name)
{
    const QVariant value = Settings().value(ToQString(Name));
    if (!value.isValid()) return {};
    // The plain string and the list are tested before the general conversion, which does not join
    // a list's items.
    if (value.typeId() == QMetaType::QString) return value.toString().toStdString();
    // A hand-edited "COM=a, b" reads back as a list: the text is what the user typed there.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", ")).toStdString();
    // Covers single values of other types, for example a number 5 read as "5".
    if (value.canConvert<QString>()) return value.toString().toStdString();
    Trace("Значение " + std::string(Name) + " в " + Settings().fileName().toStdString() +
          " не является строкой и пропущено (" + value.typeName() + ")");
    return {};
}

void TQtUserValueStore::WriteString(std::string_view Name, std::string_view Value)
{
    Settings().setValue(ToQString(Name), ToQString(Value));
}

void TQtUserValueStore::Close()
{
    // Taken out of the member first, so the store counts as closed even when the check below
    // raises. A second Close finds nothing and returns.
    std::unique_ptr<QSettings> settings = std::move(Settings_);
    if (!settings) return;
    // setValue reports no failure itself; sync forces the write, and only then does status tell
    // whether access was refused.
    settings->sync();
    if (settings->status() == QSettings::AccessError)
        throw EUserValueStoreException("Невозможно сохранить настройки в " +
                                       settings->fileName().toStdString());
}

TQtPortLister::TQtPortLister() = default;

TQtPortLister::TQtPortLister(std::string SimulatorFolder) : SimulatorFolder_(std::move(SimulatorFolder)) {}

std::vector<std::string> TQtPortLister::PortNames()
{
    std::vector<std::string> names;
    // Built on this class's own Ports. The base class builds Ports on PortNames, so without the
    // override below the two would call each other without end.
    for (TPortChoice& port : Ports()) names.push_back(std::move(port.Name));
    return names;
}

std::vector<std::string> TQtPortLister::SearchablePortNames()
{
    // Takes its ports from ListAutoPorts rather than filtering Ports(), with the same simulator
    // folder given to both.
    TSerialPortRoots roots;
    roots.SimulatorFolder = SimulatorFolder_;
    std::vector<std::string> names;
    for (TSerialPortInfo& port : ListAutoPorts(roots)) names.push_back(std::move(port.Name));
    return names;
}

std::vector<TPortChoice> TQtPortLister::Ports()
{
    TSerialPortRoots roots;
    roots.SimulatorFolder = SimulatorFolder_;
    std::vector<TPortChoice> choices;
    for (TSerialPortInfo& port : ListSerialPorts(roots))
        choices.push_back({std::move(port.Name), std::move(port.Description)});
    return choices;
}

}  // namespace kiv
