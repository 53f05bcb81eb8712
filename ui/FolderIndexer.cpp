#include "FolderIndexer.h"

#include <QFileSystemWatcher>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <filesystem>

namespace kiv {

namespace {

// A copy of a folder is written file by file: one rescan once the burst of changes settles.
constexpr int SettleMs = 300;

// The folder and the subfolders the index descends into, as the system names them.
QStringList FoldersToWatch(const std::string& Folder)
{
    namespace fs = std::filesystem;
    const std::u8string utf8(Folder.begin(), Folder.end());
    const fs::path root(utf8);
    QStringList folders;
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return folders;
    const auto name = [](const fs::path& Path) {
        const std::u8string text = Path.u8string();
        return QString::fromUtf8(reinterpret_cast<const char*>(text.data()), static_cast<qsizetype>(text.size()));
    };
    folders << name(root);
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (it.depth() >= FirmwareFolderDepth - 1)
            it.disable_recursion_pending();
        std::error_code entryError;
        if (it->is_directory(entryError))
            folders << name(it->path());
    }
    return folders;
}

}  // namespace

// The worker's side: owns the index, the watcher and the timers, all in the worker thread.
class TFolderScanner : public QObject {
public:
    using TDeliver = std::function<void(std::shared_ptr<const TFolderSnapshot>)>;

    TFolderScanner(TDeliver Deliver, int RescanMs) : Deliver_(std::move(Deliver)), RescanMs_(RescanMs) {}

    // In the worker thread, once it runs.
    void Start()
    {
        Watcher_ = new QFileSystemWatcher(this);
        Settle_ = new QTimer(this);
        Settle_->setSingleShot(true);
        Settle_->setInterval(SettleMs);
        Periodic_ = new QTimer(this);
        Periodic_->setInterval(RescanMs_);
        connect(Watcher_, &QFileSystemWatcher::directoryChanged, Settle_, qOverload<>(&QTimer::start));
        connect(Watcher_, &QFileSystemWatcher::fileChanged, Settle_, qOverload<>(&QTimer::start));
        connect(Settle_, &QTimer::timeout, this, [this] { Scan(false); });
        connect(Periodic_, &QTimer::timeout, this, [this] { Scan(false); });
    }

    void SetFolder(const std::string& Folder)
    {
        Settle_->stop();
        Periodic_->stop();
        if (const QStringList watched = Watcher_->directories(); !watched.isEmpty())
            Watcher_->removePaths(watched);
        Index_.reset();
        if (Folder.empty())
            return;
        Index_ = std::make_unique<TFirmwareFolder>(Folder);
        Scan(true);
        Periodic_->start();
    }

private:
    void Scan(bool First)
    {
        if (!Index_)
            return;
        const bool changed = Index_->Rescan();
        // Subfolders come and go with the files: watch those there are now.
        const QStringList folders = FoldersToWatch(Index_->Folder());
        const QStringList watched = Watcher_->directories();
        for (const QString& folder : watched)
            if (!folders.contains(folder))
                Watcher_->removePath(folder);
        for (const QString& folder : folders)
            if (!watched.contains(folder))
                Watcher_->addPath(folder);
        if (!changed && !First)
            return;
        Deliver_(std::make_shared<const TFolderSnapshot>(*Index_));
    }

    TDeliver Deliver_;
    int RescanMs_;
    std::unique_ptr<TFirmwareFolder> Index_;
    QFileSystemWatcher* Watcher_ = nullptr;
    QTimer* Settle_ = nullptr;
    QTimer* Periodic_ = nullptr;
};

TFolderIndexer::TFolderIndexer(TIndexed Indexed, int RescanMs) : Indexed_(std::move(Indexed))
{
    Thread_ = new QThread(this);
    Thread_->setObjectName(QStringLiteral("FirmwareFolder"));
    // The snapshot crosses to this thread by a queued call on this object: once it is gone, a
    // call still on its way is dropped with it.
    QPointer<TFolderIndexer> self(this);
    Scanner_ = new TFolderScanner(
        [self](std::shared_ptr<const TFolderSnapshot> Snapshot) {
            if (!self)
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, Snapshot = std::move(Snapshot)] {
                    // A scan of a folder set before the current one is stale.
                    if (self && Snapshot->Folder() == self->Folder_ && self->Indexed_)
                        self->Indexed_(Snapshot);
                },
                Qt::QueuedConnection);
        },
        RescanMs);
    Scanner_->moveToThread(Thread_);
    connect(Thread_, &QThread::finished, Scanner_, &QObject::deleteLater);
    Thread_->start();
    QMetaObject::invokeMethod(Scanner_, [scanner = Scanner_] { scanner->Start(); }, Qt::QueuedConnection);
}

TFolderIndexer::~TFolderIndexer()
{
    Indexed_ = nullptr;
    Thread_->quit();
    Thread_->wait();
}

void TFolderIndexer::SetFolder(const std::string& Folder)
{
    Folder_ = Folder;
    QMetaObject::invokeMethod(Scanner_, [scanner = Scanner_, Folder] { scanner->SetFolder(Folder); },
                              Qt::QueuedConnection);
}

}  // namespace kiv
