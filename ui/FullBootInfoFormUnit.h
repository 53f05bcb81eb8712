#pragma once
// TFullBootInfoForm: the full description of a boot header, field by field, as the main
// window's HeaderValues hold it at the moment the dialog is shown; without values, the main
// window's HeaderNote (why there is no header) in their place. One instance serves the
// whole run; it is filled anew every time it is shown.
// Errors: none; a settings document with fewer captions than fields shows empty captions.
// Threads: GUI thread only.

#include <QDialog>

class QPushButton;
class QTableWidget;

namespace kiv {

class TMainForm;

class TFullBootInfoForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int RowHeight = 22;

    explicit TFullBootInfoForm(TMainForm& MainForm);

    // Fills the list from the main window's HeaderValues (or its HeaderNote).
    void FormShow();

    // Controls; the form's designed names are their objectNames (in brackets).
    QTableWidget* headerTable = nullptr;  // caption and value of each header field (ValueListEditor1)
    QPushButton* closeButton = nullptr;   // "Закрыть" (BitBtn1)

protected:
    void showEvent(QShowEvent* Event) override;

private:
    TMainForm& MainForm_;
};

}  // namespace kiv
