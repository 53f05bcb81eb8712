#pragma once
// TStationTile: one port of the station on the operator's screen. The port's name on top, the
// state in big letters on its colour (grey waiting, blue at work with a progress bar and the
// page figures, green done, a green outline for a device written already, red for a failure
// with its reason, dark for a port that went), then the device's type and name, MAC, the
// file and the seconds. A red tile has "Повторить". The whole tile is one accessible object:
// its name says the port, the state, the MAC and the reason.
//
// Errors: none. Threads: the window's thread.

#include "StationState.h"

#include <QFrame>
#include <QString>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QSettings;

namespace kiv::stationwin {

// The name a tile shows for Port: the nickname when there is one, else the by-id or COM
// name without its folder, its end kept when long (where an adapter's serial number is).
QString ShortPortName(const QString& Port);
// Port's nickname from the station's settings (group "nicknames", the port's path as the key);
// empty when it has none.
QString NicknameOf(const QSettings& Settings, const QString& Port);

class TStationTile final : public QFrame {
    Q_OBJECT
public:
    TStationTile(const QString& Port, const QString& Name, QWidget* Parent = nullptr);

    const QString& Port() const { return Port_; }
    const cli::TPortRow& Row() const { return Row_; }
    void SetRow(const cli::TPortRow& Row);
    void SetProgress(int Position, int Total);
    // The seconds of a running state move on.
    void Tick();

signals:
    void RetryClicked(const QString& Port);
    // The tile shows a state other than before.
    void StateChanged(kiv::cli::TPortState State);

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    void Refresh();
    void FitState();

    const QString Port_;
    const QString Title_;  // the name given, before it is cut to the tile's width
    cli::TPortRow Row_;
    std::optional<cli::TPortState> Styled_;  // a state whose colours were set last
    int StatePixels_ = 12;  // the state's letter size for the tile's size, before fitting
    QLabel* Name_;
    QLabel* State_;
    QLabel* Reason_;
    QProgressBar* Bar_;
    QLabel* Device_;
    QLabel* Details_;  // MAC, file, seconds
    QPushButton* Retry_;
};

}  // namespace kiv::stationwin
