#include "DifferencesFormUnit.h"

#include "UiCommonUnit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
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

    // The title row is the grid's header, so it stays in sight while the rows scroll.
    StringGrid1 = new QTableWidget(0, 3, this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->verticalHeader()->hide();
    StringGrid1->setColumnWidth(0, 137);
    StringGrid1->setColumnWidth(1, 99);
    StringGrid1->setColumnWidth(2, 109);
    StringGrid1->setShowGrid(true);
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(StringGrid1, 1);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    auto* buttons = new QHBoxLayout(panel);
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->addStretch(1);
    BitBtn1 = new QPushButton(StandardGlyph(QStyle::SP_DialogOkButton), QStringLiteral("Готово"), panel);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    buttons->addWidget(BitBtn1);
    layout->addWidget(panel);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    FormCreate();
}

void TDifferencesForm::FormCreate()
{
    StringGrid1->setHorizontalHeaderLabels(
        {QStringLiteral("Ячейка"), QStringLiteral("Файл"), QStringLiteral("Прибор")});
}

void TDifferencesForm::SetRowCount(int Rows) { StringGrid1->setRowCount(Rows > 1 ? Rows - 1 : 0); }

int TDifferencesForm::RowCount() const { return StringGrid1->rowCount() + 1; }

void TDifferencesForm::SetCell(int Column, int Row, const QString& Text)
{
    if (Row == 0) {
        StringGrid1->setHorizontalHeaderItem(Column, new QTableWidgetItem(Text));
        return;
    }
    StringGrid1->setItem(Row - 1, Column, new QTableWidgetItem(Text));
}

QString TDifferencesForm::Cell(int Column, int Row) const
{
    const QTableWidgetItem* item =
        Row == 0 ? StringGrid1->horizontalHeaderItem(Column) : StringGrid1->item(Row - 1, Column);
    return item ? item->text() : QString();
}

}  // namespace kiv
