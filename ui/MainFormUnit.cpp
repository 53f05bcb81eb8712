// The main window's start, its state and its handlers: the commands behind the buttons and
// links, the three link events, and the exception handler that turns every error into a
// box. What the window shows is drawn by LinkPresenter; operations run in TOperationRunner;
// the commands that deal in files are in MainFormFiles.cpp, the firmware folder in
// FolderChoice.cpp.

#include "MainFormUnit.h"

#include "COMPortFormUnit.h"
#include "DowngradeQuestion.h"
#include "ComPortUnit.h"
#include "FullBootInfoFormUnit.h"
#include "JournalPanel.h"
#include "LinkPresenter.h"
#include "NumberTextUnit.h"
#include "ProgressFormUnit.h"
#include "ReadinessUnit.h"
#include "ScreenGrabberUnit.h"
#include "Trace.h"
#include "UiCommonUnit.h"
#include "UnexpectedErrorReport.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QStringList>

namespace kiv {

// ---------------------------------------------------------------------------------------
// Creation and destruction

TMainForm::TMainForm(TMainFormEnvironment Environment, QWidget* Parent)
    : QMainWindow(Parent), Env_(std::move(Environment))
{
    if (!Env_.Dialogs)
        Env_.Dialogs = std::make_shared<TQtUserDialogs>();
    if (Env_.ProgramFile.empty())
        Env_.ProgramFile = S(QCoreApplication::applicationFilePath());

    SetUpWindowErrorCatcher(ErrorCatcher_, ScreenGrabber_, Env_.ProgramFile);

    if (TKivApplication* app = TKivApplication::Instance())
        PreviousHandler_ = app->SetExceptionHandler(
            [this](QObject* Sender, std::exception_ptr Error) { ApplicationEvents1Exception(Sender, Error); });

    BuildControls(*this);
    ConnectCommands();
    JournalPanel_ = new TJournalPanel(*this);
    try {
        FormCreate();
    } catch (...) {
        ApplicationEvents1Exception(this, std::current_exception());
    }
    FullBootInfoForm_ = new TFullBootInfoForm(*this);
}

TMainForm::~TMainForm()
{
    // The device and its link thread go first, while everything their events touch lives.
    try {
        Updater_.reset();
    } catch (const std::exception& e) {
        Trace(e.what());
    }
    if (TKivApplication* app = TKivApplication::Instance())
        app->SetExceptionHandler(std::move(PreviousHandler_));
}

void TMainForm::FormCreate()
{
    // Sizes are device-independent pixels: Qt scales the window for the screen itself.
    SettingsFileName_ =
        S(QDir::toNativeSeparators(QFileInfo(Q(Env_.ProgramFile)).absolutePath() + QStringLiteral("/settings.xml")));
    SettingsSource_.str(TMainFormEnvironment::DefaultSettingsDocument());
    Updater_ = std::make_unique<TKivUpdater>(FirmwareDocument_);
    // Link events come from the device's link thread: a queued call brings each into this
    // thread. The application object outlives every window, and RunPending does nothing once
    // the device is gone, so the call is safe whenever it arrives.
    QObject* context = QCoreApplication::instance();
    Updater_->SetWakeFunction([context](std::function<void()> RunPending) {
        QMetaObject::invokeMethod(
            context, [RunPending = std::move(RunPending)] { RunGuarded(nullptr, RunPending); },
            Qt::QueuedConnection);
    });
    Settings_ = std::make_unique<TUpdaterSettings>(SettingsFileName_, SettingsDocument_, &SettingsSource_,
                                                   Env_.Store ? Env_.Store : std::make_shared<TMemoryUserValueStore>(),
                                                   Env_.Ports ? Env_.Ports : std::make_shared<TFixedPortLister>());
    // The device section first: whatever fails below, the port can still be chosen, and
    // choosing one mends a bad stored setting.
    setWindowTitle(QStringLiteral("KivUpdater."));
    portPanel->show();
    choosePortButton->show();
    choosePortButton->setText(QStringLiteral("Указать COM порт"));
    setWindowTitle(windowTitle() + QStringLiteral(" Версия ") + QStringLiteral("1.2.5"));

    try {
        Settings_->Load();
    } catch (...) {
        ApplicationEvents1Exception(this, std::current_exception());
    }
    // A journal that cannot be opened now is said now; every operation tries it again first.
    try {
        Journal_.Open(Settings_->Journal());
    } catch (...) {
        ApplicationEvents1Exception(this, std::current_exception());
    }
    Folder_.Start();
    portEdit->setText(Q(Settings_->ComPort()));
    if (Settings_->ComPort().empty())
        return;
    Updater_->SetPort(S(portEdit->text()));
    ConnectLink();
}

void TMainForm::ConnectLink()
{
    // A failing handler is the window's own fault, shown as such; carried back to the link
    // thread it would pass for a link fault.
    const auto guarded = [this](void (TMainForm::*Handler)(TDevice*)) {
        return [this, Handler](TDevice& Sender) {
            RunGuardedLater(this, [&] { (this->*Handler)(&Sender); });
        };
    };
    Updater_->Connect(guarded(&TMainForm::DeviceConnected), guarded(&TMainForm::DeviceDisconnected),
                      guarded(&TMainForm::DeviceMessageReceived));
}

void TMainForm::ConnectCommands()
{
    const auto guarded = [this](void (TMainForm::*Command)()) {
        return [this, Command] { RunGuarded(this, [this, Command] { (this->*Command)(); }); };
    };
    connect(openFileButton, &QPushButton::clicked, this, guarded(&TMainForm::bOpenFileClick));
    connect(choosePortButton, &QPushButton::clicked, this, guarded(&TMainForm::bCheckDeviceClick));
    connect(writeButton, &QPushButton::clicked, this, guarded(&TMainForm::bWriteClick));
    connect(compareButton, &QPushButton::clicked, this, guarded(&TMainForm::bCompareClick));
    connect(makeImageButton, &QPushButton::clicked, this, guarded(&TMainForm::bDoImageClick));
    connect(manualButton, &QPushButton::clicked, this, guarded(&TMainForm::bHelpClick));
    connect(fileInfoLink, &TLinkLabel::clicked, this, guarded(&TMainForm::Label6Click));
    connect(deviceInfoLink, &TLinkLabel::clicked, this, guarded(&TMainForm::Label9Click));
    connect(identifyAgainLink, &TLinkLabel::clicked, this, guarded(&TMainForm::lbIdentifyClick));
    const auto folder = [this](void (TWindowFolder::*Command)()) {
        return [this, Command] { RunGuarded(this, [this, Command] { (Folder_.*Command)(); }); };
    };
    connect(firmwareFolderButton, &QPushButton::clicked, this, folder(&TWindowFolder::bFirmwareFolderClick));
    connect(firmwareListButton, &QPushButton::clicked, this, folder(&TWindowFolder::bFirmwareListClick));
}

bool TMainForm::event(QEvent* Event)
{
    if (Event->type() == QEvent::StatusTip) {
        hintPanel->setText(static_cast<QStatusTipEvent*>(Event)->tip());
        return true;
    }
    return QMainWindow::event(Event);
}

void TMainForm::closeEvent(QCloseEvent* Event)
{
    if (TProgressForm* progress = ProgressForm()) {
        // The window goes when its operation has stopped; a write stops only if the user
        // agrees to leave the device half-written.
        Event->ignore();
        if (progress->StopOperation())
            CloseWhenIdle_ = true;
        return;
    }
    if (CloseAgreed_ || Dialogs().Question(this, QStringLiteral("Подтверждение выхода"),
                                           QStringLiteral("Вы действительно хотите выйти?")))
        Event->accept();
    else
        Event->ignore();
}

// ---------------------------------------------------------------------------------------
// The link handlers and the readiness

std::vector<std::string> TMainForm::FieldCaptions() const
{
    std::vector<std::string> captions;
    if (Settings_)
        for (const TField& field : Settings_->Fields())
            captions.push_back(field.Caption);
    return captions;
}

void TMainForm::UpdateReadiness(const std::string& DeviceMessage)
{
    ShowReadiness(*this, BuildReadiness(*Updater_, FieldCaptions(), DeviceMessage));
    if (!Folder_.Note().isEmpty())
        stateMemo->appendPlainText(Folder_.Note());
}

void TMainForm::DeviceConnected(TDevice*)
{
    ShowLinkIndicator(*this, true);
    ShowDeviceIdentity(*this, font(), *Updater_, *Settings_);
    ShowDeviceRows(*this, true);
    Updater_->SetConnected(true);
    RecallHalfWritten();
    JournalPanel_->ShowLastOperation();
    // The device's own status (boot parameters it could not read) stays among the reasons:
    // the link is up, but writing would fail. A running operation's dialog is none of a link
    // event's business.
    RefreshReadiness();
    Folder_.DeviceLinked();
}

// The message comes with the link up; the readiness shows it among the reasons.
void TMainForm::DeviceMessageReceived(TDevice* Sender) { DeviceConnected(Sender); }

void TMainForm::RefreshReadiness()
{
    std::string message;
    Updater_->GetDeviceMessage(message);
    UpdateReadiness(message);
}

void TMainForm::RecallHalfWritten()
{
    // Without the device's block there is no MAC to know it by.
    if (Updater_->GetDeviceHeaderSource() != TBootHeaderSource::FullBlock || Updater_->IsHalfWritten())
        return;
    const TBootHeader& header = Updater_->GetDeviceHeader();
    if (Journal_.LastWriteCutShort(header.AppDeviceID, static_cast<std::uint32_t>(header.MAC)))
        Updater_->MarkHalfWritten();
}

void TMainForm::DeviceDisconnected(TDevice*)
{
    ShowLinkIndicator(*this, false);
    ShowDeviceRows(*this, false);
    JournalPanel_->HideLastOperation();
    writeButton->setEnabled(false);
    compareButton->setEnabled(false);
    Updater_->SetConnected(false);
    Folder_.DeviceLost();
    UpdateReadiness(std::string());
}

void TMainForm::FitLabel(QLabel* Label, int Width) { kiv::FitLabel(*Label, font(), Width); }

QString TMainForm::ShortenText(QString Text, int Width) const
{
    return kiv::ShortenText(font(), std::move(Text), Width);
}

std::vector<std::string> TMainForm::BootHeaderToList(const TBootHeader& Header)
{
    return kiv::BootHeaderToList(Header);
}

// ---------------------------------------------------------------------------------------
// Commands

void TMainForm::bCheckDeviceClick()
{
    TComPortForm form(*this);
    if (Dialogs().Exec(form) != QDialog::Accepted)
        return;
    portEdit->setText(form.ChosenPort());
    Settings_->SetComPort(S(portEdit->text()));
    Settings_->Save();
    ConnectLink();
}

void TMainForm::RunProgress(int Operation, const QString& Status, int Maximum, std::string ImageFile)
{
    // The journal holds the start before the dialog can send anything, or nothing starts.
    const char* operation = Operation == TProgressForm::opWrite     ? "write"
                            : Operation == TProgressForm::opCompare ? "compare"
                                                                    : "read";
    const std::int32_t type = Updater_->GetDeviceHeader().AppDeviceID;
    Journal_.Begin(Settings_->Journal(), operation, *Updater_, S(portEdit->text()),
                   Settings_->DeviceNames().Value(std::to_string(type)),
                   Operation == TProgressForm::opReadImage ? std::string() : S(filePathEdit->text()));
    Runner_.Run(Operation, Status, Maximum, std::move(ImageFile));
    Journal_.EndOperation(Updater_->IsHalfWritten());
    JournalPanel_->ShowLastOperation();
    RefreshReadiness();  // a write that stopped short leaves the device half-written
    if (CloseWhenIdle_) {
        // Asked to close during the operation, and agreed to its stop: no second question.
        CloseWhenIdle_ = false;
        CloseAgreed_ = true;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void TMainForm::bWriteClick()
{
    if (!ConfirmDowngrade(Dialogs(), this, Updater_->GetFileHeader().AppVersion, Updater_->GetAppVersion()))
        return;
    RunProgress(TProgressForm::opWrite, QStringLiteral("Идет запись. Пожалуйста подождите..."),
                Updater_->GetCountPages());
}

void TMainForm::bCompareClick()
{
    RunProgress(TProgressForm::opCompare, QStringLiteral("Идет сравнение. Пожалуйста подождите..."),
                Updater_->GetCompareReadBlocks());
}

void TMainForm::OpenFullBootInfo(const TBootHeader* Header, const QString& Caption)
{
    HeaderValues_ = Header ? BootHeaderToList(*Header) : std::vector<std::string>();
    HeaderNote_.clear();
    if (!Header) {
        HeaderNote_ = "Boot блок прибора не прочитан";
        std::string message;
        Updater_->GetDeviceMessage(message);
        if (!message.empty())
            HeaderNote_ += ": " + message;
    }
    FullBootInfoForm_->setWindowTitle(Caption);
    Dialogs().Exec(*FullBootInfoForm_);
}

void TMainForm::Label6Click()
{
    OpenFullBootInfo(&Updater_->GetFileHeader(), QStringLiteral("Полная информация о файле"));
}

void TMainForm::Label9Click()
{
    // A header this device did not send is not shown as its own.
    const bool read = Updater_->GetDeviceHeaderSource() != TBootHeaderSource::None;
    OpenFullBootInfo(read ? &Updater_->GetDeviceHeader() : nullptr,
                     QStringLiteral("Полная информация о приборе из Boot"));
}

void TMainForm::lbIdentifyClick() { RequestLinkReport(); }

// ---------------------------------------------------------------------------------------
// Handlers of the operations

void TMainForm::OperationProgress(TDevice*, std::int32_t Position, std::int32_t Total, bool& Cancel,
                                  const std::string& Text)
{
    Runner_.Step(Position, Total, Text);
    Cancel = Runner_.CancelRequested();
}

// ---------------------------------------------------------------------------------------
// The application's exception handler
//
//   ESettingsException   box "Ошибка чтения настроек"
//   EPortException       close the progress dialog, show the link as lost, box "Ошибка порта"
//   EDeviceException     close the progress dialog, keep the link shown as up when it was
//                        (else show it as lost), box "Ошибка связи с прибором"
//   anything else        error report, box "Неизвестная ошибка" naming the report's file
// After a port error, or a device error without a live link, the link supervision is asked
// to report afresh, so the indicator returns to the true state on its next cycle.

void TMainForm::ShowLinkAfterDeviceError()
{
    // A device error is the device's answer (a refused page) or a refusal before any traffic
    // (a size): a link last reported up is still up, and the readiness shows what the failure
    // left (a half-written device). Without a device or a link, it is lost.
    if (Updater_ && Updater_->HasDevice() && Updater_->GetConnected()) {
        RefreshReadiness();
        return;
    }
    DeviceDisconnected(nullptr);
    RequestLinkReport();
}

void TMainForm::RequestLinkReport()
{
    if (Updater_)
        if (TLocalDevice* device = Updater_->GetDevice())
            device->ResetLinkState();
}

void TMainForm::ApplicationEvents1Exception(QObject* Sender, std::exception_ptr Error)
{
    // The error that ends a running operation is its journal entry's result.
    try {
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        Journal_.Fail(e, Updater_ && Updater_->IsHalfWritten());
    } catch (...) {
    }
    try {
        std::rethrow_exception(Error);
    } catch (const EJournalError& e) {
        Dialogs().Error(this, QStringLiteral("Ошибка журнала"), Q(e.Message()));
    } catch (const ESettingsException& e) {
        Dialogs().Error(this, QStringLiteral("Ошибка чтения настроек"), Q(e.Message()));
    } catch (const EPortException& e) {
        CloseProgress();
        DeviceDisconnected(nullptr);
        RequestLinkReport();
        Dialogs().Error(this, QStringLiteral("Ошибка порта"), Q(e.Message()));
    } catch (const EDeviceException& e) {
        CloseProgress();
        ShowLinkAfterDeviceError();
        Dialogs().Error(this, QStringLiteral("Ошибка связи с прибором"), Q(e.Message()));
    } catch (const std::exception& e) {
        Dialogs().Error(this, QStringLiteral("Неизвестная ошибка"), ReportUnexpected(ErrorCatcher_, Sender, e));
    } catch (...) {
        Dialogs().Error(this, QStringLiteral("Неизвестная ошибка"), QStringLiteral("Неизвестная ошибка"));
    }
}

}  // namespace kiv
