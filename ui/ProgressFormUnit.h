#pragma once
// TProgressForm: the modal dialog inside which every long device operation runs. Its
// one-shot timer starts the operation shortly after the dialog appears. The operation runs
// in a worker thread that holds the device's line meanwhile, so the window's thread stays
// free for its events. The worker hands each page's progress to the window's thread as a
// queued call of the main window's progress handler, which moves the bar; the Cancel
// button's request reaches the worker through an atomic flag that the transfer reads after
// each page. When the worker ends, its result (or error) comes back as a queued call too,
// after all its progress calls: the result boxes, the error boxes and the verification
// after a write then follow in the same order as the pages did.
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
// closes the dialog first. Threads: the form lives in the GUI thread; only the worker it
// starts runs the updater's operation, and the form outlives it (its destructor joins it,
// which is quick: the dialog closes only after the worker's last call).

#include "CommonTypesUnit.h"

#include <QDialog>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

    // The Cancel button (cancelButton): asks the operation to stop and closes the dialog.
    void BitBtn1Click();
    // startDelayTimer's timeout: starts the operation; fires once.
    void Timer1Timer();
    // Closes now, or when the running operation returns.
    void CloseWhenIdle();
    // One step of the bar.
    void Advance();
    bool OperationRunning() const { return Running_; }

    // Escape and the window's close request count as Cancel.
    void reject() override;

    int Operation = opCompare;
    // Controls; the form's designed names are their objectNames (in brackets).
    QLabel* statusLabel = nullptr;       // "Идет запись..." and the like (Label1)
    QProgressBar* progressBar = nullptr; // pages or blocks done (ProgressBar1)
    QLabel* figuresLabel = nullptr;      // "Страница 12 из 64, осталось 1:35" (lbFigures)
    QPushButton* cancelButton = nullptr; // "Отмена" (BitBtn1)
    QTimer* startDelayTimer = nullptr;   // starts the operation once shown (Timer1)

protected:
    void showEvent(QShowEvent* Event) override;

private:
    // The figure for the bar's value; a value of 0 starts a new run's clock.
    void ShowFigures(int Value);
    // What a worker brings back.
    struct TStageResult {
        bool Done = false;  // not cancelled
        std::vector<std::string> Differences;
        std::shared_ptr<const TImage> Image;
        std::exception_ptr Error;
    };
    // Runs one operation of the updater (a write, a comparison or a read) in the worker.
    void StartStage(int Stage);
    // GUI thread: the worker of Stage has ended.
    void StageFinished(int Stage, const TStageResult& Result);
    void Finish();

    TMainForm& MainForm_;
    bool Running_ = false;
    bool CloseRequested_ = false;
    std::chrono::steady_clock::time_point RunStarted_ = std::chrono::steady_clock::now();
    // Last: joined before anything it uses goes.
    std::jthread Worker_;
};

}  // namespace kiv
