#pragma once
// TStationWindow: the production operator's screen. One tile per port in a grid that keeps
// the ports' order and fits 1 to 32 of them on a 1366 × 768 screen; under them the counters
// in the command-line station's words, with the first-pass yield; above them the operator,
// filled by a barcode scanner or a keyboard ending with Enter wherever the focus is, and
// "Изменить настройку" behind a confirmation. A failure turns its tile red and beeps; the
// tile stays red until its device is unplugged, and "Повторить" writes it again. Closing
// while devices are being written asks first, naming their ports; the station then stops
// after the current pages, and the devices cut off show (and are journaled as) "записан не
// полностью". The station's engine runs on threads of its own (TStationBridge).
//
// Errors: a station that cannot start shows why in the window. Threads: the window's thread.

#include "StationBridge.h"
#include "StationState.h"

#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace kiv::stationwin {

class TStationTile;

class TStationWindow final : public QMainWindow {
    Q_OBJECT
public:
    // Questions the window asks; a test answers them itself.
    struct TQuestions {
        // Devices are being written on Ports: close anyway?
        std::function<bool(QWidget* Parent, const QStringList& Ports)> ConfirmClose;
        // Change the set-up of a running station?
        std::function<bool(QWidget* Parent)> ConfirmSetupChange;
        // The new set-up; false when the operator gave none.
        std::function<bool(QWidget* Parent, cli::TStationOptions& Options)> ChooseSetup;
    };
    static TQuestions StandardQuestions();

    // Nickname: a port's name on its tile; empty for the short port name.
    TStationWindow(cli::TStationOptions Options, std::function<QString(const QString& Port)> Nickname,
                   TQuestions Questions = StandardQuestions(), QWidget* Parent = nullptr);
    ~TStationWindow() override;

    // The tiles in the ports' order.
    const std::vector<TStationTile*>& Tiles() const { return Tiles_; }
    TStationTile* Tile(const QString& Port) const;
    const cli::TStationTotals& Totals() const { return Counter_.Totals(); }
    QString CountersText() const;
    QString Operator() const;
    // The station's engine has ended (after a close, or failing to start) and why not started.
    bool EngineStopped() const { return EngineStopped_; }
    QString StartError() const { return StartError_; }
    // Asks for a set-up change as "Изменить настройку" does.
    void ChangeSetup();

protected:
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void StartEngine();
    void OnPortAdded(int Index, const QString& Port);
    void OnRowChanged(int Index, const cli::TPortRow& Row);
    void OnStopped(const QString& Error);
    void ApplyOperator(const QString& Name);
    void ArrangeTiles();
    void RefreshCounters();

    cli::TStationOptions Options_;
    std::function<QString(const QString&)> Nickname_;
    TQuestions Questions_;
    std::unique_ptr<TStationBridge> Bridge_;
    std::vector<TStationTile*> Tiles_;
    cli::TStationCounter Counter_;
    std::chrono::steady_clock::time_point Started_;
    std::optional<qlonglong> Pending_;
    QString TypedOperator_;  // keys typed outside the operator field, until Enter
    bool Closing_ = false;
    bool Restarting_ = false;
    bool ArrangePending_ = false;  // new tiles wait to be laid out
    bool EngineStopped_ = false;
    QString StartError_;

    QLineEdit* Operator_;
    QPushButton* Setup_;
    QWidget* Grid_;
    QGridLayout* GridLayout_;
    QLabel* Counters_;
    QLabel* Message_;
    QTimer* Clock_;
};

}  // namespace kiv::stationwin
