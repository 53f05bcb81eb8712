#include "FolderChoice.h"

#include "FirmwareChoiceForm.h"
#include "KivApplicationUnit.h"
#include "KivUpdaterUnit.h"
#include "MainFormUnit.h"
#include "ReadinessUnit.h"
#include "UiCommonUnit.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace kiv {

namespace {

constexpr int RetryMs = 300;

// The settings' name of a type without the number it carries ("Кив-9С (62)" → "Кив-9С"): the
// line gives the number itself.
std::string BareTypeName(std::string Name, std::int32_t Type)
{
    const std::string number = " (" + std::to_string(Type) + ")";
    if (Name.size() > number.size() && Name.ends_with(number))
        Name.resize(Name.size() - number.size());
    return Name;
}

}  // namespace

TWindowFolder::TWindowFolder(TMainForm& Form) : Form_(Form) {}

TWindowFolder::~TWindowFolder() = default;

void TWindowFolder::Start()
{
    Indexer_ = std::make_unique<TFolderIndexer>(
        [this](std::shared_ptr<const TFolderSnapshot> Snapshot) {
            RunGuarded(&Form_, [&] { Indexed(std::move(Snapshot)); });
        });
    Indexer_->SetFolder(Form_.Settings().FirmwareFolder());
    ShowFolderControls();
}

void TWindowFolder::ShowFolderControls()
{
    const QString folder = Q(Form_.Settings().FirmwareFolder());
    Form_.firmwareFolderButton->setToolTip(
        folder.isEmpty() ? QStringLiteral("Выбрать папку, где лежат файлы прошивок")
                         : QStringLiteral("Папка прошивок: ") + QDir::toNativeSeparators(folder));
    Form_.firmwareFolderButton->setStatusTip(Form_.firmwareFolderButton->toolTip());
    Form_.firmwareListButton->setEnabled(Index_ && DeviceKnown());
}

bool TWindowFolder::DeviceKnown() const
{
    const TKivUpdater& updater = Form_.Updater();
    return updater.GetConnected() && updater.GetDeviceHeaderSource() != TBootHeaderSource::None;
}

void TWindowFolder::bFirmwareFolderClick()
{
    if (!Indexer_)
        Start();  // the window's start stopped before it
    const std::string current = Form_.Settings().FirmwareFolder();
    const QString chosen = Form_.Dialogs().ChooseFolder(
        &Form_, QStringLiteral("Папка прошивок"), current.empty() ? QDir::homePath() : Q(current));
    if (chosen.isEmpty())
        return;
    const std::string folder = S(QDir::toNativeSeparators(chosen));
    Form_.Settings().SetFirmwareFolder(folder);
    Form_.Settings().Save();
    // The old folder's index says nothing of the new one: nothing is offered until it is read.
    Index_.reset();
    Indexer_->SetFolder(folder);
    ShowFolderControls();
}

void TWindowFolder::bFirmwareListClick()
{
    if (!Index_ || !DeviceKnown())
        return;
    TKivUpdater& updater = Form_.Updater();
    const TFolderChoice choice =
        Index_->ChooseFor({updater.GetDeviceHeader(), updater.GetBootAddress()}, Form_.FieldCaptions());
    TFirmwareChoiceForm form(&Form_, Index_->Files(), choice, Form_.filePathEdit->text());
    if (Form_.Dialogs().Exec(form) != QDialog::Accepted || !form.ChosenPath())
        return;
    // Chosen by the technician: his, as a file opened by hand.
    FolderFile_.reset();
    Note_.clear();
    Form_.LoadFirmwareFile(QDir::toNativeSeparators(*form.ChosenPath()));
}

void TWindowFolder::Indexed(std::shared_ptr<const TFolderSnapshot> Snapshot)
{
    Index_ = std::move(Snapshot);
    ShowFolderControls();
    ChooseForDevice();
}

void TWindowFolder::DeviceLinked()
{
    ShowFolderControls();
    ChooseForDevice();
}

void TWindowFolder::DeviceLost()
{
    Note_.clear();
    ShowFolderControls();
}

void TWindowFolder::FileOpenedByHand()
{
    FolderFile_.reset();
    Note_.clear();
}

void TWindowFolder::ChooseForDevice()
{
    if (!Index_ || !DeviceKnown())
        return;
    if (Form_.ProgressForm() || QApplication::activeModalWidget()) {
        // Never under an open dialog: an operation may be reading the file, a question may be
        // about it. Looked at again once the dialog has gone.
        if (!RetryPending_) {
            RetryPending_ = true;
            QTimer::singleShot(RetryMs, &Form_, [this] {
                RetryPending_ = false;
                RunGuarded(&Form_, [this] { ChooseForDevice(); });
            });
        }
        return;
    }
    TKivUpdater& updater = Form_.Updater();
    std::string message;
    updater.GetDeviceMessage(message);
    // The device's own trouble (its block unread) is no file's fault: no file would do.
    if (!message.empty())
        return;
    const std::vector<std::string> captions = Form_.FieldCaptions();
    const QString open = Form_.filePathEdit->text();
    const bool ours = FolderFile_ && *FolderFile_ == open;
    if (!ours)
        FolderFile_.reset();
    if (!ours && BuildReadiness(updater, captions, message).Ready)
        return;  // a ready file of his own stays

    const TFolderChoice choice =
        Index_->ChooseFor({updater.GetDeviceHeader(), updater.GetBootAddress()}, captions);
    const std::int32_t type = updater.GetAppDeviceID();
    const std::string name = BareTypeName(Form_.Settings().DeviceNames().Value(std::to_string(type)), type);
    const std::string text = FolderChoiceText(Index_->Files(), choice, name, type);
    if (const std::optional<std::size_t> best = choice.Best()) {
        const QString path = QDir::toNativeSeparators(Q(Index_->Files()[*best].Path));
        if (!ours || path != open) {
            Form_.LoadFirmwareFile(path);
            if (Form_.filePathEdit->text() != path || !Form_.Updater().GetFileLoaded())
                return;  // it did not load after all, and the box said why
        }
        FolderFile_ = path;
    }
    // With none ready any more, a file the folder gave stays open as it was loaded, and the
    // line says the folder has nothing for the device now.
    Note_ = Q(text);
    Form_.RefreshReadiness();
}

}  // namespace kiv
