#pragma once
// TProgressForm: the modal dialog inside which every long device operation runs. Its
// one-shot timer starts the operation shortly after the dialog appears. The operation runs
// in a worker thread that holds the device's line meanwhile, so the window's thread stays
// free for its events. A write and its verification are one operation (WriteAndVerify): one
// hold of the line from the check before the first page to the last byte read back, so no
// link event falls between them and the device verified is the device written; the bar runs
// twice, over the pages and then over the blocks read back, under "Страницы записаны, идёт
// проверка…". The worker hands each step to the window's thread as a queued call of the main
// window's progress handler, which sets the bar; the Cancel button's request reaches the
// worker through the runner's cancel request, which the operation reads once it holds the
// line and after each page. When the worker ends, its result (or error) comes back as a
// queued call too, after all its steps: the result boxes and the error boxes then follow in
// the same order as the pages did. Link events never move the bar nor close the dialog.
//
// Under the bar a figure follows every step: "Страница 12 из 64, осталось 1:35", the time left
// from the rate measured since the run began (the verification is a new run, as the bar
// restarts from 0).
//
// Closing: the dialog closes when its operation returns. A request to close while the
// operation runs (Cancel, an error) takes effect then. Before the operation has started a
// close takes effect at once, and then no operation runs. Stopping a write while it sends
// its pages is asked first (StopWriteQuestion); "Нет" lets it go on.
// Errors: the operation's exceptions go to the application's handler; a device or port error
// closes the dialog first. A port error (the device went silent, the adapter was pulled) is
// told as the device lost, with the operation's step to take; the system's words go to the
// trace. Threads: the form lives in the GUI thread; only the worker it starts runs the
// updater's operation. The form outlives the worker: its destructor, should it come while
// the worker still runs, asks the operation to stop and waits for the worker while running
// the link event the line's holder may wait for, so it never waits on a worker that waits
// for the line.

#include "CommonTypesUnit.h"

#include <QDialog>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kiv {

class TLocalDevice;
class TMainForm;
struct TWriteVerifyResult;

// "Страница 12 из 64, осталось 1:35": Position pages of Total done after Elapsed; the time left
// is (Total − Position) pages at the rate so far, rounded up to whole seconds (h:mm:ss from an
// hour on). Before the first page, and with no pages at all, only "Страница 0 из 64".
QString ProgressFigureText(int Position, int Total, std::chrono::milliseconds Elapsed);

inline constexpr const char* StopWriteQuestion =
    "Прервать запись? Прибор не будет работать, пока запись не завершится успешно";

class TProgressForm : public QDialog {
    Q_OBJECT
public:
    enum TOperation { opCompare = 0, opWrite = 1, opReadImage = 2 };

    explicit TProgressForm(TMainForm& MainForm);
    ~TProgressForm() override;

    // Asks the operation to stop and closes the dialog once it has; while a write sends its
    // pages, only when the user answers "Да" to StopWriteQuestion. False when the user
    // answered "Нет" (the write goes on).
    bool StopOperation();
    // Whether a write is sending its pages (not before it starts, nor in its verification).
    bool WritingPages() const { return Running_ && Operation == opWrite && !Verifying_; }
    // The Cancel button (cancelButton): StopOperation.
    void BitBtn1Click();
    // startDelayTimer's timeout: starts the operation; fires once.
    void Timer1Timer();
    // Closes now, or when the running operation returns.
    void CloseWhenIdle();
    bool OperationRunning() const { return Running_; }

    // Escape and the window's close request (Alt+F4, the system closing the program) count as
    // Cancel.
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
    // What the worker brings back.
    struct TOperationResult {
        bool Done = false;  // a comparison or read not cancelled
        std::vector<std::string> Differences;
        std::shared_ptr<const TImage> Image;
        std::shared_ptr<const TWriteVerifyResult> Write;
        std::exception_ptr Error;
    };
    // Runs the operation (a write with its verification, a comparison or a read) in the
    // worker.
    void StartOperation();
    // GUI thread: the worker has ended.
    void OperationFinished(const TOperationResult& Result);
    // GUI thread: every page is in; the bar restarts for the blocks read back.
    void ShowVerification(int Blocks);
    void Finish();

    TMainForm& MainForm_;
    bool Running_ = false;
    bool CloseRequested_ = false;
    bool Verifying_ = false;
    std::chrono::steady_clock::time_point RunStarted_ = std::chrono::steady_clock::now();
    // The device whose line the worker takes: its pending link event is run while the
    // destructor waits for the worker.
    TLocalDevice* Device_ = nullptr;
    std::atomic<bool> WorkerDone_{false};
    // Last: joined before anything it uses goes.
    std::jthread Worker_;
};

}  // namespace kiv
