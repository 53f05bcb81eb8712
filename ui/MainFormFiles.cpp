// The main window's commands that deal in files: opening a firmware file (by hand or from the
// firmware folder), reading the device into an image file, and opening the manual.

#include "MainFormUnit.h"

#include "FileIOUnit.h"
#include "ImageFileProposal.h"
#include "LinkPresenter.h"
#include "NumberTextUnit.h"
#include "OutputCheckUnit.h"
#include "ProgressFormUnit.h"
#include "UiCommonUnit.h"
#include "XmlFileUnit.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QStringList>

namespace kiv {

namespace {

const QString FirmwareFilter = QStringLiteral("Файлы прошивок прибора (*.kfu)");
const QString HelpDocument = QStringLiteral("instr_KIV_Updater.pdf");

}  // namespace

void TMainForm::bOpenFileClick()
{
    // In the system's separators: the field and every message name the file as the user knows it.
    const QString path = QDir::toNativeSeparators(Dialogs().OpenFile(this, FirmwareFilter));
    if (path.isEmpty()) {
        RefreshReadiness();
        return;
    }
    Folder_.FileOpenedByHand();
    LoadFirmwareFile(path);
}

void TMainForm::LoadFirmwareFile(const QString& Path)
{
    // The version row goes with the others: after a failed load it would show the previous
    // file's version.
    for (QWidget* widget : std::initializer_list<QWidget*>{fileTypeCaption, fileTypeValue, fileInfoLink,
                                                          fileVersionCaption, fileVersionValue})
        widget->hide();
    filePathEdit->setText(Path);
    try {
        Updater_->LoadFromFile(S(filePathEdit->text()));
        const TBootHeader& header = Updater_->GetFileHeader();
        fileTypeValue->setText(DeviceTypeName(*Settings_, header.AppDeviceID));
        FitLabel(fileTypeValue, NameLabelWidth);
        fileVersionCaption->show();
        fileVersionValue->show();
        fileVersionValue->setText(QString::number(header.AppVersion));
        fileTypeCaption->show();
        fileTypeValue->show();
        fileInfoLink->show();
    } catch (const EInvalidXMLException& e) {
        ShowInvalidFile(e);
    } catch (const EXmlParseError& e) {
        ShowInvalidFile(e);  // not XML at all
    } catch (const EConvertError& e) {
        ShowInvalidFile(e);  // a number or a payload that is not one
    } catch (...) {
        RefreshReadiness();
        throw;
    }
    RefreshReadiness();
}

void TMainForm::ShowInvalidFile(const Exception& Error)
{
    Dialogs().Error(this, QStringLiteral("Неверный формат файла"),
                    QStringLiteral("Неверный формат файла. ") + Q(Error.Message()));
}

void TMainForm::bDoImageClick()
{
    const QString path =
        QDir::toNativeSeparators(Dialogs().SaveFile(this, FirmwareFilter, QStringLiteral("kfu"), ProposedImagePath()));
    if (path.isEmpty())
        return;
    LastImageFolder_ = QFileInfo(path).absolutePath();
    // Before the read, which takes a minute and more: a file that cannot be saved there
    // would throw that time away.
    try {
        CheckOutputWritable(S(path));
    } catch (const EFileIOError& e) {
        Dialogs().Error(this, QStringLiteral("Ошибка записи файла"), Q(e.Message()));
        return;
    }
    RunProgress(TProgressForm::opReadImage, QStringLiteral("Идет считывание. Пожалуйста подождите..."),
                Updater_->GetBootAddress() / 64, S(path));
}

QString TMainForm::ProposedImagePath() const
{
    // Never the working folder: started from a shortcut it may be the program's, where a
    // user cannot write and an uninstaller leaves files behind.
    QString folder = LastImageFolder_;
    if (folder.isEmpty())
        folder = Env_.DocumentsFolder.empty() ? QDir::homePath() : Q(Env_.DocumentsFolder);
    const TBootHeader& header = Updater_->GetDeviceHeader();
    std::optional<std::uint32_t> mac;
    if (Updater_->GetDeviceHeaderSource() == TBootHeaderSource::FullBlock)
        mac = static_cast<std::uint32_t>(header.MAC);
    const QString name =
        ProposedImageName(DeviceTypeName(*Settings_, header.AppDeviceID), mac, QDate::currentDate());
    return QDir::toNativeSeparators(QDir(folder).absoluteFilePath(name));
}

void TMainForm::bHelpClick()
{
    // The working folder first, as it always was; then the folder the program was shipped in,
    // whatever folder it was started from.
    const QString programFolder = QFileInfo(Q(Env_.ProgramFile)).absolutePath();
    QStringList places{QDir::current().absoluteFilePath(HelpDocument)};
    const QString shipped = QDir(programFolder).absoluteFilePath(HelpDocument);
    if (QFileInfo(shipped) != QFileInfo(places.constFirst()))
        places << shipped;
    QString path;
    for (const QString& place : places)
        if (QFileInfo(place).isFile()) {
            path = place;
            break;
        }
    if (path.isEmpty()) {
        QStringList shown;
        for (const QString& place : places)
            shown << QDir::toNativeSeparators(place);
        Dialogs().Error(this, QStringLiteral("Инструкция"),
                        QStringLiteral("Не найден файл инструкции:\n%1\n\nСкопируйте файл %2 в папку программы %3.")
                            .arg(shown.join(QLatin1Char('\n')), HelpDocument,
                                 QDir::toNativeSeparators(programFolder)));
        return;
    }
    if (!Dialogs().OpenDocument(path))
        Dialogs().Error(this, QStringLiteral("Инструкция"),
                        QStringLiteral("Нет программы для просмотра файлов PDF, чтобы открыть "
                                       "инструкцию:\n%1\n\nУстановите программу для просмотра PDF "
                                       "или откройте этот файл вручную.")
                            .arg(QDir::toNativeSeparators(path)));
}

}  // namespace kiv
