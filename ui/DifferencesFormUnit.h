#pragma once
// TDifferencesForm: the bytes in which file and device differ, one row each (address in
// decimal, the file's byte and the device's byte in hexadecimal), under a title row, with
// their count above the list ("Различающихся байт: 3").
// Rows are counted with the title row, as 0; row k + 1 holds difference k.
// Errors: none. Threads: GUI thread only.

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QTableWidget;

namespace kiv {

class TDifferencesForm : public QDialog {
    Q_OBJECT
public:
    explicit TDifferencesForm(QWidget* Parent);

    // Writes the title row.
    void FormCreate();
    // Rows including the title row; the count above the list follows.
    void SetRowCount(int Rows);
    int RowCount() const;
    void SetCell(int Column, int Row, const QString& Text);
    QString Cell(int Column, int Row) const;

    // Controls; the form's designed names are their objectNames (in brackets).
    QLabel* countLabel = nullptr;             // "Различающихся байт: 3" (lbCount)
    QTableWidget* differencesGrid = nullptr;  // address, file byte, device byte (StringGrid1)
    QPushButton* doneButton = nullptr;        // "Готово" (BitBtn1)
};

}  // namespace kiv
