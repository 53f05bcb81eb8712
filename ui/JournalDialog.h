#pragma once
// TJournalDialog ("Журнал"): the journal's rows in the window, newest first. It opens on the
// rows of the device on the line (its MAC); "Все приборы" shows every row. A period and a
// result narrow either. "Сохранить в CSV" writes the rows shown in the command line's CSV
// form (JournalCsv.h), oldest first as the command line lists them, so the file equals
// `kivupdater-cli journal --csv` with the same filters. With a server journal it shows how
// many rows wait for the server, and "Отправить сейчас" delivers them (the service's own
// Sync).
//
// The rows are read, the export written and the server reached in Qt's thread pool: the
// window's thread only shows results, and a result of an earlier filter that comes late is
// dropped. Texts that report the outcome (loading, the count, a failure, the export, the
// delivery) go to statusLabel.
// Errors: none raised; a journal that cannot be read, a file that cannot be written and a
// server that refuses are said in statusLabel. Threads: GUI thread only.

#include "JournalRows.h"
#include "JournalService.h"
#include "JournalTableModel.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableView;

namespace kiv {

class IUserDialogs;

struct TJournalDialogSource {
    // The journal's local file (with a server, its local copy).
    std::string File;
    // The journal's service: with a server, the waiting rows and their delivery. May be null.
    std::shared_ptr<TJournalService> Service;
    // The device on the line, when one is known by its MAC, and how the dialog names it.
    std::optional<std::uint32_t> DeviceMAC;
    QString DeviceText;
    // Where the save dialog opens.
    QString ExportFolder;
};

class TJournalDialog : public QDialog {
    Q_OBJECT
public:
    TJournalDialog(TJournalDialogSource Source, IUserDialogs& Dialogs, QWidget* Parent = nullptr);
    ~TJournalDialog() override;

    // The rows the controls ask for.
    TJournalFilter Filter() const;
    const TJournalTableModel& Model() const { return *Model_; }
    // Reading rows, writing an export or reaching the server is under way.
    bool Busy() const { return Loading_ || Saving_ || Sending_; }

    // Controls, with their objectName in brackets.
    QCheckBox* allDevicesCheck = nullptr;  // "Все приборы" (cbAllDevices)
    QCheckBox* periodCheck = nullptr;      // "Период с" (cbPeriod)
    QDateEdit* sinceEdit = nullptr;        // the period's first day (deSince)
    QDateEdit* untilEdit = nullptr;        // the period's last day, included (deUntil)
    QComboBox* resultCombo = nullptr;      // "Все результаты" or one result (cbResult)
    QTableView* table = nullptr;           // the rows (tvJournal)
    QLabel* statusLabel = nullptr;         // loading, the count, what went wrong (lbStatus)
    QLabel* pendingLabel = nullptr;        // rows waiting for the server (lbPending)
    QPushButton* sendNowButton = nullptr;  // "Отправить сейчас" (bSendNow)
    QPushButton* saveCsvButton = nullptr;  // "Сохранить в CSV" (bSaveCsv)

signals:
    // The rows of the current filter are shown (or their failure is).
    void Loaded();

private:
    void BuildControls();
    void Reload();
    void SaveCsv();
    void SendNow();
    void ShowPending();
    void UpdateButtons();

    TJournalDialogSource Source_;
    IUserDialogs& Dialogs_;
    TJournalTableModel* Model_ = nullptr;
    std::uint64_t Generation_ = 0;
    bool Loading_ = false;
    bool Saving_ = false;
    bool Sending_ = false;
};

}  // namespace kiv
