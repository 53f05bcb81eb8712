#pragma once
// TMainForm: the program's one main window. It owns the updater (TKivUpdater) and the program
// settings (TUpdaterSettings) for the whole run, shows what is known of the firmware file and
// of the device with a connection indicator, and says in its state memo whether the firmware
// can be written and, if not, why. Its buttons open a file, choose the port, write (with a
// verifying comparison), compare, read the device into an image file and open the manual.
// Long operations run inside the modal progress dialog (TProgressForm), in a worker thread.
//
// The window is split by role. Its controls and their layout are TMainFormControls
// (MainFormControls.h), from which it derives; how the link and the readiness are shown is
// LinkPresenter.h; running an operation in the progress dialog and showing its result is
// TOperationRunner (OperationRunner.h); the report of an unexpected error is
// UnexpectedErrorReport.h; what it takes from the world is TMainFormEnvironment
// (MainFormEnvironment.h); the firmware folder is TWindowFolder (FolderChoice.h). This class
// keeps the state, the start and the handlers: the commands, the link events and the
// exception handler.
//
// Errors: commands let exceptions pass to ApplicationEvents1Exception (through RunGuarded or
// the application's notify()), which shows one box per error with a caption by class and
// makes an error report for anything unexpected. Only an invalid firmware file (not XML, a
// bad number, a missing attribute, the checksum, the counts) is caught where it arises, when
// a file is opened. A link handler's failure reaches the same handler after the link event
// (RunGuardedLater): it is the window's, not the link's.
// Threads: GUI thread only, apart from the cancel request. The device's link thread hands its
// events over through a queued call into this thread (see the wake function in the
// constructor); the progress dialog's worker hands over its progress and its end the same
// way. This thread does no serial I/O.

#include "ErrorCatcherUnit.h"
#include "FolderChoice.h"
#include "KivApplicationUnit.h"
#include "KivUpdaterUnit.h"
#include "MainFormControls.h"
#include "MainFormEnvironment.h"
#include "OperationRunner.h"
#include "ScreenGrabberUnit.h"
#include "SettingsUpdaterUnit.h"
#include "WindowJournal.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kiv {

class TFullBootInfoForm;
class TJournalPanel;
class TProgressForm;

// The controls are public members (from TMainFormControls), for the dialogs and the tests.
class TMainForm : public QMainWindow, public TMainFormControls {
    Q_OBJECT
public:
    // Builds the window and runs the start steps (settings, port, link supervision); a
    // failing step goes to ApplicationEvents1Exception and the later steps are skipped.
    explicit TMainForm(TMainFormEnvironment Environment, QWidget* Parent = nullptr);
    ~TMainForm() override;

    // --- display ---------------------------------------------------------------------------
    // Enables the commands and rewrites the state memo; DeviceMessage is the device's refusal
    // or status text, or empty.
    void UpdateReadiness(const std::string& DeviceMessage);
    // The readiness with the current device's own message.
    void RefreshReadiness();
    // The link handlers bound by Connect; Sender may be null when called by the window.
    void DeviceConnected(TDevice* Sender);
    void DeviceDisconnected(TDevice* Sender);
    void DeviceMessageReceived(TDevice* Sender);
    // Cuts a label's text to Width pixels (measured with the window's font, not the
    // label's), keeping the full text as its hint.
    void FitLabel(QLabel* Label, int Width);
    QString ShortenText(QString Text, int Width) const;
    static std::vector<std::string> BootHeaderToList(const TBootHeader& Header);

    // --- commands --------------------------------------------------------------------------
    // Each handler is named after its control's objectName and the event.
    void bOpenFileClick();
    // Opens a firmware file into the window (a box when its contents are not a firmware
    // file's), then shows the readiness.
    void LoadFirmwareFile(const QString& Path);
    void bCheckDeviceClick();
    void bWriteClick();
    void bCompareClick();
    void bDoImageClick();
    void bHelpClick();
    // Handlers keep the form's names: Label6Click serves the file link (fileInfoLink),
    // Label9Click the device link (deviceInfoLink).
    void Label6Click();
    void Label9Click();
    // The link "опознать прибор заново": the device is identified again on the next cycle
    // of the link supervision (a device reported with a fault is not asked again by itself).
    void lbIdentifyClick();
    // Every exception no command handled: a box by class, see the table in the .cpp.
    void ApplicationEvents1Exception(QObject* Sender, std::exception_ptr Error);

    // --- the operations ----------------------------------------------------------------------
    // The progress handler: moves an open progress dialog (see TOperationRunner::Step) and
    // hands back the cancel request.
    void OperationProgress(TDevice* Sender, std::int32_t Position, std::int32_t Total,
                           bool& Cancel, const std::string& Text);
    // Runs the operations and takes their results (WriteFinished, CompareFinished, ImageRead).
    TOperationRunner& Operations() { return Runner_; }
    // The journal of the window's operations.
    TWindowJournal& Journal() { return Journal_; }
    // The firmware folder: its index and the choice it made for the device on the line.
    TWindowFolder& Folder() { return Folder_; }

    // --- state shared with the dialogs -----------------------------------------------------
    TKivUpdater& Updater() { return *Updater_; }
    TUpdaterSettings& Settings() { return *Settings_; }
    TErrorCatcher& ErrorCatcher() { return ErrorCatcher_; }
    IUserDialogs& Dialogs() { return *Env_.Dialogs; }
    const std::vector<std::string>& HeaderValues() const { return HeaderValues_; }
    void SetHeaderValues(std::vector<std::string> Values) { HeaderValues_ = std::move(Values); }
    // Shown by the full information dialog in place of the values when there are none (the
    // device's block was not read); empty otherwise.
    const std::string& HeaderNote() const { return HeaderNote_; }
    const std::string& SettingsFileName() const { return SettingsFileName_; }
    // Any thread: the operation's worker reads it after each page.
    bool CancelRequested() const { return Runner_.CancelRequested(); }
    void RequestCancel() { Runner_.Cancel().Request(); }
    int ProgressDelayMs() const { return Env_.ProgressDelayMs; }
    TProgressForm* ProgressForm() const { return Runner_.Form(); }
    // Closes an open progress dialog (OperationProgress with 0 of 0).
    void CloseProgress() { Runner_.Close(); }
    TFullBootInfoForm* FullBootInfoForm() const { return FullBootInfoForm_; }
    // The settings document's field captions by header field index.
    std::vector<std::string> FieldCaptions() const;

protected:
    // Idle: "Вы действительно хотите выйти?". During an operation the window closes once it
    // has stopped, and a write is stopped only if the user agrees (TProgressForm::StopOperation).
    void closeEvent(QCloseEvent* Event) override;
    bool event(QEvent* Event) override;

private:
    void FormCreate();
    // Binds the buttons and links to their handlers.
    void ConnectCommands();
    void ConnectLink();
    // Shows the progress dialog for one operation until it ends (a read saves into
    // ImageFile), then the readiness.
    void RunProgress(int Operation, const QString& Status, int Maximum, std::string ImageFile = {});
    // Asks the link supervision to report the link state afresh on its next cycle.
    void RequestLinkReport();
    void ShowLinkAfterDeviceError();
    // Marks the linked device half-written when the journal says the last write into it
    // (this run or an earlier one) stopped short.
    void RecallHalfWritten();
    // The image file proposed to the save dialog: the last folder an image went to, else the
    // user's documents; named after the device and the day.
    QString ProposedImagePath() const;
    // "Неверный формат файла. " and the reason: a fault in the file's contents, not ours.
    void ShowInvalidFile(const Exception& Error);
    // Header null: the device's block was not read, and the dialog says so.
    void OpenFullBootInfo(const TBootHeader* Header, const QString& Caption);

    TMainFormEnvironment Env_;
    // Documents lent to the updater and the settings: declared first, destroyed last.
    pugi::xml_document FirmwareDocument_;
    pugi::xml_document SettingsDocument_;
    std::string SettingsFileName_;
    std::istringstream SettingsSource_;  // the embedded default; kept as long as the settings
    std::unique_ptr<TKivUpdater> Updater_;
    std::unique_ptr<TUpdaterSettings> Settings_;
    TQtScreenGrabber ScreenGrabber_{this};
    TErrorCatcher ErrorCatcher_;
    TKivApplication::TExceptionHandler PreviousHandler_;

    std::vector<std::string> HeaderValues_;
    std::string HeaderNote_;
    TWindowJournal Journal_;
    TOperationRunner Runner_{*this};
    TFullBootInfoForm* FullBootInfoForm_ = nullptr;
    // The firmware folder; its worker reads nothing of the window and ends with it.
    TWindowFolder Folder_{*this};
    TJournalPanel* JournalPanel_ = nullptr;  // the journal's button, dialog and last operation
    QString LastImageFolder_;
    // Closing was asked for during an operation that has been told to stop.
    bool CloseWhenIdle_ = false;
    // The user agreed to close: the exit question is not asked again.
    bool CloseAgreed_ = false;
};

}  // namespace kiv
