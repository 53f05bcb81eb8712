#pragma once
// TJournalPanel: the journal's part of the main window. The "Журнал" button opens
// TJournalDialog on the window's journal, on the rows of the device on the line; the device
// panel's last line shows that device's last operation from the journal ("Последняя
// операция: запись 17.12.2026 14:03 — успешно, kiv9r_v20.kfu"), read off the window's thread
// at each link-up and after each operation. A reading that comes after the device changed or
// went is dropped.
// Errors: a journal that cannot be opened for the dialog raises EJournalError (the window's
// handler shows it); the last operation's reading fails quietly (traced, no line).
// Threads: GUI thread only.

#include <QObject>

#include <cstdint>

namespace kiv {

class TMainForm;

class TJournalPanel : public QObject {
    Q_OBJECT
public:
    // Binds the window's "Журнал" button; a child of the window.
    explicit TJournalPanel(TMainForm& Window);

    // The linked device's last operation, read anew; hidden while there is none to show.
    void ShowLastOperation();
    void HideLastOperation();
    // The "Журнал" button.
    void OpenJournal();

signals:
    // A reading of the last operation is shown (or found none).
    void LastOperationRead();

private:
    TMainForm& Window_;
    // Each reading's number: only the latest one's answer is shown.
    std::uint64_t Asked_ = 0;
};

}  // namespace kiv
