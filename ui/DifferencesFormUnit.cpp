/*
 * Shows differing bytes in a read-only grid and keeps a count above it. Callers number rows with
 * the title as row 0, while the grid holds the title in its header, so each method shifts the row
 * by one. SetRowCount comes first, then SetCell fills the cells.
 */
#include "DifferencesFormUnit.h"

#include "UiCommonUnit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kiv {

TDifferencesForm::TDifferencesForm(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("DifferencesForm"));
    setWindowTitle(QStringLiteral("Различия прошивок"));
    setModal(true);
    setFont(ProgramFont(13));
    resize(472, 304);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    countLabel = new QLabel(this);
    countLabel->setObjectName(QStringLiteral("lbCount"));
    countLabel->setContentsMargins(8, 6, 8, 6);
    layout->addWidget(countLabel);

    // The title row is the grid's header, so it stays in sight while the rows scroll.
    differencesGrid = new QTableWidget(0, 3, this);
    differencesGrid->setObjectName(QStringLiteral("StringGrid1"));
    differencesGrid->verticalHeader()->hide();
    differencesGrid->setColumnWidth(0, 137);
    differencesGrid->setColumnWidth(1, 99);
    differencesGrid->setColumnWidth(2, 109);
    differencesGrid->setShowGrid(true);
    differencesGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    differencesGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    differencesGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(differencesGrid, 1);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    auto* buttons = new QHBoxLayout(panel);
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->addStretch(1);
    doneButton = new QPushButton(StandardGlyph(QStyle::SP_DialogOkButton), QStringLiteral("Готово"), panel);
    doneButton->setObjectName(QStringLiteral("BitBtn1"));
    doneButton->setDefault(true);
    buttons->addWidget(doneButton);
    layout->addWidget(panel);
    connect(doneButton, &QPushButton::clicked, this, &QDialog::accept);

    // Sets the header labels, so the grid and its three columns must exist by now.
    FormCreate();
}

void TDifferencesForm::FormCreate()
{
    differencesGrid->setHorizontalHeaderLabels(
        {QStringLiteral("Ячейка"), QStringLiteral("Файл"), QStringLiteral("Прибор")});
}

void TDifferencesForm::SetRowCount(int Rows)
{
    // The title row is taken off: 4 rows give 3 grid rows and a count of 3. Zero and negative
    // numbers give an empty grid, for which RowCount still returns 1.
    differencesGrid->setRowCount(Rows > 1 ? Rows - 1 : 0);
    countLabel->setText(QStringLiteral("Различающихся байт: %1").arg(differencesGrid->rowCount()));
}

int TDifferencesForm::RowCount() const { return differencesGrid->rowCount() + 1; }

void TDifferencesForm::SetCell(int Column, int Row, const QString& Text)
{
    // Row 0 replaces a header label and leaves the count alone.
    if (Row == 0) {
        differencesGrid->setHorizontalHeaderItem(Column, new QTableWidgetItem(Text));
        return;
    }
    // The grid owns the new item and deletes the one it replaces. Row 1 lands in grid row 0; the
    // row must already exist through SetRowCount, or the text is not stored.
    differencesGrid->setItem(Row - 1, Column, new QTableWidgetItem(Text));
}

QString TDifferencesForm::Cell(int Column, int Row) const
{
    // Both lookups give null for a cell never set or out of range, which reads as an empty string.
    const QTableWidgetItem* item =
        Row == 0 ? differencesGrid->horizontalHeaderItem(Column) : differencesGrid->item(Row - 1, Column);
    return item ? item->text() : QString();
}

}  // namespace kiv
