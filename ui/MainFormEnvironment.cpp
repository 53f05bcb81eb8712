// The standard environment of the main window (Qt's dialogs, the QSettings store, the port
// list) and the settings document built into the program.

#include "MainFormEnvironment.h"

#include "QtSettingsStore.h"
#include "UiCommonUnit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

static void InitUiResources() { Q_INIT_RESOURCE(resources); }

namespace kiv {

TMainFormEnvironment TMainFormEnvironment::Standard()
{
    TMainFormEnvironment environment;
    environment.Dialogs = std::make_shared<TQtUserDialogs>();
    environment.Store = std::make_shared<TQtUserValueStore>();
    environment.Ports = std::make_shared<TQtPortLister>();
    // In the system's own separators: the error box names the report file by this path.
    environment.ProgramFile = S(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
    environment.DocumentsFolder = S(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    return environment;
}

std::string TMainFormEnvironment::DefaultSettingsDocument()
{
    static const bool registered = [] {
        InitUiResources();
        return true;
    }();
    (void)registered;
    QFile resource(QStringLiteral(":/DOC/SETTING"));
    if (!resource.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = resource.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace kiv
