/*
 * Builds the modal dialog where the operator picks a local serial port or types a network one, and
 * binds the updater to it. The constructor lays out the controls, fills the list through
 * FormCreate and only then starts the port search, which works on that same list and label. On
 * "Готово" a typed address wins over the list; the name is checked, the search is stopped, and the
 * updater gets the port before the dialog closes. A refused choice leaves the dialog open.
 */
#include "COMPortFormUnit.h"

#include "KivApplicationUnit.h"
#include "MainFormUnit.h"
#include "NetAddress.h"
#include "PortSearchMarks.h"
#include "UiCommonUnit.h"

#include <QComboBox>

#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kiv {

TComPortForm::TComPortForm(TMainForm& MainForm)
    : QDialog(&MainForm, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      MainForm_(MainForm)
{
    setObjectName(QStringLiteral("COMPortForm"));
    setWindowTitle(QStringLiteral("Выбор порта"));
    setModal(true);
    setFont(ProgramFont(13));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);

    promptLabel = new QLabel(QStringLiteral("Укажите COM порт к которому подключен прибор"), this);
    promptLabel->setObjectName(QStringLiteral("Label1"));
    layout->addWidget(promptLabel);

    auto* row = new QHBoxLayout();
    portList = new QComboBox(this);
    portList->setObjectName(QStringLiteral("ComboBox1"));
    portList->setEditable(false);
    // Simulator ports are long paths: the list opens as wide as they need.
    portList->setMinimumWidth(145);
    portList->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row->addWidget(portList);
    row->addStretch(1);
    layout->addLayout(row);
    searchLabel = new QLabel(this);
    searchLabel->setObjectName(QStringLiteral("searchLabel"));
    layout->addWidget(searchLabel);
    auto* addressRow = new QHBoxLayout();
    auto* addressCaption = new QLabel(QStringLiteral("или сетевой порт:"), this);
    addressEdit = new QLineEdit(this);
    addressEdit->setObjectName(QStringLiteral("addressEdit"));
    addressEdit->setPlaceholderText(QStringLiteral("rfc2217://узел:порт"));
    addressEdit->setToolTip(QStringLiteral("Прибор за сервером последовательных портов: "
                                           "rfc2217://узел:порт или socket://узел:порт"));
    addressEdit->setMinimumWidth(250);
    addressCaption->setBuddy(addressEdit);
    addressRow->addWidget(addressCaption);
    addressRow->addWidget(addressEdit, 1);
    layout->addLayout(addressRow);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    doneButton = new QPushButton(StandardGlyph(QStyle::SP_DialogOkButton), QStringLiteral("Готово"), this);
    doneButton->setObjectName(QStringLiteral("BitBtn1"));
    doneButton->setDefault(true);
    cancelButton = new QPushButton(StandardGlyph(QStyle::SP_DialogCancelButton), QStringLiteral("Отмена"), this);
    cancelButton->setObjectName(QStringLiteral("BitBtn2"));
    cancelButton->setAutoDefault(false);
    buttons->addWidget(doneButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);

    // An exception from BitBtn1Click, such as a port that cannot be opened, leaves it before
    // accept(), so the dialog stays open while RunGuarded deals with the error.
    connect(doneButton, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { BitBtn1Click(); }); });
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // FormCreate clears and refills the list, so it has to run before the search starts marking
    // entries.
    FormCreate();
    StartSearch();
    portList->setFocus();

    // 419 × 126 as designed, wider only when a port name needs it.
    adjustSize();
    // The size is fixed only after the list is filled, because the combo box's hint depends on its
    // items. Each side is bounded on its own: a hint of 380 × 210 gives 419 × 210.
    setFixedSize(std::max(419, sizeHint().width()), std::max(126, sizeHint().height()));
}

// Defined here because the header only forward-declares TPortSearchMarks, and unique_ptr needs the
// full type to delete it. The member goes before the base class deletes the child widgets, so the
// list and label it refers to are still alive then.
TComPortForm::~TComPortForm() = default;

void TComPortForm::StartSearch()
{
    // Device names are keyed by the type in decimal: type 7 is looked up as "7".
    const auto deviceName = [this](std::int32_t Type) {
        return Q(MainForm_.Settings().DeviceNames().Value(std::to_string(Type)));
    };
    SearchMarks_ = std::make_unique<TPortSearchMarks>(*portList, *searchLabel, deviceName);
    // The window's own port is held by its device: what is there, the window knows.
    const std::string own = MainForm_.Settings().ComPort();
    if (MainForm_.Updater().GetConnected())
        SearchMarks_->Mark(Q(own), MainForm_.Updater().GetDeviceHeader().AppDeviceID);
    std::vector<std::string> ports = MainForm_.Settings().SearchablePortNames();
    // The window's own port is left out of the search, which would otherwise try to open a port
    // already in use.
    std::erase(ports, own);
    SearchMarks_->Start(ports);
}

void TComPortForm::FormCreate()
{
    portList->clear();
    // The name to open is the item's data; the text adds what the system says about the port.
    for (const TPortChoice& port : MainForm_.Settings().ComPortChoices()) {
        // A port COM3 described as "USB Serial" is shown as "COM3  (USB Serial)", while its data
        // stays "COM3", the name ChosenPort returns.
        const std::string text =
            port.Description.empty() ? port.Name : port.Name + "  (" + port.Description + ")";
        portList->addItem(Q(text), Q(port.Name));
    }
    // Network ports are never searched for; those chosen before are offered again.
    std::vector<std::string> network = MainForm_.Settings().NetworkPorts();
    const std::string saved = MainForm_.Settings().ComPort();
    // A saved network port missing from the remembered ones is put before them, so that the
    // selection below can find it.
    if (IsNetworkPortName(saved) && std::find(network.begin(), network.end(), saved) == network.end())
        network.insert(network.begin(), saved);
    for (const std::string& port : network)
        portList->addItem(Q(port + "  (сетевой порт)"), Q(port));
    // findData gives -1 when the saved port is not listed. That clears the selection, ChosenPort
    // then returns an empty string, and BitBtn1Click asks for a choice.
    portList->setCurrentIndex(portList->findData(Q(MainForm_.Settings().ComPort())));
}

QString TComPortForm::ChosenPort() const
{
    // Spaces alone count as nothing typed, and the list decides.
    const QString typed = addressEdit->text().trimmed();
    if (!typed.isEmpty())
        return typed;
    const QVariant name = portList->currentData();
    return name.isValid() ? name.toString() : portList->currentText();
}

void TComPortForm::BitBtn1Click()
{
    // With nothing chosen (the saved port is not among those present) there is no port to
    // bind: the working link stays, and the dialog waits for a choice.
    const QString port = ChosenPort();
    if (port.isEmpty()) {
        MainForm_.Dialogs().Error(this, QStringLiteral("Выбор порта"), QStringLiteral("Выберите порт из списка"));
        return;
    }
    const std::string name = S(port);
    // Only typed text is checked; a name taken from the list passes as it is. The specific problem
    // is reported first, the general hint when there is none but the name is still not a network
    // port's.
    if (!addressEdit->text().trimmed().isEmpty()) {
        std::string problem = NetworkPortNameProblem(name);
        if (problem.empty() && !IsNetworkPortName(name))
            problem = "сетевой порт пишется как rfc2217://узел:порт или socket://узел:порт";
        if (!problem.empty()) {
            MainForm_.Dialogs().Error(this, QStringLiteral("Выбор порта"), Q(problem));
            return;
        }
    }
    SearchMarks_->Stop();  // it may hold the chosen port
    // Binding comes before remembering and accepting: if it throws, the address is not remembered
    // and the dialog is not accepted.
    MainForm_.Updater().SetPort(name);
    if (IsNetworkPortName(name))
        MainForm_.Settings().RememberNetworkPort(name);
    accept();
}

}  // namespace kiv
