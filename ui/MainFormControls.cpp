// The main window's controls: created, laid out from top to bottom (file, device, commands,
// state, status bar) and put in their initial state. Nothing here reacts to anything.

#include "MainFormControls.h"

#include "UiCommonUnit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

namespace kiv {

namespace {

// Builds a plain label that Parent owns; the caller still has to put it in a layout. Name becomes
// the objectName by which the control is looked up, and it is read as Latin-1, so it must stay
// within that character set.
QLabel* MakeLabel(const QString& Text, QWidget* Parent, const char* Name)
{
    auto* label = new QLabel(Text, Parent);
    label->setObjectName(QString::fromLatin1(Name));
    return label;
}

// Changes copies of the widget's font and palette and sets them back, so family and size stay as
// inherited from the window. Without a Colour the palette is left alone; with one, only the text
// role of labels changes.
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
    // sizePolicy() returns a copy, so the change takes effect only through setSizePolicy. The
    // layout then goes on reserving the widget's space after hide().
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

}  // namespace

// Turns a left-button release into clicked(). The release must fall inside the label, so pressing,
// sliding off and letting go cancels the click, as on a button.
void TLinkLabel::mouseReleaseEvent(QMouseEvent* Event)
{
    QLabel::mouseReleaseEvent(Event);
    // position() is in the label's own coordinates, as is rect(). The signal comes last because a
    // connected handler may open a modal dialog and return much later.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()))
        emit clicked();
}

// Fills the member pointers section by section. TMainForm's constructor calls it before
// ConnectCommands and FormCreate, since both use these pointers, which are null until then.
// Creation order is also Qt's default Tab order, so moving a block can change keyboard navigation
// as well as the picture.
void TMainFormControls::BuildControls(QMainWindow& Window)
{
    Window.setObjectName(QStringLiteral("MainForm"));
    Window.setWindowTitle(QStringLiteral("Kiv Updater. Версия 1.0.0"));
    // Set before any child exists: children inherit this font, and the caption width measured
    // further down depends on it.
    Window.setFont(ProgramFont(13));
    Window.resize(DesignWidth, DesignHeight);

    auto* central = new QWidget(&Window);
    // The window takes ownership of central, and with it of the controls parented to it.
    Window.setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 8, 10, 6);
    layout->setSpacing(6);

    // File
    fileCaption = MakeLabel(QStringLiteral("Файл:"), central, "Label3");
    MakeBold(fileCaption, &CaptionBlue);
    layout->addWidget(fileCaption);
    auto* pathCaption = MakeLabel(QStringLiteral("Путь к файлу с прошивкой прибора"), central, "leFilePathLabel");
    auto* folderRow = new QHBoxLayout();
    folderRow->addWidget(pathCaption);
    folderRow->addStretch(1);
    firmwareListButton = new QPushButton(QStringLiteral("Прошивки…"), central);
    firmwareListButton->setObjectName(QStringLiteral("bFirmwareList"));
    firmwareListButton->setToolTip(QStringLiteral("Файлы папки прошивок для этого прибора"));
    // A status tip reaches the window as a StatusTip event, which TMainForm::event writes into
    // hintPanel. A tooltip alone would leave that panel empty, hence the same text twice.
    firmwareListButton->setStatusTip(firmwareListButton->toolTip());
    firmwareFolderButton = new QPushButton(QStringLiteral("Папка прошивок…"), central);
    firmwareFolderButton->setObjectName(QStringLiteral("bFirmwareFolder"));
    folderRow->addWidget(firmwareListButton);
    folderRow->addWidget(firmwareFolderButton);
    layout->addLayout(folderRow);
    auto* fileRow = new QHBoxLayout();
    filePathEdit = new QLineEdit(central);
    filePathEdit->setObjectName(QStringLiteral("leFilePath"));
    // Read-only because the path comes only from LoadFirmwareFile, which sets the text and then
    // loads the file named by it; RunProgress also hands it to the journal.
    filePathEdit->setReadOnly(true);
    filePathEdit->setFixedWidth(561);
    pathCaption->setBuddy(filePathEdit);
    openFileButton = new QPushButton(QStringLiteral("Открыть файл..."), central);
    openFileButton->setObjectName(QStringLiteral("bOpenFile"));
    fileRow->addWidget(filePathEdit);
    fileRow->addSpacing(8);
    fileRow->addWidget(openFileButton);
    // The stretch takes the spare width, so the button stays beside the fixed-width field when the
    // window grows.
    fileRow->addStretch(1);
    layout->addLayout(fileRow);

    // Belongs to the device row but is created here, because its text is the longest of the three
    // row captions and sets their common width.
    deviceTypeCaption = MakeLabel(QStringLiteral("Тип прибора из App:"), central, "Label2");
    // Measured while the label has no fixed width yet. The file type, device type and MAC captions
    // all take this width, so their values start in one column.
    const int captionWidth = deviceTypeCaption->sizeHint().width();
    auto* fileInfo = new QHBoxLayout();
    fileTypeCaption = MakeLabel(QStringLiteral("Тип прибора:"), central, "Label10");
    fileTypeCaption->setFixedWidth(captionWidth);
    fileTypeValue = MakeLabel(QString(), central, "Label11");
    MakeBold(fileTypeValue);
    // The same width that LoadFirmwareFile passes to FitLabel, so a long name is shortened to fit,
    // not clipped. Being fixed, it also lines up the version captions of the file and device rows.
    fileTypeValue->setFixedWidth(NameLabelWidth);
    fileVersionCaption = MakeLabel(QStringLiteral("Версия:"), central, "Label6");
    fileVersionValue = MakeLabel(QString(), central, "Label7");
    MakeBold(fileVersionValue);
    // A minimum only: short numbers keep the column steady, and a longer one may widen it.
    fileVersionValue->setMinimumWidth(40);
    // Created directly, since MakeLabel returns a plain QLabel, which has no clicked() signal.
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
    // A container, so that one show() or hide() covers the caption and the field together.
    portPanel = new QWidget(central);
    portPanel->setObjectName(QStringLiteral("pnLocal"));
    auto* portLayout = new QHBoxLayout(portPanel);
    // Without this the style's default margins would indent the port row against the captions
    // above and below it.
    portLayout->setContentsMargins(0, 0, 0, 0);
    auto* portCaption = MakeLabel(QStringLiteral("Порт"), portPanel, "leCOMPortLabel");
    portEdit = new QLineEdit(portPanel);
    portEdit->setObjectName(QStringLiteral("leCOMPort"));
    // The port is set from the stored settings or from TComPortForm's choice, never typed here.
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
    // The left column has the only stretch, so extra width goes to it and the indicator stays at
    // the right edge.
    deviceHead->addLayout(deviceLeft, 1);
    linkIndicator = MakeLabel(QString(), central, "pConnection");
    linkIndicator->setFixedSize(180, 32);
    linkIndicator->setAlignment(Qt::AlignCenter);
    linkIndicator->setFrameShape(QFrame::Panel);
    linkIndicator->setFrameShadow(QFrame::Sunken);
    // A label does not paint its own background by default; with this on, the background colour of
    // its palette is filled in behind the text.
    linkIndicator->setAutoFillBackground(true);
    MakeBold(linkIndicator);
    deviceHead->addWidget(linkIndicator, 0, Qt::AlignRight | Qt::AlignBottom);
    layout->addLayout(deviceHead);

    auto* deviceInfo = new QHBoxLayout();
    // The width measured earlier is applied only now, when the caption joins its row.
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
    lastOperationValue = MakeLabel(QString(), central, "lbLastOperation");
    layout->addWidget(lastOperationValue);
    layout->addWidget(MakeRule(central));

    // Commands
    auto* commands = new QHBoxLayout();
    writeButton = new QPushButton(StandardGlyph(QStyle::SP_ArrowDown), QStringLiteral("Записать"), central);
    writeButton->setObjectName(QStringLiteral("bWrite"));
    compareButton = new QPushButton(QStringLiteral("Сравнить"), central);
    compareButton->setObjectName(QStringLiteral("bCompare"));
    makeImageButton = new QPushButton(QStringLiteral("Сделать образ"), central);
    makeImageButton->setObjectName(QStringLiteral("bDoImage"));
    journalButton = new QPushButton(QStringLiteral("Журнал"), central);
    journalButton->setObjectName(QStringLiteral("bJournal"));
    journalButton->setToolTip(QStringLiteral("Записи, сравнения и считывания этого прибора и всех остальных"));
    journalButton->setStatusTip(journalButton->toolTip());
    manualButton = new QPushButton(StandardGlyph(QStyle::SP_DialogHelpButton), QStringLiteral("Инструкция"), central);
    manualButton->setObjectName(QStringLiteral("bHelp"));
    // A common minimum makes the row even, while a longer caption can still widen its button. Five
    // buttons take at least 650 of the 780 pixels left between the side margins at the design
    // width.
    for (QPushButton* button : {writeButton, compareButton, makeImageButton, journalButton, manualButton})
        button->setMinimumWidth(130);
    commands->addWidget(writeButton);
    commands->addWidget(compareButton);
    commands->addWidget(makeImageButton);
    commands->addWidget(journalButton);
    // Pushes the manual button to the right edge, apart from the operations and the journal.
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
    // Always on, so the text does not wrap anew when the list of reasons grows past the visible
    // height or shrinks back.
    stateMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MakeBold(stateMemo);
    // The only item of the main layout with a stretch factor: extra window height goes to the memo
    // and the rows above keep theirs.
    layout->addWidget(stateMemo, 1);

    // Status bar: the hint of the control under the mouse goes into the first panel.
    hintPanel = MakeLabel(QString(), &Window, "StatusPanel0");
    hintPanel->setFixedWidth(400);
    spareStatusPanel = MakeLabel(QString(), &Window, "StatusPanel1");
    spareStatusPanel->setMinimumWidth(100);
    // Qt hides panels added this way while the status bar shows a temporary message.
    // TMainForm::event handles status tips itself and does not pass them on, so hints do not cover
    // the panels.
    Window.statusBar()->addWidget(hintPanel);
    Window.statusBar()->addWidget(spareStatusPanel, 1);

    // Initial state
    for (QWidget* widget : std::initializer_list<QWidget*>{
             fileTypeCaption, fileTypeValue, fileVersionCaption, fileVersionValue, fileInfoLink,
             deviceTypeCaption, deviceTypeValue, deviceVersionCaption, deviceVersionValue, deviceInfoLink,
             deviceMacCaption, deviceMacValue, identifyAgainLink, lastOperationValue, linkIndicator}) {
        KeepPlaceWhenHidden(widget);
        // The explicit hide() matters: a child that was never hidden appears together with its
        // window. LoadFirmwareFile shows the file row again, and DeviceConnected has the device
        // rows shown.
        widget->hide();
    }
    KeepPlaceWhenHidden(portPanel);
    KeepPlaceWhenHidden(choosePortButton);
    // FormCreate shows the panel and its button before it loads the settings.
    portPanel->hide();
    choosePortButton->hide();
    for (TLinkLabel* link : {fileInfoLink, deviceInfoLink, identifyAgainLink}) {
        QPalette palette = link->palette();
        // Labels draw their text in WindowText, so this gives the links the blue of the section
        // captions without making them bold.
        palette.setColor(QPalette::WindowText, CaptionBlue);
        link->setPalette(palette);
        link->setCursor(Qt::PointingHandCursor);
    }
    // These three stay off until a readiness verdict has been given: each works on the device, and
    // writing and comparing need a loaded file as well. Opening a file, the journal and the manual
    // stay available from the start.
    writeButton->setEnabled(false);
    compareButton->setEnabled(false);
    makeImageButton->setEnabled(false);
    firmwareListButton->setEnabled(false);  // until a device and the folder's index are there
}

}  // namespace kiv
