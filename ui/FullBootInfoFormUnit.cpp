/*
 * Builds a modal table dialog once and refills it from the main window each time it is shown. The
 * constructor only lays out the controls; showEvent calls FormShow, which empties the table and
 * reads the header's values, captions and note through MainForm_. The dialog keeps no copy of the
 * header, so a change made while it is open appears at the next show.
 */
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

// CustomizeWindowHint switches off the default window decorations, so each one wanted is named:
// title, system menu and close button.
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

    headerTable = new QTableWidget(0, 2, this);
    headerTable->setObjectName(QStringLiteral("ValueListEditor1"));
    headerTable->setHorizontalHeaderLabels({QStringLiteral("Поле"), QStringLiteral("Значение")});
    headerTable->verticalHeader()->hide();
    headerTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    headerTable->verticalHeader()->setDefaultSectionSize(RowHeight);
    headerTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The value column takes whatever width the caption column leaves, so its 274 below is only a
    // starting width.
    headerTable->horizontalHeader()->setStretchLastSection(true);
    headerTable->setColumnWidth(0, 292);
    headerTable->setColumnWidth(1, 274);
    headerTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    headerTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    headerTable->setSelectionMode(QAbstractItemView::SingleSelection);
    headerTable->setWordWrap(false);
    layout->addWidget(headerTable, 1);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    auto* buttons = new QHBoxLayout(panel);
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->addStretch(1);
    closeButton = new QPushButton(StandardGlyph(QStyle::SP_DialogCloseButton), QStringLiteral("Закрыть"), panel);
    closeButton->setObjectName(QStringLiteral("BitBtn1"));
    closeButton->setDefault(true);
    buttons->addWidget(closeButton);
    layout->addWidget(panel);
    // Default and cancel button at once: Enter and Escape both close.
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);

    setMinimumSize(500, 250);
}

void TFullBootInfoForm::showEvent(QShowEvent* Event)
{
    // The rows are filled before the base class handles the event.
    FormShow();
    QDialog::showEvent(Event);
}

void TFullBootInfoForm::FormShow()
{
    // Zero rows delete the items of the previous show. The spans are cleared too: a note spans
    // both columns of row 0, and a span left there would cover the first field's value.
    headerTable->setRowCount(0);
    headerTable->clearSpans();
    const std::vector<std::string>& values = MainForm_.HeaderValues();
    // With neither values nor a note this branch is skipped and the loop below adds nothing, so
    // the table stays empty.
    if (values.empty() && !MainForm_.HeaderNote().empty()) {
        headerTable->setRowCount(1);
        headerTable->setItem(0, 0, new QTableWidgetItem(Q(MainForm_.HeaderNote())));
        headerTable->setItem(0, 1, new QTableWidgetItem(QString()));
        headerTable->setSpan(0, 0, 1, 2);
        return;
    }
    const std::vector<std::string> captions = MainForm_.FieldCaptions();
    headerTable->setRowCount(static_cast<int>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The settings may have a readable text for the value of field i. An empty answer means
        // the raw value is shown, so a value is not lost from the list.
        std::string value = MainForm_.Settings().ValueText(static_cast<int>(i), values[i]);
        if (value.empty())
            value = values[i];
        // Captions and values are paired by index alone, so both must keep the same field order.
        const std::string caption = i < captions.size() ? captions[i] : std::string();
        const int row = static_cast<int>(i);
        headerTable->setItem(row, 0, new QTableWidgetItem(Q(caption)));
        headerTable->setItem(row, 1, new QTableWidgetItem(Q(value)));
    }
}

}  // namespace kiv
