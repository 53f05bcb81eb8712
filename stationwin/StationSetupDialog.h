#pragma once
// TStationSetupDialog: the station's set-up when it is started without options, or changed
// with "Изменить настройку": the firmware files, the ports (one a line, or every USB adapter)
// and the journal. The choice is kept in the station's settings for the next start.
//
// Errors: none. Threads: the window's thread.

#include "Station.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QSettings;

namespace kiv::stationwin {

class TStationSetupDialog final : public QDialog {
    Q_OBJECT
public:
    // Shows Settings' last choice; on OK keeps the new one there.
    TStationSetupDialog(QSettings& Settings, QWidget* Parent = nullptr);

    // The choice as start options (files, ports, journal); false when it lacks files or ports.
    bool Options(cli::TStationOptions& Options) const;

    // The set-up kept in Settings; false when none is complete.
    static bool Kept(QSettings& Settings, cli::TStationOptions& Options);

    void accept() override;

private:
    QSettings& Settings_;
    QListWidget* Files_;
    QPlainTextEdit* Ports_;
    QCheckBox* AutoPorts_;
    QLineEdit* Journal_;
};

}  // namespace kiv::stationwin
