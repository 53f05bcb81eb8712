#pragma once
// IUserDialogs: every message box, question, file dialog and modal window of the program
// goes through this interface, so tests answer them with a pre-answered fake instead of
// waiting for a person. TQtUserDialogs is the real one (QMessageBox, QFileDialog, exec()).
//
// Errors: none of its own. Threads: GUI thread only.

#include <QString>

class QDialog;
class QFileDialog;
class QWidget;

namespace kiv {

// Qt's own file dialog gives its size, type and date columns a width too small for their
// texts; this widens them to their contents each time a folder's list is read. Does nothing
// for the desktop's own dialog.
void FitFileDialogColumns(QFileDialog& Dialog);

class IUserDialogs {
public:
    virtual ~IUserDialogs() = default;

    // An information box with the button "ОК".
    virtual void Information(QWidget* Parent, const QString& Caption, const QString& Text) = 0;
    // An error box with the button "ОК".
    virtual void Error(QWidget* Parent, const QString& Caption, const QString& Text) = 0;
    // A question with the buttons "Да" and "Нет" ("Нет" the default); true for "Да".
    virtual bool Question(QWidget* Parent, const QString& Caption, const QString& Text) = 0;
    // A file to open; empty when the user cancels.
    virtual QString OpenFile(QWidget* Parent, const QString& Filter) = 0;
    // A file to save under, DefaultSuffix appended when the name has none, an existing file
    // only after the user agreed to replace it; empty when the user cancels. The dialog opens
    // in Proposed's folder with its name filled in.
    virtual QString SaveFile(QWidget* Parent, const QString& Filter, const QString& DefaultSuffix,
                             const QString& Proposed) = 0;
    // A folder, the dialog opening in Start; empty when the user cancels. By default none is
    // chosen, so that doubles which never choose a folder need not say so.
    virtual QString ChooseFolder(QWidget* Parent, const QString& Caption, const QString& Start)
    {
        (void)Parent, (void)Caption, (void)Start;
        return {};
    }
    // Shows one of the program's own modal windows and returns its result code.
    virtual int Exec(QDialog& Dialog) = 0;
    // Opens a document (an existing file, absolute path) with the desktop's viewer; false when
    // the desktop has no program for it.
    virtual bool OpenDocument(const QString& AbsolutePath) = 0;
};

class TQtUserDialogs : public IUserDialogs {
public:
    void Information(QWidget* Parent, const QString& Caption, const QString& Text) override;
    void Error(QWidget* Parent, const QString& Caption, const QString& Text) override;
    bool Question(QWidget* Parent, const QString& Caption, const QString& Text) override;
    QString OpenFile(QWidget* Parent, const QString& Filter) override;
    QString SaveFile(QWidget* Parent, const QString& Filter, const QString& DefaultSuffix,
                     const QString& Proposed) override;
    QString ChooseFolder(QWidget* Parent, const QString& Caption, const QString& Start) override;
    int Exec(QDialog& Dialog) override;
    bool OpenDocument(const QString& AbsolutePath) override;
};

}  // namespace kiv
