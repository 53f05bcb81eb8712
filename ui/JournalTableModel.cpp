/*
 * Serves journal rows to a Qt view from a shared, read-only container. SetRows swaps the container
 * inside a model reset, which makes the view forget its indexes into the old rows, and TakeRows
 * empties the model by the same path. Cell texts are made on each request and not kept. Rows_ is
 * never null, and the counting and cell code rely on that.
 */
#include "JournalTableModel.h"

#include "JournalWords.h"
#include "UiCommonUnit.h"

#include <QBrush>

namespace kiv {

void TJournalTableModel::SetRows(TJournalRows Rows)
{
    beginResetModel();
    // Null becomes an empty container, because rowCount and data dereference Rows_ unchecked.
    Rows_ = Rows ? std::move(Rows) : std::make_shared<const std::deque<TJournalEntry>>();
    endResetModel();
}

TJournalRows TJournalTableModel::TakeRows()
{
    // This second reference keeps the rows alive while SetRows drops the model's own.
    TJournalRows rows = Rows_;
    SetRows(nullptr);
    return rows;
}

int TJournalTableModel::rowCount(const QModelIndex& Parent) const
{
    return Parent.isValid() ? 0 : static_cast<int>(Rows_->size());
}

int TJournalTableModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : ColumnCount; }

QVariant TJournalTableModel::data(const QModelIndex& Index, int Role) const
{
    if (!Index.isValid() || Index.row() >= rowCount())
        return {};
    const TJournalEntry& row = (*Rows_)[static_cast<std::size_t>(Index.row())];
    // Decided before the column is looked at, so a failed row is red in all its cells.
    if (Role == Qt::ForegroundRole)
        return IsFailedResult(row.Result) ? QVariant(QBrush(StateRed)) : QVariant();
    // The tooltip repeats the cell's text, so a text cut by a narrow column can still be read.
    if (Role != Qt::DisplayRole && Role != Qt::ToolTipRole)
        return {};
    switch (Index.column()) {
    case Time:
        return LocalTimeWords(row.Started);
    case Operation:
        return OperationWords(row.Operation);
    case Result:
        return ResultWords(row.Result);
    case File:
        return Q(row.FileName);
    case VersionBefore:
        return row.VersionBefore ? QVariant(*row.VersionBefore) : QVariant();
    case Operator:
        return Q(row.Operator);
    case Station:
        return Q(row.Station);
    case Port:
        return Q(row.Port);
    case Message:
        return Q(row.Warning.empty() ? row.Message : row.Message + " " + row.Warning);
    default:
        return {};
    }
}

QVariant TJournalTableModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    // The order must follow TColumn: section 4 is VersionBefore and takes "Версия до".
    static const char* const Captions[ColumnCount] = {"Время", "Операция", "Результат", "Файл", "Версия до",
                                                      "Оператор", "Станция", "Порт", "Сообщение"};
    if (Role != Qt::DisplayRole || Orientation != Qt::Horizontal || Section < 0 || Section >= ColumnCount)
        return QAbstractTableModel::headerData(Section, Orientation, Role);
    return QString::fromUtf8(Captions[Section]);
}

}  // namespace kiv
