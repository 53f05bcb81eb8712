#include "COMPortFormUnit.h"

#include "KivApplicationUnit.h"
#include "MainFormUnit.h"
#include "UiCommonUnit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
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

    Label1 = new QLabel(QStringLiteral("Укажите COM порт к которому подключен прибор"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    layout->addWidget(Label1);

    auto* row = new QHBoxLayout();
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setEditable(false);
    // Simulator ports are long paths: the list opens as wide as they need.
    ComboBox1->setMinimumWidth(145);
    ComboBox1->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row->addWidget(ComboBox1);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    BitBtn1 = new QPushButton(StandardGlyph(QStyle::SP_DialogOkButton), QStringLiteral("Готово"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(StandardGlyph(QStyle::SP_DialogCancelButton), QStringLiteral("Отмена"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setAutoDefault(false);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    layout->addLayout(buttons);

    connect(BitBtn1, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { BitBtn1Click(); }); });
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    FormCreate();
    ComboBox1->setFocus();

    // 419 × 126 as designed, wider only when a port name needs it.
    adjustSize();
    setFixedSize(std::max(419, sizeHint().width()), std::max(126, sizeHint().height()));
}

void TComPortForm::FormCreate()
{
    ComboBox1->clear();
    // The name to open is the item's data; the text adds what the system says about the port.
    for (const TPortChoice& port : MainForm_.Settings().ComPortChoices()) {
        const std::string text =
            port.Description.empty() ? port.Name : port.Name + "  (" + port.Description + ")";
        ComboBox1->addItem(Q(text), Q(port.Name));
    }
    ComboBox1->setCurrentIndex(ComboBox1->findData(Q(MainForm_.Settings().ComPort())));
}

void TComPortForm::BitBtn1Click()
{
    const QVariant name = ComboBox1->currentData();
    MainForm_.Updater().SetPort(S(name.isValid() ? name.toString() : ComboBox1->currentText()));
    accept();
}

}  // namespace kiv
