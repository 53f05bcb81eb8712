#pragma once
// TMainFormControls: the main window's controls and how they are laid out. BuildControls
// creates every control of the window given to it (800 × 521 as designed), places it, gives
// it its designed name as objectName and puts it in its initial state: the file and device
// rows hidden but keeping their place, the port row hidden until start-up shows it, Write,
// Compare and Make image disabled. It connects nothing: what a click does is the window's
// business (TMainForm derives from this struct and binds its handlers). TLinkLabel, the
// clickable label of the links, lives here too.
// Errors: none beyond Qt's. Threads: GUI thread only.

#include <QLabel>

class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace kiv {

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

struct TMainFormControls {
    static constexpr int DesignWidth = 800;
    static constexpr int DesignHeight = 521;
    // The type names of file and device are fitted to this width.
    static constexpr int NameLabelWidth = 264;

    // Creates the controls inside Window (its central widget and status bar) in their
    // initial state; call once.
    void BuildControls(QMainWindow& Window);

    // Controls. Each keeps the form's designed name as its objectName (in brackets), by
    // which tests and the layout tables find it; the member says what it shows.
    // File
    QLabel* fileCaption = nullptr;           // "Файл:" (Label3)
    QLineEdit* filePathEdit = nullptr;       // the file's path (leFilePath)
    QPushButton* openFileButton = nullptr;   // "Открыть файл..." (bOpenFile)
    QPushButton* firmwareListButton = nullptr;   // "Прошивки…": the folder's files (bFirmwareList)
    QPushButton* firmwareFolderButton = nullptr; // "Папка прошивок…" (bFirmwareFolder)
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
    QLabel* lastOperationValue = nullptr;    // the device's last operation in the journal (lbLastOperation)
    // Commands
    QPushButton* writeButton = nullptr;      // "Записать" (bWrite)
    QPushButton* compareButton = nullptr;    // "Сравнить" (bCompare)
    QPushButton* makeImageButton = nullptr;  // "Сделать образ" (bDoImage)
    QPushButton* journalButton = nullptr;    // "Журнал" (bJournal)
    QPushButton* manualButton = nullptr;     // "Инструкция" (bHelp)
    // State
    QLabel* stateCaption = nullptr;          // "Состояние:" (Label13)
    QPlainTextEdit* stateMemo = nullptr;     // the readiness verdict (mResult)
    // Status bar
    QLabel* hintPanel = nullptr;             // the hint of the control under the mouse (StatusPanel0)
    QLabel* spareStatusPanel = nullptr;      // the second panel, kept empty (StatusPanel1)
};

}  // namespace kiv
