/*
 * Lists a folder's firmware files in three groups, ready, unsuitable and unreadable, and lets the
 * operator open a ready one. A ready row carries its file path as item data, and that path is what
 * the rest relies on: without one "Открыть" is disabled and a double click does nothing. Clicking
 * the button stores the path and accepts the dialog, after which ChosenPath hands it out.
 */
#include "FirmwareChoiceForm.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kiv {

namespace {

// The order must match the header labels set in the constructor. ColumnCount stays last to give
// the number of columns, and cReason stays the last real column because the width loop stops
// before it.
enum TColumn { cFile, cVersion, cDate, cSize, cReason, ColumnCount };
// Where a row's file path is kept; rows of files that cannot be chosen keep none.
constexpr int PathRole = Qt::UserRole;

QString Utf8(const std::string& Text) { return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size())); }

QTreeWidgetItem* AddRow(QTreeWidget& List, const TFolderFile& File, const QString& Reason,
                        bool Ready)
{
    // Constructing the item with the list as parent appends it and gives the list ownership, so
    // rows appear in the order of the calls.
    auto* item = new QTreeWidgetItem(&List);
    item->setText(cFile, Utf8(File.Name));
    // The header is read only for a loaded file; otherwise the version cell stays empty.
    if (File.Loaded)
        item->setText(cVersion, QString::number(File.Header.AppVersion));
    item->setText(cDate, QLocale().toString(QDateTime::fromSecsSinceEpoch(File.ModifiedUnix).toLocalTime(),
                                            QStringLiteral("dd.MM.yyyy HH:mm")));
    item->setText(cSize, FileSizeText(File.Size));
    item->setTextAlignment(cVersion, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(cSize, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(cReason, Reason);
    item->setToolTip(cReason, Reason);
    if (Ready) {
        item->setData(cFile, PathRole, Utf8(File.Path));
    } else {
        // Seen with its reason, never chosen.
        item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
        item->setForeground(cFile, List.palette().brush(QPalette::Disabled, QPalette::Text));
    }
    return item;
}

}  // namespace

QString FileSizeText(std::int64_t Bytes)
{
    const QLocale locale;
    // Limits are exclusive: 1023 is shown in bytes, 1024 as 1.0 КБ, 1536 as 1.5 КБ and 1048576 as
    // 1.0 МБ, with the locale's decimal mark.
    if (Bytes < 1024)
        return QStringLiteral("%1 Б").arg(Bytes);
    if (Bytes < 1024 * 1024)
        return locale.toString(static_cast<double>(Bytes) / 1024.0, 'f', 1) + QStringLiteral(" КБ");
    return locale.toString(static_cast<double>(Bytes) / (1024.0 * 1024.0), 'f', 1) +
           QStringLiteral(" МБ");
}

TFirmwareChoiceForm::TFirmwareChoiceForm(QWidget* Parent, const std::vector<TFolderFile>& Files,
                                         const TFolderChoice& Choice, const QString& Current)
    : QDialog(Parent)
{
    setObjectName(QStringLiteral("FirmwareChoiceForm"));
    setWindowTitle(QStringLiteral("Прошивки"));
    setModal(true);
    resize(760, 380);

    auto* layout = new QVBoxLayout(this);
    summaryLabel = new QLabel(this);
    summaryLabel->setObjectName(QStringLiteral("lbSummary"));
    summaryLabel->setText(QStringLiteral("Подходят: %1, не подходят: %2, не читаются: %3")
                              .arg(Choice.Ready.size())
                              .arg(Choice.Unsuitable.size())
                              .arg(Choice.Broken.size()));
    layout->addWidget(summaryLabel);

    filesList = new QTreeWidget(this);
    filesList->setObjectName(QStringLiteral("lvFiles"));
    filesList->setColumnCount(ColumnCount);
    filesList->setHeaderLabels({QStringLiteral("Файл"), QStringLiteral("Версия"),
                                QStringLiteral("Дата"), QStringLiteral("Размер"),
                                QStringLiteral("Причина")});
    filesList->setRootIsDecorated(false);
    filesList->setUniformRowHeights(true);
    filesList->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(filesList, 1);

    QTreeWidgetItem* current = nullptr;
    // Choice holds indexes into Files, so both must come from the same listing; the indexes are
    // not checked here.
    for (std::size_t index : Choice.Ready) {
        QTreeWidgetItem* item = AddRow(*filesList, Files[index], QStringLiteral("подходит"), true);
        // The first ready row is taken, and a later one replaces it only when its path equals
        // Current. With ready files A, B and C, Current B selects B, and an unlisted Current
        // leaves A.
        if (!current || Utf8(Files[index].Path) == Current)
            current = item;  // the open file when it is ready, else the newest
    }
    for (const TFileVerdict& verdict : Choice.Unsuitable)
        AddRow(*filesList, Files[verdict.File], Utf8(verdict.Reason), false);
    for (const TFileVerdict& verdict : Choice.Broken)
        AddRow(*filesList, Files[verdict.File], Utf8(verdict.Reason), false);
    // Widths are fitted after the rows are in, since they depend on the contents.
    for (int column = 0; column < cReason; ++column)
        filesList->resizeColumnToContents(column);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    openButton = new QPushButton(QStringLiteral("Открыть"), this);
    openButton->setObjectName(QStringLiteral("btOpen"));
    openButton->setDefault(true);
    cancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    cancelButton->setObjectName(QStringLiteral("btCancel"));
    buttons->addWidget(openButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);

    connect(filesList, &QTreeWidget::itemSelectionChanged, this, &TFirmwareChoiceForm::SelectionChanged);
    // A double click goes through the button, so the path is stored in one place only.
    connect(filesList, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (!SelectedReadyPath().isEmpty())
            openButton->click();
    });
    connect(openButton, &QPushButton::clicked, this, [this] {
        // The path is stored before accept(), so it is in place when the dialog reports its
        // result.
        Chosen_ = SelectedReadyPath();
        accept();
    });
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    if (current)
        filesList->setCurrentItem(current);
    // With no ready file nothing gets selected and no signal comes, so this call is what disables
    // the button.
    SelectionChanged();
}

QString TFirmwareChoiceForm::SelectedReadyPath() const
{
    // No selection and a row without a path both give an empty string, so callers need one test.
    const QList<QTreeWidgetItem*> selected = filesList->selectedItems();
    return selected.isEmpty() ? QString() : selected.front()->data(cFile, PathRole).toString();
}

void TFirmwareChoiceForm::SelectionChanged()
{
    openButton->setEnabled(!SelectedReadyPath().isEmpty());
}

std::optional<QString> TFirmwareChoiceForm::ChosenPath() const
{
    // The result is Accepted only after accept(), so a cancelled dialog gives nothing.
    return result() == QDialog::Accepted ? Chosen_ : std::nullopt;
}

}  // namespace kiv
