#include "UserDialogsUnit.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QUrl>

namespace kiv {

namespace {

// A box with the one button "ОК", in Cyrillic like the question's: Qt's translation spells
// it in Latin letters, and two spellings side by side look like a fault.
void ShowBox(QMessageBox::Icon Icon, QWidget* Parent, const QString& Caption, const QString& Text)
{
    QMessageBox box(Icon, Caption, Text, QMessageBox::Ok, Parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.button(QMessageBox::Ok)->setText(QStringLiteral("ОК"));
    box.exec();
}

}  // namespace

void TQtUserDialogs::Information(QWidget* Parent, const QString& Caption, const QString& Text)
{
    ShowBox(QMessageBox::Information, Parent, Caption, Text);
}

void TQtUserDialogs::Error(QWidget* Parent, const QString& Caption, const QString& Text)
{
    ShowBox(QMessageBox::Critical, Parent, Caption, Text);
}

bool TQtUserDialogs::Question(QWidget* Parent, const QString& Caption, const QString& Text)
{
    QMessageBox box(QMessageBox::Question, Caption, Text, QMessageBox::Yes | QMessageBox::No, Parent);
    box.setObjectName(QStringLiteral("QuestionBox"));
    // Named here, not left to the translation: the answer must read right even without it.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
    // Enter or Escape pressed by habit leaves things as they are.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void FitFileDialogColumns(QFileDialog& Dialog)
{
    auto* model = Dialog.findChild<QFileSystemModel*>();
    auto* view = Dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!model || !view)
        return;  // the desktop's own dialog
    QObject::connect(model, &QFileSystemModel::directoryLoaded, view, [view] {
        for (int column = 1; column < view->model()->columnCount(); ++column)
            view->resizeColumnToContents(column);
    });
}

QString TQtUserDialogs::OpenFile(QWidget* Parent, const QString& Filter)
{
    QFileDialog dialog(Parent, QString(), QString(), Filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    FitFileDialogColumns(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString TQtUserDialogs::SaveFile(QWidget* Parent, const QString& Filter, const QString& DefaultSuffix,
                                 const QString& Proposed)
{
    QFileDialog dialog(Parent, QString(), Proposed, Filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(DefaultSuffix);
    // Asking before replacing a file is on by default; say so, since it matters here.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog.setSizeGripEnabled(true);
    FitFileDialogColumns(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString TQtUserDialogs::ChooseFolder(QWidget* Parent, const QString& Caption, const QString& Start)
{
    QFileDialog dialog(Parent, Caption, Start);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    FitFileDialogColumns(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

int TQtUserDialogs::Exec(QDialog& Dialog) { return Dialog.exec(); }

bool TQtUserDialogs::OpenDocument(const QString& AbsolutePath)
{
    // A URL handed to the desktop, never a command line: the name cannot become a command.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(AbsolutePath));
}

}  // namespace kiv
