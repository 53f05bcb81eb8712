#pragma once
// TFolderIndexer: the firmware folder's index kept up to date off the window's thread. A
// worker thread of its own lists and loads the folder (TFirmwareFolder), then follows it: a
// change the system reports for the folder or a subfolder brings a rescan shortly after, and
// a rescan runs every few seconds anyway (a file replaced in place, a network folder, a
// folder that appears later). Every scan that changed something hands a snapshot of the index
// to the window's thread, where Indexed is called with it. The window's thread only ever
// copies a pointer: it never lists, stats or loads a file.
// Errors: none raised; a folder that cannot be listed is a snapshot with FolderError set.
// Threads: construct, SetFolder and destroy on the window's thread; Indexed runs there too.

#include "FirmwareFolderUnit.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QThread;

namespace kiv {

// The index as one scan left it: a copy, which the window's thread reads at will.
using TFolderSnapshot = TFirmwareFolder;

class TFolderScanner;

class TFolderIndexer : public QObject {
    Q_OBJECT
public:
    using TIndexed = std::function<void(std::shared_ptr<const TFolderSnapshot>)>;
    // RescanMs: the period of the rescan that runs whether or not the system reported a change.
    explicit TFolderIndexer(TIndexed Indexed, int RescanMs = 2000);
    // Waits for a scan in progress to end.
    ~TFolderIndexer() override;

    // Indexes Folder (UTF-8) from nothing and follows it from then on; empty: follows
    // nothing. Snapshots of a folder set before are not handed over once this is called.
    void SetFolder(const std::string& Folder);
    const std::string& Folder() const { return Folder_; }

private:
    TIndexed Indexed_;
    std::string Folder_;
    QThread* Thread_ = nullptr;
    TFolderScanner* Scanner_ = nullptr;  // lives in Thread_, deleted there when it ends
};

}  // namespace kiv
