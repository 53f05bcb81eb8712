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
#include "ScreenGrabberUnit.h"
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

    // The report keeps to text, as designed for this window; the grabber stands ready for a
    // catcher told to take screenshots.
    ErrorCatcher_.SetScreenGrabber(&ScreenGrabber_);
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
    portPanel->show();
    choosePortButton->show();
    choosePortButton->setText(QStringLiteral("Указать COM порт"));
    setWindowTitle(windowTitle() + QStringLiteral(" Версия ") + QStringLiteral("1.2.5"));

    try {
        Settings_->Load();
    } catch (...) {
        ApplicationEvents1Exception(this, std::current_exception());
    }
    portEdit->setText(Q(Settings_->ComPort()));
    if (Settings_->ComPort().empty())
        return;
    Updater_->SetPort(S(portEdit->text()));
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
    fileCaption = MakeLabel(QStringLiteral("Файл:"), central, "Label3");
    MakeBold(fileCaption, &CaptionBlue);
    layout->addWidget(fileCaption);
    auto* pathCaption = MakeLabel(QStringLiteral("Путь к файлу с прошивкой прибора"), central, "leFilePathLabel");
    layout->addWidget(pathCaption);
    auto* fileRow = new QHBoxLayout();
    filePathEdit = new QLineEdit(central);
    filePathEdit->setObjectName(QStringLiteral("leFilePath"));
    filePathEdit->setReadOnly(true);
    filePathEdit->setFixedWidth(561);
    pathCaption->setBuddy(filePathEdit);
    openFileButton = new QPushButton(QStringLiteral("Открыть файл..."), central);
    openFileButton->setObjectName(QStringLiteral("bOpenFile"));
    fileRow->addWidget(filePathEdit);
    fileRow->addSpacing(8);
    fileRow->addWidget(openFileButton);
    fileRow->addStretch(1);
    layout->addLayout(fileRow);

    deviceTypeCaption = MakeLabel(QStringLiteral("Тип прибора из App:"), central, "Label2");
    const int captionWidth = deviceTypeCaption->sizeHint().width();
    auto* fileInfo = new QHBoxLayout();
    fileTypeCaption = MakeLabel(QStringLiteral("Тип прибора:"), central, "Label10");
    fileTypeCaption->setFixedWidth(captionWidth);
    fileTypeValue = MakeLabel(QString(), central, "Label11");
    MakeBold(fileTypeValue);
    fileTypeValue->setFixedWidth(NameLabelWidth);
    fileVersionCaption = MakeLabel(QStringLiteral("Версия:"), central, "Label6");
    fileVersionValue = MakeLabel(QString(), central, "Label7");
    MakeBold(fileVersionValue);
    fileVersionValue->setMinimumWidth(40);
    fileInfoLink = new TLinkLabel(QStringLiteral("полная информация о файле >>"), central);
    fileInfoLink->setObjectName(QStringLiteral("Label8"));
    fileInfo->addWidget(fileTypeCaption);
    fileInfo->addWidget(fileTypeValue);
    fileInfo->addSpacing(12);
    fileInfo->addWidget(fileVersionCaption);
    fileInfo->addWidget(fileVersionValue);
    fileInfo->addStretch(1);
    fileInfo->addWidget(fileInfoLink);
    layout->addLayout(fileInfo);
    layout->addWidget(MakeRule(central));

    // Device
    auto* deviceHead = new QHBoxLayout();
    auto* deviceLeft = new QVBoxLayout();
    deviceCaption = MakeLabel(QStringLiteral("Прибор:"), central, "lbDevice");
    MakeBold(deviceCaption, &CaptionBlue);
    deviceLeft->addWidget(deviceCaption);
    auto* portRow = new QHBoxLayout();
    portPanel = new QWidget(central);
    portPanel->setObjectName(QStringLiteral("pnLocal"));
    auto* portLayout = new QHBoxLayout(portPanel);
    portLayout->setContentsMargins(0, 0, 0, 0);
    auto* portCaption = MakeLabel(QStringLiteral("Порт"), portPanel, "leCOMPortLabel");
    portEdit = new QLineEdit(portPanel);
    portEdit->setObjectName(QStringLiteral("leCOMPort"));
    portEdit->setReadOnly(true);
    portEdit->setFixedWidth(300);
    portCaption->setBuddy(portEdit);
    portLayout->addWidget(portCaption);
    portLayout->addWidget(portEdit);
    choosePortButton = new QPushButton(QStringLiteral("Указать COM порт"), central);
    choosePortButton->setObjectName(QStringLiteral("bCheckDevice"));
    choosePortButton->setToolTip(QStringLiteral("Указать порт к которому подключен прибор"));
    choosePortButton->setStatusTip(choosePortButton->toolTip());
    portRow->addWidget(portPanel);
    portRow->addSpacing(8);
    portRow->addWidget(choosePortButton);
    portRow->addStretch(1);
    deviceLeft->addLayout(portRow);
    deviceHead->addLayout(deviceLeft, 1);
    linkIndicator = MakeLabel(QString(), central, "pConnection");
    linkIndicator->setFixedSize(180, 32);
    linkIndicator->setAlignment(Qt::AlignCenter);
    linkIndicator->setFrameShape(QFrame::Panel);
    linkIndicator->setFrameShadow(QFrame::Sunken);
    linkIndicator->setAutoFillBackground(true);
    MakeBold(linkIndicator);
    deviceHead->addWidget(linkIndicator, 0, Qt::AlignRight | Qt::AlignBottom);
    layout->addLayout(deviceHead);

    auto* deviceInfo = new QHBoxLayout();
    deviceTypeCaption->setFixedWidth(captionWidth);
    deviceTypeValue = MakeLabel(QString(), central, "Label5");
    MakeBold(deviceTypeValue);
    deviceTypeValue->setFixedWidth(NameLabelWidth);
    deviceVersionCaption = MakeLabel(QStringLiteral("Версия:"), central, "Label1");
    deviceVersionValue = MakeLabel(QString(), central, "Label4");
    MakeBold(deviceVersionValue);
    deviceVersionValue->setMinimumWidth(40);
    deviceInfoLink = new TLinkLabel(QStringLiteral("полная информация о приборе >>"), central);
    deviceInfoLink->setObjectName(QStringLiteral("Label9"));
    deviceInfo->addWidget(deviceTypeCaption);
    deviceInfo->addWidget(deviceTypeValue);
    deviceInfo->addSpacing(12);
    deviceInfo->addWidget(deviceVersionCaption);
    deviceInfo->addWidget(deviceVersionValue);
    deviceInfo->addStretch(1);
    deviceInfo->addWidget(deviceInfoLink);
    layout->addLayout(deviceInfo);

    auto* macRow = new QHBoxLayout();
    deviceMacCaption = MakeLabel(QStringLiteral("MAC адрес: "), central, "Label12");
    deviceMacCaption->setFixedWidth(captionWidth);
    deviceMacValue = MakeLabel(QString(), central, "lbMAC");
    identifyAgainLink = new TLinkLabel(QStringLiteral("опознать прибор заново"), central);
    identifyAgainLink->setObjectName(QStringLiteral("lbIdentify"));
    identifyAgainLink->setToolTip(QStringLiteral("Прочитать тип, версию и Boot параметры прибора ещё раз"));
    identifyAgainLink->setStatusTip(identifyAgainLink->toolTip());
    macRow->addWidget(deviceMacCaption);
    macRow->addWidget(deviceMacValue);
    macRow->addStretch(1);
    macRow->addWidget(identifyAgainLink);
    layout->addLayout(macRow);
    layout->addWidget(MakeRule(central));

    // Commands
    auto* commands = new QHBoxLayout();
    writeButton = new QPushButton(StandardGlyph(QStyle::SP_ArrowDown), QStringLiteral("Записать"), central);
    writeButton->setObjectName(QStringLiteral("bWrite"));
    compareButton = new QPushButton(QStringLiteral("Сравнить"), central);
    compareButton->setObjectName(QStringLiteral("bCompare"));
    makeImageButton = new QPushButton(QStringLiteral("Сделать образ"), central);
    makeImageButton->setObjectName(QStringLiteral("bDoImage"));
    manualButton = new QPushButton(StandardGlyph(QStyle::SP_DialogHelpButton), QStringLiteral("Инструкция"), central);
    manualButton->setObjectName(QStringLiteral("bHelp"));
    for (QPushButton* button : {writeButton, compareButton, makeImageButton, manualButton})
        button->setMinimumWidth(130);
    commands->addWidget(writeButton);
    commands->addWidget(compareButton);
    commands->addWidget(makeImageButton);
    commands->addStretch(1);
    commands->addWidget(manualButton);
    layout->addLayout(commands);
    layout->addWidget(MakeRule(central));

    // State
    stateCaption = MakeLabel(QStringLiteral("Состояние:"), central, "Label13");
    MakeBold(stateCaption, &CaptionBlue);
    layout->addWidget(stateCaption);
    stateMemo = new QPlainTextEdit(central);
    stateMemo->setObjectName(QStringLiteral("mResult"));
    stateMemo->setReadOnly(true);
    stateMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MakeBold(stateMemo);
    layout->addWidget(stateMemo, 1);

    // Status bar: the hint of the control under the mouse goes into the first panel.
    hintPanel = MakeLabel(QString(), this, "StatusPanel0");
    hintPanel->setFixedWidth(400);
    spareStatusPanel = MakeLabel(QString(), this, "StatusPanel1");
    spareStatusPanel->setMinimumWidth(100);
    statusBar()->addWidget(hintPanel);
    statusBar()->addWidget(spareStatusPanel, 1);

    // Initial state
    for (QWidget* widget : std::initializer_list<QWidget*>{fileTypeCaption, fileTypeValue, fileVersionCaption, fileVersionValue, fileInfoLink, deviceTypeCaption,
                                                          deviceTypeValue, deviceVersionCaption, deviceVersionValue, deviceInfoLink, deviceMacCaption, deviceMacValue,
                                                          identifyAgainLink, linkIndicator}) {
        KeepPlaceWhenHidden(widget);
        widget->hide();
    }
    KeepPlaceWhenHidden(portPanel);
    KeepPlaceWhenHidden(choosePortButton);
    portPanel->hide();
    choosePortButton->hide();
    for (TLinkLabel* link : {fileInfoLink, deviceInfoLink, identifyAgainLink}) {
        QPalette palette = link->palette();
        palette.setColor(QPalette::WindowText, CaptionBlue);
        link->setPalette(palette);
        link->setCursor(Qt::PointingHandCursor);
    }
    writeButton->setEnabled(false);
    compareButton->setEnabled(false);
    makeImageButton->setEnabled(false);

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
    makeImageButton->setEnabled(readiness.CanMakeImage);
    writeButton->setEnabled(readiness.Ready);
    compareButton->setEnabled(readiness.Ready);
    QPalette palette = stateMemo->palette();
    palette.setColor(QPalette::Text, readiness.Ready && !readiness.HalfWritten ? StateGreen : StateRed);
    stateMemo->setPalette(palette);
    stateMemo->clear();
    for (const std::string& line : readiness.Lines)
        stateMemo->appendPlainText(Q(line));
}

void TMainForm::SetIndicator(bool Up)
{
    linkIndicator->setText(Up ? QStringLiteral("Есть связь") : QStringLiteral("Нет связи"));
    QPalette palette = linkIndicator->palette();
    palette.setColor(QPalette::Window, Up ? StateGreen : StateRed);
    palette.setColor(QPalette::WindowText, Qt::white);
    linkIndicator->setPalette(palette);
    linkIndicator->show();
}

void TMainForm::ShowDeviceRows(bool Visible)
{
    for (QWidget* widget :
         std::initializer_list<QWidget*>{deviceTypeCaption, deviceInfoLink, deviceTypeValue, deviceVersionCaption, deviceVersionValue, deviceMacCaption, deviceMacValue, identifyAgainLink})
        widget->setVisible(Visible);
}

void TMainForm::DeviceConnected(TDevice*)
{
    SetIndicator(true);
    const std::string type = std::to_string(Updater_->GetAppDeviceID());
    const std::string name = Settings_->DeviceNames().Value(type);
    deviceTypeValue->setText(Q(name.empty() ? type : name));
    FitLabel(deviceTypeValue, NameLabelWidth);
    deviceVersionValue->setText(QString::number(Updater_->GetAppVersion()));
    ShowDeviceRows(true);
    // Only what this device reported: a device without a full block has no MAC to show.
    deviceMacValue->setText(Updater_->GetDeviceHeaderSource() == TBootHeaderSource::FullBlock
                       ? HexMac(Updater_->GetDeviceHeader().MAC)
                       : QStringLiteral("—"));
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
    writeButton->setEnabled(false);
    compareButton->setEnabled(false);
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
        for (QWidget* widget : std::initializer_list<QWidget*>{fileTypeCaption, fileTypeValue, fileInfoLink, fileVersionCaption, fileVersionValue})
            widget->hide();
        filePathEdit->setText(path);
        try {
            Updater_->LoadFromFile(S(filePathEdit->text()));
            const TBootHeader& header = Updater_->GetFileHeader();
            const std::string type = std::to_string(header.AppDeviceID);
            const std::string name = Settings_->DeviceNames().Value(type);
            fileTypeValue->setText(Q(name.empty() ? type : name));
            FitLabel(fileTypeValue, NameLabelWidth);
            fileVersionCaption->show();
            fileVersionValue->show();
            fileVersionValue->setText(QString::number(header.AppVersion));
            fileTypeCaption->show();
            fileTypeValue->show();
            fileInfoLink->show();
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
    portEdit->setText(form.portList->currentText());
    Settings_->SetComPort(S(portEdit->text()));
    Settings_->Save();
    ConnectLink();
}

void TMainForm::RunProgress(int Operation, const QString& Status, int Maximum)
{
    TProgressForm form(*this);
    Progress_ = &form;
    CancelRequested_ = false;
    form.Operation = Operation;
    form.statusLabel->setText(Status);
    form.progressBar->setMaximum(Maximum);
    form.exec();  // Progress_, a QPointer, clears itself when the form goes
    RefreshReadiness();  // a write that stopped short leaves the device half-written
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
    if (!QFileInfo(path).isFile()) {
        Dialogs().Error(this, QStringLiteral("Инструкция"),
                        QStringLiteral("Не найден файл инструкции:\n%1\n\nСкопируйте файл %2 в папку %3 "
                                       "или запускайте программу из папки, где он лежит.")
                            .arg(QDir::toNativeSeparators(path), HelpDocument,
                                 QDir::toNativeSeparators(QDir::currentPath())));
        return;
    }
    if (!Dialogs().OpenDocument(path))
        Dialogs().Error(this, QStringLiteral("Инструкция"),
                        QStringLiteral("Нет программы для просмотра файлов PDF, чтобы открыть "
                                       "инструкцию:\n%1\n\nУстановите программу для просмотра PDF "
                                       "или откройте этот файл вручную.")
                            .arg(QDir::toNativeSeparators(path)));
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
    if (Progress_) {
        if (!Text.empty())
            Progress_->statusLabel->setText(Q(Text));
        if (Position < Total) {
            Progress_->Advance();
        } else {
            // The last step fills the bar: the dialog stays on screen (behind the result box)
            // until the operation returns, and should not stop one step short.
            if (Total > 0)
                Progress_->progressBar->setValue(Progress_->progressBar->maximum());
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
    Dialogs().Information(this, QStringLiteral("Окончание считывания"),
                          QStringLiteral("Образ прибора сохранён: ") + Q(ImageFileName_));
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

QString TMainForm::ReportFallbackFolder()
{
    // Under the organisation's name, as the settings are, whatever the application object
    // was told.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/Brennor/KivUpdater");
}

void TMainForm::ReportUnexpected(QObject* Sender, const std::exception& Error)
{
    try {
        try {
            ErrorCatcher_.ProcessException(Sender, Error, std::string(), std::string());
        } catch (const std::exception& e) {
            // An installed program's folder is not writable for the technician: keep the
            // report in the user's own data folder rather than lose it.
            const QString fallback = ReportFallbackFolder();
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
        ShowLinkAfterDeviceError();
        Dialogs().Error(this, QStringLiteral("Ошибка связи с прибором"), Q(e.Message()));
    } catch (const std::exception& e) {
        ReportUnexpected(Sender, e);
        QString text = QString::fromUtf8(e.what());
        const std::string& report = ErrorCatcher_.ReportFileName();
        text += report.empty() ? QStringLiteral("\n\nОтчёт об ошибке не удалось сохранить.")
                               : QStringLiteral("\n\nОтчёт об ошибке сохранён: ") + Q(report);
        if (!ErrorCatcher_.ScreenshotFileName().empty())
            text += QStringLiteral("\nСнимок экрана: ") + Q(ErrorCatcher_.ScreenshotFileName());
        Dialogs().Error(this, QStringLiteral("Неизвестная ошибка"), text);
    } catch (...) {
        Dialogs().Error(this, QStringLiteral("Неизвестная ошибка"), QStringLiteral("Неизвестная ошибка"));
    }
}

}  // namespace kiv
