#include "MainFormUnit.h"

#include "COMPortFormUnit.h"
#include "ComPortUnit.h"
#include "DifferencesFormUnit.h"
#include "FullBootInfoFormUnit.h"
#include "FileIOUnit.h"
#include "ImageConverterUnit.h"
#include "OutputCheckUnit.h"
#include "ProgressFormUnit.h"
#include "QtSettingsStore.h"
#include "ReadinessUnit.h"
#include "Trace.h"
#include "UiCommonUnit.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QProgressBar>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QVBoxLayout>

#include <cstdio>

static void InitUiResources() { Q_INIT_RESOURCE(resources); }

namespace kiv {

namespace {

const QString FirmwareFilter = QStringLiteral("Файлы прошивок прибора (*.kfu)");
const QString HelpDocument = QStringLiteral("instr_KIV_Updater.pdf");

// The embedded default settings document; empty when the resource is missing, which the
// settings then report as an unreadable document.
std::string ReadDefaultSettingsDocument()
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

QLabel* MakeLabel(const QString& Text, QWidget* Parent, const char* Name)
{
    auto* label = new QLabel(Text, Parent);
    label->setObjectName(QString::fromLatin1(Name));
    return label;
}

void MakeBold(QWidget* Widget, const QColor* Colour = nullptr)
{
    QFont font = Widget->font();
    font.setBold(true);
    Widget->setFont(font);
    if (Colour) {
        QPalette palette = Widget->palette();
        palette.setColor(QPalette::WindowText, *Colour);
        Widget->setPalette(palette);
    }
}

// Rows that come and go keep their place, so the window does not jump.
void KeepPlaceWhenHidden(QWidget* Widget)
{
    QSizePolicy policy = Widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    Widget->setSizePolicy(policy);
}

QFrame* MakeRule(QWidget* Parent)
{
    auto* rule = new QFrame(Parent);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    return rule;
}

QString HexMac(std::int32_t Mac)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(static_cast<std::uint32_t>(Mac)));
    return QString::fromLatin1(text);
}

}  // namespace

void TLinkLabel::mouseReleaseEvent(QMouseEvent* Event)
{
    QLabel::mouseReleaseEvent(Event);
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()))
        emit clicked();
}

TMainFormEnvironment TMainFormEnvironment::Standard()
{
    TMainFormEnvironment environment;
    environment.Dialogs = std::make_shared<TQtUserDialogs>();
    environment.Store = std::make_shared<TQtUserValueStore>();
    environment.Ports = std::make_shared<TQtPortLister>();
    environment.ProgramFile = S(QCoreApplication::applicationFilePath());
    return environment;
}

// ---------------------------------------------------------------------------------------
// Creation and destruction

TMainForm::TMainForm(TMainFormEnvironment Environment, QWidget* Parent)
    : QMainWindow(Parent), Env_(std::move(Environment))
{
    if (!Env_.Dialogs)
        Env_.Dialogs = std::make_shared<TQtUserDialogs>();
    if (Env_.ProgramFile.empty())
        Env_.ProgramFile = S(QCoreApplication::applicationFilePath());

    ErrorCatcher_.SetGenerateScreenshot(false);
    ErrorCatcher_.SetSaveTextReport(true);
    ErrorCatcher_.SetLogStackTrace(true);
    ErrorCatcher_.SetCollectSystemInfo(true);
    ErrorCatcher_.SetSendToEmail(false);
    ErrorCatcher_.SetProgramFile(Env_.ProgramFile);

    if (TKivApplication* app = TKivApplication::Instance())
        PreviousHandler_ = app->SetExceptionHandler(
            [this](QObject* Sender, std::exception_ptr Error) { ApplicationEvents1Exception(Sender, Error); });

    BuildControls();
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
    SettingsFileName_ = S(QFileInfo(Q(Env_.ProgramFile)).absolutePath() + QStringLiteral("/settings.xml"));
    SettingsSource_.str(ReadDefaultSettingsDocument());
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
    pnLocal->show();
    bCheckDevice->show();
    bCheckDevice->setText(QStringLiteral("Указать COM порт"));
    setWindowTitle(windowTitle() + QStringLiteral(" Версия ") + QStringLiteral("1.2.5"));

    try {
        Settings_->Load();
    } catch (...) {
        ApplicationEvents1Exception(this, std::current_exception());
    }
    leCOMPort->setText(Q(Settings_->ComPort()));
    if (Settings_->ComPort().empty())
        return;
    Updater_->SetPort(S(leCOMPort->text()));
    ConnectLink();
}

void TMainForm::ConnectLink()
{
    Updater_->Connect([this](TDevice& Sender) { DeviceConnected(&Sender); },
                      [this](TDevice& Sender) { DeviceDisconnected(&Sender); },
                      [this](TDevice& Sender) { DeviceMessageReceived(&Sender); });
}

void TMainForm::BuildControls()
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Kiv Updater. Версия 1.0.0"));
    setFont(ProgramFont(13));
    resize(DesignWidth, DesignHeight);

    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 8, 10, 6);
    layout->setSpacing(6);

    // File
    Label3 = MakeLabel(QStringLiteral("Файл:"), central, "Label3");
    MakeBold(Label3, &CaptionBlue);
    layout->addWidget(Label3);
    auto* pathCaption = MakeLabel(QStringLiteral("Путь к файлу с прошивкой прибора"), central, "leFilePathLabel");
    layout->addWidget(pathCaption);
    auto* fileRow = new QHBoxLayout();
    leFilePath = new QLineEdit(central);
    leFilePath->setObjectName(QStringLiteral("leFilePath"));
    leFilePath->setReadOnly(true);
    leFilePath->setFixedWidth(561);
    pathCaption->setBuddy(leFilePath);
    bOpenFile = new QPushButton(QStringLiteral("Открыть файл..."), central);
    bOpenFile->setObjectName(QStringLiteral("bOpenFile"));
    fileRow->addWidget(leFilePath);
    fileRow->addSpacing(8);
    fileRow->addWidget(bOpenFile);
    fileRow->addStretch(1);
    layout->addLayout(fileRow);

    Label2 = MakeLabel(QStringLiteral("Тип прибора из App:"), central, "Label2");
    const int captionWidth = Label2->sizeHint().width();
    auto* fileInfo = new QHBoxLayout();
    Label10 = MakeLabel(QStringLiteral("Тип прибора:"), central, "Label10");
    Label10->setFixedWidth(captionWidth);
    Label11 = MakeLabel(QString(), central, "Label11");
    MakeBold(Label11);
    Label11->setFixedWidth(NameLabelWidth);
    Label6 = MakeLabel(QStringLiteral("Версия:"), central, "Label6");
    Label7 = MakeLabel(QString(), central, "Label7");
    MakeBold(Label7);
    Label7->setMinimumWidth(40);
    Label8 = new TLinkLabel(QStringLiteral("полная информация о файле >>"), central);
    Label8->setObjectName(QStringLiteral("Label8"));
    fileInfo->addWidget(Label10);
    fileInfo->addWidget(Label11);
    fileInfo->addSpacing(12);
    fileInfo->addWidget(Label6);
    fileInfo->addWidget(Label7);
    fileInfo->addStretch(1);
    fileInfo->addWidget(Label8);
    layout->addLayout(fileInfo);
    layout->addWidget(MakeRule(central));

    // Device
    auto* deviceHead = new QHBoxLayout();
    auto* deviceLeft = new QVBoxLayout();
    lbDevice = MakeLabel(QStringLiteral("Прибор:"), central, "lbDevice");
    MakeBold(lbDevice, &CaptionBlue);
    deviceLeft->addWidget(lbDevice);
    auto* portRow = new QHBoxLayout();
    pnLocal = new QWidget(central);
    pnLocal->setObjectName(QStringLiteral("pnLocal"));
    auto* portLayout = new QHBoxLayout(pnLocal);
    portLayout->setContentsMargins(0, 0, 0, 0);
    auto* portCaption = MakeLabel(QStringLiteral("Порт"), pnLocal, "leCOMPortLabel");
    leCOMPort = new QLineEdit(pnLocal);
    leCOMPort->setObjectName(QStringLiteral("leCOMPort"));
    leCOMPort->setReadOnly(true);
    leCOMPort->setFixedWidth(300);
    portCaption->setBuddy(leCOMPort);
    portLayout->addWidget(portCaption);
    portLayout->addWidget(leCOMPort);
    bCheckDevice = new QPushButton(QStringLiteral("Указать COM порт"), central);
    bCheckDevice->setObjectName(QStringLiteral("bCheckDevice"));
    bCheckDevice->setToolTip(QStringLiteral("Указать порт к которому подключен прибор"));
    bCheckDevice->setStatusTip(bCheckDevice->toolTip());
    portRow->addWidget(pnLocal);
    portRow->addSpacing(8);
    portRow->addWidget(bCheckDevice);
    portRow->addStretch(1);
    deviceLeft->addLayout(portRow);
    deviceHead->addLayout(deviceLeft, 1);
    pConnection = MakeLabel(QString(), central, "pConnection");
    pConnection->setFixedSize(180, 32);
    pConnection->setAlignment(Qt::AlignCenter);
    pConnection->setFrameShape(QFrame::Panel);
    pConnection->setFrameShadow(QFrame::Sunken);
    pConnection->setAutoFillBackground(true);
    MakeBold(pConnection);
    deviceHead->addWidget(pConnection, 0, Qt::AlignRight | Qt::AlignBottom);
    layout->addLayout(deviceHead);

    auto* deviceInfo = new QHBoxLayout();
    Label2->setFixedWidth(captionWidth);
    Label5 = MakeLabel(QString(), central, "Label5");
    MakeBold(Label5);
    Label5->setFixedWidth(NameLabelWidth);
    Label1 = MakeLabel(QStringLiteral("Версия:"), central, "Label1");
    Label4 = MakeLabel(QString(), central, "Label4");
    MakeBold(Label4);
    Label4->setMinimumWidth(40);
    Label9 = new TLinkLabel(QStringLiteral("полная информация о приборе >>"), central);
    Label9->setObjectName(QStringLiteral("Label9"));
    deviceInfo->addWidget(Label2);
    deviceInfo->addWidget(Label5);
    deviceInfo->addSpacing(12);
    deviceInfo->addWidget(Label1);
    deviceInfo->addWidget(Label4);
    deviceInfo->addStretch(1);
    deviceInfo->addWidget(Label9);
    layout->addLayout(deviceInfo);

    auto* macRow = new QHBoxLayout();
    Label12 = MakeLabel(QStringLiteral("MAC адрес: "), central, "Label12");
    Label12->setFixedWidth(captionWidth);
    lbMAC = MakeLabel(QString(), central, "lbMAC");
    macRow->addWidget(Label12);
    macRow->addWidget(lbMAC);
    macRow->addStretch(1);
    layout->addLayout(macRow);
    layout->addWidget(MakeRule(central));

    // Commands
    auto* commands = new QHBoxLayout();
    bWrite = new QPushButton(StandardGlyph(QStyle::SP_ArrowDown), QStringLiteral("Записать"), central);
    bWrite->setObjectName(QStringLiteral("bWrite"));
    bCompare = new QPushButton(QStringLiteral("Сравнить"), central);
    bCompare->setObjectName(QStringLiteral("bCompare"));
    bDoImage = new QPushButton(QStringLiteral("Сделать образ"), central);
    bDoImage->setObjectName(QStringLiteral("bDoImage"));
    bHelp = new QPushButton(StandardGlyph(QStyle::SP_DialogHelpButton), QStringLiteral("Инструкция"), central);
    bHelp->setObjectName(QStringLiteral("bHelp"));
    for (QPushButton* button : {bWrite, bCompare, bDoImage, bHelp})
        button->setMinimumWidth(130);
    commands->addWidget(bWrite);
    commands->addWidget(bCompare);
    commands->addWidget(bDoImage);
    commands->addStretch(1);
    commands->addWidget(bHelp);
    layout->addLayout(commands);
    layout->addWidget(MakeRule(central));

    // State
    Label13 = MakeLabel(QStringLiteral("Состояние:"), central, "Label13");
    MakeBold(Label13, &CaptionBlue);
    layout->addWidget(Label13);
    mResult = new QPlainTextEdit(central);
    mResult->setObjectName(QStringLiteral("mResult"));
    mResult->setReadOnly(true);
    mResult->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MakeBold(mResult);
    layout->addWidget(mResult, 1);

    // Status bar: the hint of the control under the mouse goes into the first panel.
    StatusPanel0 = MakeLabel(QString(), this, "StatusPanel0");
    StatusPanel0->setFixedWidth(400);
    StatusPanel1 = MakeLabel(QString(), this, "StatusPanel1");
    StatusPanel1->setMinimumWidth(100);
    statusBar()->addWidget(StatusPanel0);
    statusBar()->addWidget(StatusPanel1, 1);

    // Initial state
    for (QWidget* widget : std::initializer_list<QWidget*>{Label10, Label11, Label6, Label7, Label8, Label2,
                                                          Label5, Label1, Label4, Label9, Label12, lbMAC,
                                                          pConnection}) {
        KeepPlaceWhenHidden(widget);
        widget->hide();
    }
    KeepPlaceWhenHidden(pnLocal);
    KeepPlaceWhenHidden(bCheckDevice);
    pnLocal->hide();
    bCheckDevice->hide();
    for (TLinkLabel* link : {Label8, Label9}) {
        QPalette palette = link->palette();
        palette.setColor(QPalette::WindowText, CaptionBlue);
        link->setPalette(palette);
        link->setCursor(Qt::PointingHandCursor);
    }
    bWrite->setEnabled(false);
    bCompare->setEnabled(false);
    bDoImage->setEnabled(false);

    const auto guarded = [this](void (TMainForm::*Command)()) {
        return [this, Command] { RunGuarded(this, [this, Command] { (this->*Command)(); }); };
    };
    connect(bOpenFile, &QPushButton::clicked, this, guarded(&TMainForm::bOpenFileClick));
    connect(bCheckDevice, &QPushButton::clicked, this, guarded(&TMainForm::bCheckDeviceClick));
    connect(bWrite, &QPushButton::clicked, this, guarded(&TMainForm::bWriteClick));
    connect(bCompare, &QPushButton::clicked, this, guarded(&TMainForm::bCompareClick));
    connect(bDoImage, &QPushButton::clicked, this, guarded(&TMainForm::bDoImageClick));
    connect(bHelp, &QPushButton::clicked, this, guarded(&TMainForm::bHelpClick));
    connect(Label8, &TLinkLabel::clicked, this, guarded(&TMainForm::Label6Click));
    connect(Label9, &TLinkLabel::clicked, this, guarded(&TMainForm::Label9Click));
}

bool TMainForm::event(QEvent* Event)
{
    if (Event->type() == QEvent::StatusTip) {
        StatusPanel0->setText(static_cast<QStatusTipEvent*>(Event)->tip());
        return true;
    }
    return QMainWindow::event(Event);
}

void TMainForm::closeEvent(QCloseEvent* Event)
{
    if (Dialogs().Question(this, QStringLiteral("Подтверждение выхода"),
                           QStringLiteral("Вы действительно хотите выйти?")))
        Event->accept();
    else
        Event->ignore();
}

// ---------------------------------------------------------------------------------------
// Display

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
    const TReadiness readiness = BuildReadiness(*Updater_, FieldCaptions(), DeviceMessage);
    bDoImage->setEnabled(readiness.CanMakeImage);
    bWrite->setEnabled(readiness.Ready);
    bCompare->setEnabled(readiness.Ready);
    QPalette palette = mResult->palette();
    palette.setColor(QPalette::Text, readiness.Ready ? StateGreen : StateRed);
    mResult->setPalette(palette);
    mResult->clear();
    for (const std::string& line : readiness.Lines)
        mResult->appendPlainText(Q(line));
}

void TMainForm::SetIndicator(bool Up)
{
    pConnection->setText(Up ? QStringLiteral("Есть связь") : QStringLiteral("Нет связи"));
    QPalette palette = pConnection->palette();
    palette.setColor(QPalette::Window, Up ? StateGreen : StateRed);
    palette.setColor(QPalette::WindowText, Qt::white);
    pConnection->setPalette(palette);
    pConnection->show();
}

void TMainForm::ShowDeviceRows(bool Visible)
{
    for (QWidget* widget : std::initializer_list<QWidget*>{Label2, Label9, Label5, Label1, Label4, Label12, lbMAC})
        widget->setVisible(Visible);
}

void TMainForm::DeviceConnected(TDevice*)
{
    SetIndicator(true);
    const std::string type = std::to_string(Updater_->GetAppDeviceID());
    const std::string name = Settings_->DeviceNames().Value(type);
    Label5->setText(Q(name.empty() ? type : name));
    FitLabel(Label5, NameLabelWidth);
    Label4->setText(QString::number(Updater_->GetAppVersion()));
    ShowDeviceRows(true);
    lbMAC->setText(HexMac(Updater_->GetDeviceHeader().MAC));
    Updater_->SetConnected(true);
    // The device's own status (boot parameters it could not read) stays among the reasons:
    // the link is up, but writing would fail.
    RefreshReadiness();
    bool cancel = false;
    OperationProgress(nullptr, 1, 1, cancel, std::string());
}

// The message comes with the link up; the readiness shows it among the reasons.
void TMainForm::DeviceMessageReceived(TDevice* Sender) { DeviceConnected(Sender); }

void TMainForm::RefreshReadiness()
{
    std::string message;
    Updater_->GetDeviceMessage(message);
    UpdateReadiness(message);
}

void TMainForm::DeviceDisconnected(TDevice*)
{
    SetIndicator(false);
    ShowDeviceRows(false);
    bWrite->setEnabled(false);
    bCompare->setEnabled(false);
    Updater_->SetConnected(false);
    UpdateReadiness(std::string());
}

void TMainForm::FitLabel(QLabel* Label, int Width)
{
    const QFontMetrics metrics(font());
    const QString text = Label->text();
    if (metrics.horizontalAdvance(text) <= Width) {
        // A hint left by an earlier, longer text would name the wrong device.
        Label->setToolTip(QString());
        Label->setStatusTip(QString());
        return;
    }
    Label->setToolTip(text);
    Label->setStatusTip(text);
    Label->setText(ShortenText(text, Width - 14));
}

QString TMainForm::ShortenText(QString Text, int Width) const
{
    const QFontMetrics metrics(font());
    if (metrics.horizontalAdvance(Text) <= Width)
        return Text;
    for (;;) {
        const QString candidate = Text + QStringLiteral("...");
        if (metrics.horizontalAdvance(candidate) <= Width || Text.isEmpty())
            return candidate;
        Text.chop(1);
    }
}

std::vector<std::string> TMainForm::BootHeaderToList(const TBootHeader& Header)
{
    return kiv::BootHeaderToList(Header);
}

// ---------------------------------------------------------------------------------------
// Commands

void TMainForm::bOpenFileClick()
{
    const QString path = Dialogs().OpenFile(this, FirmwareFilter);
    if (!path.isEmpty()) {
        // The version row goes with the others: after a failed load it would show the
        // previous file's version.
        for (QWidget* widget : std::initializer_list<QWidget*>{Label10, Label11, Label8, Label6, Label7})
            widget->hide();
        leFilePath->setText(path);
        try {
            Updater_->LoadFromFile(S(leFilePath->text()));
            const TBootHeader& header = Updater_->GetFileHeader();
            const std::string type = std::to_string(header.AppDeviceID);
            const std::string name = Settings_->DeviceNames().Value(type);
            Label11->setText(Q(name.empty() ? type : name));
            FitLabel(Label11, NameLabelWidth);
            Label6->show();
            Label7->show();
            Label7->setText(QString::number(header.AppVersion));
            Label10->show();
            Label11->show();
            Label8->show();
        } catch (const EInvalidXMLException& e) {
            Dialogs().Error(this, QStringLiteral("Неверный формат файла"),
                            QStringLiteral("Неверный формат файла. ") + Q(e.Message()));
        } catch (...) {
            RefreshReadiness();
            throw;
        }
    }
    RefreshReadiness();
}

void TMainForm::bCheckDeviceClick()
{
    TComPortForm form(*this);
    if (Dialogs().Exec(form) != QDialog::Accepted)
        return;
    leCOMPort->setText(form.ComboBox1->currentText());
    Settings_->SetComPort(S(leCOMPort->text()));
    Settings_->Save();
    ConnectLink();
}

void TMainForm::RunProgress(int Operation, const QString& Status, int Maximum)
{
    TProgressForm form(*this);
    Progress_ = &form;
    CancelRequested_ = false;
    form.Operation = Operation;
    form.Label1->setText(Status);
    form.ProgressBar1->setMaximum(Maximum);
    form.exec();  // Progress_, a QPointer, clears itself when the form goes
}

void TMainForm::bWriteClick()
{
    RunProgress(TProgressForm::opWrite, QStringLiteral("Идет запись. Пожалуйста подождите..."),
                Updater_->GetCountPages());
}

void TMainForm::bCompareClick()
{
    RunProgress(TProgressForm::opCompare, QStringLiteral("Идет сравнение. Пожалуйста подождите..."),
                Updater_->GetCompareReadBlocks());
}

void TMainForm::bDoImageClick()
{
    const QString path = Dialogs().SaveFile(this, FirmwareFilter, QStringLiteral("kfu"));
    if (path.isEmpty())
        return;
    // Before the read, which takes a minute and more: a file that cannot be saved there
    // would throw that time away.
    try {
        CheckOutputWritable(S(path));
    } catch (const EFileIOError& e) {
        Dialogs().Error(this, QStringLiteral("Ошибка записи файла"), Q(e.Message()));
        return;
    }
    ImageFileName_ = S(path);
    RunProgress(TProgressForm::opReadImage, QStringLiteral("Идет считывание. Пожалуйста подождите..."),
                Updater_->GetBootAddress() / 64);
}

void TMainForm::bHelpClick()
{
    const QString path = QDir::current().absoluteFilePath(HelpDocument);
    if (QFileInfo(path).isFile())
        Dialogs().OpenDocument(path);
}

void TMainForm::OpenFullBootInfo(const TBootHeader& Header, const QString& Caption)
{
    HeaderValues_ = BootHeaderToList(Header);
    FullBootInfoForm_->setWindowTitle(Caption);
    Dialogs().Exec(*FullBootInfoForm_);
}

void TMainForm::Label6Click()
{
    OpenFullBootInfo(Updater_->GetFileHeader(), QStringLiteral("Полная информация о файле"));
}

void TMainForm::Label9Click()
{
    OpenFullBootInfo(Updater_->GetDeviceHeader(), QStringLiteral("Полная информация о приборе из Boot"));
}

// ---------------------------------------------------------------------------------------
// Handlers of the operations

void TMainForm::OperationProgress(TDevice*, std::int32_t Position, std::int32_t Total, bool& Cancel,
                                  const std::string& Text)
{
    QCoreApplication::processEvents();
    if (Progress_) {
        if (!Text.empty())
            Progress_->Label1->setText(Q(Text));
        if (Position < Total) {
            Progress_->Advance();
        } else {
            // The last step fills the bar: the dialog stays on screen (behind the result box)
            // until the operation returns, and should not stop one step short.
            if (Total > 0)
                Progress_->ProgressBar1->setValue(Progress_->ProgressBar1->maximum());
            Progress_->CloseWhenIdle();
        }
    }
    Cancel = CancelRequested_;
}

TProgressForm* TMainForm::ProgressForm() const { return Progress_.data(); }

void TMainForm::CloseProgress()
{
    bool cancel = false;
    OperationProgress(nullptr, 0, 0, cancel, std::string());
}

void TMainForm::WriteFinished(TKivUpdater&)
{
    Dialogs().Information(this, QStringLiteral("Окончание записи"),
                          QStringLiteral("Запись прошивки успешно завершена!"));
}

void TMainForm::CompareFinished(TKivUpdater&, const std::vector<std::string>& Differences)
{
    if (Differences.empty()) {
        Dialogs().Information(this, QStringLiteral("Результат сравнения"),
                              QStringLiteral("Прошивки в файле и в приборе совпадают!"));
        return;
    }
    TDifferencesForm form(this);
    const int rows = static_cast<int>(Differences.size() / 3);
    form.SetRowCount(rows + 1);
    for (int k = 0; k < rows; ++k)
        for (int column = 0; column < 3; ++column)
            form.SetCell(column, k + 1, Q(Differences[static_cast<std::size_t>(3 * k + column)]));
    Dialogs().Exec(form);
}

void TMainForm::ImageRead(TKivUpdater&, const TImage& Image)
{
    const TBootHeader& header = Updater_->GetDeviceHeader();
    HeaderValues_ = BootHeaderToList(header);
    const std::vector<TField>& fields = Settings_->Fields();
    TAttributeList tags;
    for (std::size_t i = 0; i < HeaderValues_.size(); ++i) {
        // A settings document with a short field list still gives a loadable file.
        const std::string tag = i < fields.size() ? fields[i].Name : std::string(HeaderFieldNames[i]);
        tags.emplace_back(tag, HeaderValues_[i]);
    }
    TImageConverter converter(ImageDocument_);
    converter.SetImage(Image, header.AppDeviceID, header.AppVersion, header.AppConfigurator,
                       Updater_->GetBootAddress());
    converter.SaveToFile(ImageFileName_, tags);
}

// ---------------------------------------------------------------------------------------
// The application's exception handler
//
//   ESettingsException   box "Ошибка чтения настроек"
//   EPortException       close the progress dialog, show the link as lost, box "Ошибка порта"
//   EDeviceException     close the progress dialog, show the link as lost,
//                        box "Ошибка связи с прибором"
//   anything else        error report, box "Неизвестная ошибка"
// After a port or device error the link supervision is asked to report afresh, so the
// indicator returns to the true state on its next cycle.

void TMainForm::RequestLinkReport()
{
    if (Updater_)
        if (TLocalDevice* device = Updater_->GetDevice())
            device->ResetLinkState();
}

void TMainForm::ReportUnexpected(QObject* Sender, const std::exception& Error)
{
    try {
        try {
            ErrorCatcher_.ProcessException(Sender, Error, std::string(), std::string());
        } catch (const std::exception& e) {
            // An installed program's folder is not writable for the technician: keep the
            // report in the user's own data folder rather than lose it.
            const QString fallback =
                QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
            if (fallback.isEmpty() || !QDir().mkpath(fallback))
                throw;
            Trace(std::string("Отчёт об ошибке не записан рядом с программой: ") + e.what());
            ErrorCatcher_.ProcessException(Sender, Error, std::string(), fallback.toStdString());
        }
    } catch (const std::exception& e) {
        // The box matters more than the report: the user still learns what went wrong.
        Trace(std::string("Отчёт об ошибке не записан: ") + e.what());
    } catch (...) {
        Trace("Отчёт об ошибке не записан");
    }
}

void TMainForm::ApplicationEvents1Exception(QObject* Sender, std::exception_ptr Error)
{
    try {
        std::rethrow_exception(Error);
    } catch (const ESettingsException& e) {
        Dialogs().Error(this, QStringLiteral("Ошибка чтения настроек"), Q(e.Message()));
    } catch (const EPortException& e) {
        CloseProgress();
        DeviceDisconnected(nullptr);
        RequestLinkReport();
        Dialogs().Error(this, QStringLiteral("Ошибка порта"), Q(e.Message()));
    } catch (const EDeviceException& e) {
        CloseProgress();
        DeviceDisconnected(nullptr);
        RequestLinkReport();
        Dialogs().Error(this, QStringLiteral("Ошибка связи с прибором"), Q(e.Message()));
    } catch (const std::exception& e) {
        ReportUnexpected(Sender, e);
        Dialogs().Error(this, QStringLiteral("Неизвестная ошибка"), QString::fromUtf8(e.what()));
    } catch (...) {
        Dialogs().Error(this, QStringLiteral("Неизвестная ошибка"), QStringLiteral("Неизвестная ошибка"));
    }
}

}  // namespace kiv
