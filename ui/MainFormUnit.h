#pragma once
// TMainForm: the program's one main window. It owns the updater (TKivUpdater) and the program
// settings (TUpdaterSettings) for the whole run, shows what is known of the firmware file and
// of the device with a connection indicator, and says in its state memo whether the firmware
// can be written and, if not, why. Its buttons open a file, choose the port, write (with a
// verifying comparison), compare, read the device into an image file and open the manual.
// Long operations run inside the modal progress dialog (TProgressForm), in a worker thread.
//
// Errors: commands let exceptions pass to ApplicationEvents1Exception (through RunGuarded or
// the application's notify()), which shows one box per error with a caption by class and
// makes an error report for anything unexpected. Only an invalid firmware file is caught
// where it arises, when a file is opened.
// Threads: GUI thread only, apart from CancelRequested. The device's link thread hands its
// events over through a queued call into this thread (see the wake function in the
// constructor); the progress dialog's worker hands over its progress and its end the same
// way. This thread does no serial I/O.

#include "ErrorCatcherUnit.h"
#include "KivApplicationUnit.h"
#include "KivUpdaterUnit.h"
#include "ScreenGrabberUnit.h"
#include "SettingsUpdaterUnit.h"
#include "UserDialogsUnit.h"

#include <QLabel>
#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kiv {

class TFullBootInfoForm;
class TProgressForm;

// A label that reacts to a click, for the two "full information" links.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* Event) override;
};

// What the window takes from the world; tests put fakes in.
struct TMainFormEnvironment {
    std::shared_ptr<IUserDialogs> Dialogs;
    std::shared_ptr<IUserValueStore> Store;
    std::shared_ptr<IPortLister> Ports;
    // The program file: settings.xml and error reports belong in its folder. Empty: the
    // running program.
    std::string ProgramFile;
    // From showing the progress dialog to starting its operation.
    int ProgressDelayMs = 300;

    // Qt's boxes and file dialogs, the QSettings store, the serial ports with the
    // simulator's links, the running program.
    static TMainFormEnvironment Standard();
};

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int DesignWidth = 800;
    static constexpr int DesignHeight = 521;
    static constexpr int NameLabelWidth = 264;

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

    // --- handlers given to the updater's operations ------------------------------------------
    void OperationProgress(TDevice* Sender, std::int32_t Position, std::int32_t Total,
                           bool& Cancel, const std::string& Text);
    void WriteFinished(TKivUpdater& Sender);
    void CompareFinished(TKivUpdater& Sender, const std::vector<std::string>& Differences);
    void ImageRead(TKivUpdater& Sender, const TImage& Image);

    // --- state shared with the dialogs -----------------------------------------------------
    TKivUpdater& Updater() { return *Updater_; }
    TUpdaterSettings& Settings() { return *Settings_; }
    TErrorCatcher& ErrorCatcher() { return ErrorCatcher_; }
    IUserDialogs& Dialogs() { return *Env_.Dialogs; }
    const std::vector<std::string>& HeaderValues() const { return HeaderValues_; }
    // Shown by the full information dialog in place of the values when there are none (the
    // device's block was not read); empty otherwise.
    const std::string& HeaderNote() const { return HeaderNote_; }
    const std::string& SettingsFileName() const { return SettingsFileName_; }
    // Any thread: the operation's worker reads it after each page.
    bool CancelRequested() const { return CancelRequested_.load(); }
    void SetCancelRequested(bool Value) { CancelRequested_ = Value; }
    int ProgressDelayMs() const { return Env_.ProgressDelayMs; }
    TProgressForm* ProgressForm() const;
    // Closes an open progress dialog (OperationProgress with 0 of 0).
    void CloseProgress();
    TFullBootInfoForm* FullBootInfoForm() const { return FullBootInfoForm_; }
    // Where an error report goes when the program's folder cannot be written:
    // $XDG_DATA_HOME/Brennor/KivUpdater (~/.local/share/Brennor/KivUpdater).
    static QString ReportFallbackFolder();
    // The settings document's field captions by header field index.
    std::vector<std::string> FieldCaptions() const;

protected:
    void closeEvent(QCloseEvent* Event) override;
    bool event(QEvent* Event) override;

private:
    void BuildControls();
    void FormCreate();
    void ConnectLink();
    // Shows the progress dialog for one operation until it ends.
    void RunProgress(int Operation, const QString& Status, int Maximum);
    // Asks the link supervision to report the link state afresh on its next cycle.
    void RequestLinkReport();
    void ShowLinkAfterDeviceError();
    void ReportUnexpected(QObject* Sender, const std::exception& Error);
    void ShowDeviceRows(bool Visible);
    void SetIndicator(bool Up);
    // Header null: the device's block was not read, and the dialog says so.
    void OpenFullBootInfo(const TBootHeader* Header, const QString& Caption);

    TMainFormEnvironment Env_;
    // Documents lent to the updater, the settings and the image writer: declared first,
    // destroyed last.
    pugi::xml_document FirmwareDocument_;
    pugi::xml_document SettingsDocument_;
    pugi::xml_document ImageDocument_;
    std::string SettingsFileName_;
    std::istringstream SettingsSource_;  // the embedded default; kept as long as the settings
    std::unique_ptr<TKivUpdater> Updater_;
    std::unique_ptr<TUpdaterSettings> Settings_;
    TQtScreenGrabber ScreenGrabber_{this};
    TErrorCatcher ErrorCatcher_;
    TKivApplication::TExceptionHandler PreviousHandler_;

    std::vector<std::string> HeaderValues_;
    std::string HeaderNote_;
    std::string ImageFileName_;
    std::atomic<bool> CancelRequested_{false};
    QPointer<TProgressForm> Progress_;
    TFullBootInfoForm* FullBootInfoForm_ = nullptr;

public:
    // Controls. Each keeps the form's designed name as its objectName (in brackets), by
    // which tests and the layout tables find it; the member says what it shows.
    // File
    QLabel* fileCaption = nullptr;           // "Файл:" (Label3)
    QLineEdit* filePathEdit = nullptr;       // the file's path (leFilePath)
    QPushButton* openFileButton = nullptr;   // "Открыть файл..." (bOpenFile)
    QLabel* fileTypeCaption = nullptr;       // "Тип прибора:" (Label10)
    QLabel* fileTypeValue = nullptr;         // the file's device type name (Label11)
    QLabel* fileVersionCaption = nullptr;    // "Версия:" (Label6)
    QLabel* fileVersionValue = nullptr;      // the file's AppVersion (Label7)
    TLinkLabel* fileInfoLink = nullptr;      // "полная информация о файле >>" (Label8)
    // Device
    QLabel* deviceCaption = nullptr;         // "Прибор:" (lbDevice)
    QWidget* portPanel = nullptr;            // the port row around portEdit (pnLocal)
    QLineEdit* portEdit = nullptr;           // the chosen port (leCOMPort)
    QPushButton* choosePortButton = nullptr; // "Указать COM порт" (bCheckDevice)
    QLabel* linkIndicator = nullptr;         // "Есть связь" / "Нет связи" (pConnection)
    QLabel* deviceTypeCaption = nullptr;     // "Тип прибора из App:" (Label2)
    QLabel* deviceTypeValue = nullptr;       // the device's type name (Label5)
    QLabel* deviceVersionCaption = nullptr;  // "Версия:" (Label1)
    QLabel* deviceVersionValue = nullptr;    // the device's application version (Label4)
    TLinkLabel* deviceInfoLink = nullptr;    // "полная информация о приборе >>" (Label9)
    QLabel* deviceMacCaption = nullptr;      // "MAC адрес: " (Label12)
    QLabel* deviceMacValue = nullptr;        // the device's MAC (lbMAC)
    TLinkLabel* identifyAgainLink = nullptr; // "опознать прибор заново" (lbIdentify)
    // Commands
    QPushButton* writeButton = nullptr;      // "Записать" (bWrite)
    QPushButton* compareButton = nullptr;    // "Сравнить" (bCompare)
    QPushButton* makeImageButton = nullptr;  // "Сделать образ" (bDoImage)
    QPushButton* manualButton = nullptr;     // "Инструкция" (bHelp)
    // State
    QLabel* stateCaption = nullptr;          // "Состояние:" (Label13)
    QPlainTextEdit* stateMemo = nullptr;     // the readiness verdict (mResult)
    // Status bar
    QLabel* hintPanel = nullptr;             // the hint of the control under the mouse (StatusPanel0)
    QLabel* spareStatusPanel = nullptr;      // the second panel, kept empty (StatusPanel1)
};

}  // namespace kiv
