#include "FullBootInfoFormUnit.h"

#include "MainFormUnit.h"
#include "UiCommonUnit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kiv {

TFullBootInfoForm::TFullBootInfoForm(TMainForm& MainForm)
    : QDialog(&MainForm, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      MainForm_(MainForm)
{
    setObjectName(QStringLiteral("FullBootInfoForm"));
    setModal(true);
    setFont(ProgramFont(13));
    resize(572, 350);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ValueListEditor1 = new QTableWidget(0, 2, this);
    ValueListEditor1->setObjectName(QStringLiteral("ValueListEditor1"));
    ValueListEditor1->setHorizontalHeaderLabels({QStringLiteral("Поле"), QStringLiteral("Значение")});
    ValueListEditor1->verticalHeader()->hide();
    ValueListEditor1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ValueListEditor1->verticalHeader()->setDefaultSectionSize(RowHeight);
    ValueListEditor1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    ValueListEditor1->horizontalHeader()->setStretchLastSection(true);
    ValueListEditor1->setColumnWidth(0, 292);
    ValueListEditor1->setColumnWidth(1, 274);
    ValueListEditor1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ValueListEditor1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ValueListEditor1->setSelectionMode(QAbstractItemView::SingleSelection);
    ValueListEditor1->setWordWrap(false);
    layout->addWidget(ValueListEditor1, 1);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    auto* buttons = new QHBoxLayout(panel);
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->addStretch(1);
    BitBtn1 = new QPushButton(StandardGlyph(QStyle::SP_DialogCloseButton), QStringLiteral("Закрыть"), panel);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    buttons->addWidget(BitBtn1);
    layout->addWidget(panel);
    // Default and cancel button at once: Enter and Escape both close.
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::reject);

    setMinimumSize(500, 250);
}

void TFullBootInfoForm::showEvent(QShowEvent* Event)
{
    FormShow();
    QDialog::showEvent(Event);
}

void TFullBootInfoForm::FormShow()
{
    ValueListEditor1->setRowCount(0);
    ValueListEditor1->clearSpans();
    const std::vector<std::string>& values = MainForm_.HeaderValues();
    if (values.empty() && !MainForm_.HeaderNote().empty()) {
        ValueListEditor1->setRowCount(1);
        ValueListEditor1->setItem(0, 0, new QTableWidgetItem(Q(MainForm_.HeaderNote())));
        ValueListEditor1->setItem(0, 1, new QTableWidgetItem(QString()));
        ValueListEditor1->setSpan(0, 0, 1, 2);
        return;
    }
    const std::vector<std::string> captions = MainForm_.FieldCaptions();
    ValueListEditor1->setRowCount(static_cast<int>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::string value = MainForm_.Settings().ValueText(static_cast<int>(i), values[i]);
        if (value.empty())
            value = values[i];
        const std::string caption = i < captions.size() ? captions[i] : std::string();
        const int row = static_cast<int>(i);
        ValueListEditor1->setItem(row, 0, new QTableWidgetItem(Q(caption)));
        ValueListEditor1->setItem(row, 1, new QTableWidgetItem(Q(value)));
    }
}

}  // namespace kiv
