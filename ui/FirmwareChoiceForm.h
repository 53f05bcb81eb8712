#pragma once
// TFirmwareChoiceForm ("Прошивки…"): the firmware folder's files for the device on the line.
// The files ready for it come first, with version, date and size; then the others with the
// reasons they do not suit it; then those that did not load, with theirs. Only a ready file
// can be chosen ("Открыть", or a double click); ChosenPath() is then its path.
// The form shows a copy of the index: it reads no file. Errors: none. Threads: GUI thread.

#include "FirmwareFolderUnit.h"

#include <QDialog>
#include <QString>

#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace kiv {

class TFirmwareChoiceForm : public QDialog {
    Q_OBJECT
public:
    // Files: the index's files; Choice: what ChooseFor said of them for the device;
    // Current: the path of the file open in the window (selected when ready), or empty.
    TFirmwareChoiceForm(QWidget* Parent, const std::vector<TFolderFile>& Files,
                        const TFolderChoice& Choice, const QString& Current);

    // The ready file chosen, once the form was accepted.
    std::optional<QString> ChosenPath() const;

    // Controls (their objectNames in brackets).
    QLabel* summaryLabel = nullptr;    // "Подходят: 2, не подходят: 1, не читаются: 1" (lbSummary)
    QTreeWidget* filesList = nullptr;  // file, version, date, size, reason (lvFiles)
    QPushButton* openButton = nullptr;    // "Открыть" (btOpen)
    QPushButton* cancelButton = nullptr;  // "Отмена" (btCancel)

private:
    void SelectionChanged();
    QString SelectedReadyPath() const;

    std::optional<QString> Chosen_;
};

// The size of a file as the list shows it: "512 Б", "48,0 КБ", "1,5 МБ".
QString FileSizeText(std::int64_t Bytes);

}  // namespace kiv
