#pragma once
// TComPortForm: the choice of the serial port the device is connected to. "Готово" binds
// the updater to the chosen port at once (a new device object); when that port cannot be
// opened the error goes to the application's handler and the dialog stays open for another
// choice. With no port chosen "Готово" says "Выберите порт из списка" and changes nothing.
// What the main window does with an accepted choice is its own business.
// Errors: as above. Threads: GUI thread only.

#include <QDialog>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kiv {

class TMainForm;
class TPortSearchMarks;

class TComPortForm : public QDialog {
    Q_OBJECT
public:
    explicit TComPortForm(TMainForm& MainForm);
    ~TComPortForm() override;

    // Lists the ports present and selects the saved one when it is among them.
    void FormCreate();
    // Binds the updater to the selected port, then closes with OK ("Готово", doneButton);
    // refuses an empty choice.
    void BitBtn1Click();
    // The network address typed, else the name of the chosen port, without the description its
    // line in the list adds; the list's text when no port is chosen.
    QString ChosenPort() const;

    // Controls; the form's designed names are their objectNames (in brackets).
    QLabel* promptLabel = nullptr;       // "Укажите COM порт..." (Label1)
    QComboBox* portList = nullptr;       // the ports present (ComboBox1)
    QPushButton* doneButton = nullptr;   // "Готово" (BitBtn1)
    QPushButton* cancelButton = nullptr; // "Отмена" (BitBtn2)
    QLabel* searchLabel = nullptr;       // how the search for devices goes
    QLineEdit* addressEdit = nullptr;    // a network port typed (addressEdit)

    // The ports where devices answer, marked and first in the list (PortSearchMarks.h).
    TPortSearchMarks& SearchMarks() { return *SearchMarks_; }

private:
    void StartSearch();

    TMainForm& MainForm_;
    std::unique_ptr<TPortSearchMarks> SearchMarks_;
};

}  // namespace kiv
