#pragma once
// TWindowFolder: the main window's firmware folder. "Папка прошивок…" chooses the folder (kept
// as the FirmwareFolder setting), which TFolderIndexer indexes and follows off the window's
// thread. When a device links up, or the index changes while it is linked, and the file in
// the window is not ready for it, the window opens the ready file with the highest AppVersion
// and the state memo says which ("Выбран файл из папки прошивок: …"), or that none is ready.
// A ready file the technician opened himself, by hand or from "Прошивки…", is kept; a file
// the folder gave is followed: a newer ready one added later takes its place. "Прошивки…"
// lists the folder's files for the linked device (TFirmwareChoiceForm).
// Errors: the commands let exceptions pass to the window's handler, as its other commands do;
// a file of the folder that fails to load when opened is shown as a hand-opened one is.
// Threads: GUI thread only.

#include "FolderIndexer.h"

#include <QString>

#include <memory>
#include <optional>

namespace kiv {

class TMainForm;

class TWindowFolder {
public:
    explicit TWindowFolder(TMainForm& Form);
    ~TWindowFolder();

    // Starts indexing the folder of the settings, when one is set.
    void Start();
    // "Папка прошивок…" (bFirmwareFolder) and "Прошивки…" (bFirmwareList).
    void bFirmwareFolderClick();
    void bFirmwareListClick();
    // After the window has shown a link-up, and after a link is lost.
    void DeviceLinked();
    void DeviceLost();
    // A file the technician opened himself: it is his, and the folder's line goes.
    void FileOpenedByHand();

    // The state memo's line about the folder's choice; empty when there is none to show.
    const QString& Note() const { return Note_; }
    // The latest index of the current folder; null until its first scan has come.
    const TFolderSnapshot* Index() const { return Index_.get(); }

private:
    void Indexed(std::shared_ptr<const TFolderSnapshot> Snapshot);
    // Opens the folder's best file when the window's file is not ready for the linked device
    // or was the folder's choice; sets the note.
    void ChooseForDevice();
    bool DeviceKnown() const;
    void ShowFolderControls();

    TMainForm& Form_;
    std::shared_ptr<const TFolderSnapshot> Index_;
    std::unique_ptr<TFolderIndexer> Indexer_;
    QString Note_;
    // The path of the file the folder gave the window, while it is the one open.
    std::optional<QString> FolderFile_;
    // A choice put off while a dialog was open is due.
    bool RetryPending_ = false;
};

}  // namespace kiv
