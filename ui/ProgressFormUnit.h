#pragma once
// TProgressForm: the modal dialog inside which every long device operation runs. Its
// one-shot timer starts the operation shortly after the dialog appears; the operation then
// runs in the timer's handler, and the main window's progress handler moves the bar, pumps
// messages and carries the Cancel button's request back to the device loop.
//
// Under the bar a figure follows every step: "Страница 12 из 64, осталось 1:35", the time left
// from the rate measured since the run began (the verification after a write is a new run,
// as the bar restarts from 0).
//
// Closing: a request to close while the operation runs (the last step, an error, Cancel)
// takes effect when the operation returns, so the dialog stays on screen until then (the
// verification after a write runs in the same dialog). Before the operation has started a
// close takes effect at once, and then no operation runs.
// Errors: the operation's exceptions go to the application's handler; a device or port error
// closes the dialog first. Threads: GUI thread only.

#include <QDialog>

#include <chrono>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kiv {

class TMainForm;

// "Страница 12 из 64, осталось 1:35": Position pages of Total done after Elapsed; the time left
// is (Total − Position) pages at the rate so far, rounded up to whole seconds (h:mm:ss from an
// hour on). Before the first page, and with no pages at all, only "Страница 0 из 64".
QString ProgressFigureText(int Position, int Total, std::chrono::milliseconds Elapsed);

class TProgressForm : public QDialog {
    Q_OBJECT
public:
    enum TOperation { opCompare = 0, opWrite = 1, opReadImage = 2 };

    explicit TProgressForm(TMainForm& MainForm);

    // The Cancel button: asks the operation to stop and closes the dialog.
    void BitBtn1Click();
    // Starts the operation; fires once.
    void Timer1Timer();
    // Closes now, or when the running operation returns.
    void CloseWhenIdle();
    // One step of the bar.
    void Advance();
    bool OperationRunning() const { return Running_; }

    // Escape and the window's close request count as Cancel.
    void reject() override;

    int Operation = opCompare;
    QLabel* Label1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* lbFigures = nullptr;  // the figure under the bar
    QPushButton* BitBtn1 = nullptr;
    QTimer* Timer1 = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void RunOperation();
    // The figure for the bar's value; a value of 0 starts a new run's clock.
    void ShowFigures(int Value);

    TMainForm& MainForm_;
    bool Running_ = false;
    bool CloseRequested_ = false;
    std::chrono::steady_clock::time_point RunStarted_ = std::chrono::steady_clock::now();
};

}  // namespace kiv
