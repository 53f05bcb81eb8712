#pragma once
// TJournalTableModel: the journal dialog's rows for a QTableView. It holds the rows it is
// given (read in another thread, never changed afterwards) and makes a cell's text only when
// the view draws that cell, so a hundred thousand rows cost one vector and no widgets.
// Columns: time (local), operation, result in words, file, version before, operator, station,
// port, message.
// Errors: none. Threads: GUI thread only.

#include "JournalUnit.h"

#include <QAbstractTableModel>

#include <deque>
#include <memory>

namespace kiv {

// A deque: filled a row at a time without moving the rows already read.
using TJournalRows = std::shared_ptr<const std::deque<TJournalEntry>>;

class TJournalTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { Time, Operation, Result, File, VersionBefore, Operator, Station, Port, Message, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    void SetRows(TJournalRows Rows);
    const TJournalRows& Rows() const { return Rows_; }
    // The rows, leaving none.
    TJournalRows TakeRows();

    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

private:
    TJournalRows Rows_ = std::make_shared<const std::deque<TJournalEntry>>();
};

}  // namespace kiv
