#include "FileIOUnit.h"

#include "FileIOFailures.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv {
namespace {

using fileio::ThrowRead;
using fileio::ThrowSave;

// Reading the umask through umask() would briefly change it for every thread.
mode_t ProcessUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
    return 022;
}

class TFd {
public:
    explicit TFd(int fd) : Fd_(fd) {}
    ~TFd()
    {
        if (Fd_ >= 0)
            ::close(Fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return Fd_; }
    // Closes now so the caller sees the error; no retry on EINTR, the descriptor is gone.
    int Close()
    {
        const int fd = Fd_;
        Fd_ = -1;
        return ::close(fd);
    }

private:
    int Fd_;
};

// 0, or the errno of the failing write.
int WriteAll(int fd, std::string_view data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// --- Temporary files that a terminating signal must not leave behind ---
//
// The handler cannot take a lock or allocate, so each save in progress owns a slot with the
// temporary file's name in a fixed buffer; the handler unlinks every active slot's file.
struct TPendingSave {
    std::atomic<bool> Taken{false};
    std::atomic<bool> Active{false};
    char Path[PATH_MAX] = {};
};
std::array<TPendingSave, 16> PendingSaves;

constexpr std::array<int, 4> SaveSignals = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
std::array<struct sigaction, SaveSignals.size()> PreviousActions;
std::mutex HandlersLock;
int HandlerUsers = 0;  // saves in progress; the handlers are installed while it is not 0

void OnSaveSignal(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    std::size_t index = 0;
    while (index < SaveSignals.size() && SaveSignals[index] != signal)
        ++index;
    if (index == SaveSignals.size())
        return;
    const struct sigaction& previous = PreviousActions[index];
    // A program that handles or ignores the signal goes on, and so does the save.
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_IGN && previous.sa_handler != SIG_DFL) {
        previous.sa_handler(signal);
    } else if (previous.sa_handler == SIG_DFL) {
        for (TPendingSave& save : PendingSaves)
            if (save.Active.load())
                ::unlink(save.Path);
        // The signal is blocked while this runs: it ends the process once the handler returns.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
    errno = savedErrno;
}

void InstallSaveHandlers()
{
    const std::lock_guard lock(HandlersLock);
    if (HandlerUsers++ > 0)
        return;
    struct sigaction action {};
    action.sa_sigaction = OnSaveSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&action.sa_mask);
    for (std::size_t i = 0; i < SaveSignals.size(); ++i) {
        ::sigaction(SaveSignals[i], nullptr, &PreviousActions[i]);
        ::sigaction(SaveSignals[i], &action, nullptr);
    }
}

void RemoveSaveHandlers()
{
    const std::lock_guard lock(HandlersLock);
    if (--HandlerUsers > 0)
        return;
    for (std::size_t i = 0; i < SaveSignals.size(); ++i)
        ::sigaction(SaveSignals[i], &PreviousActions[i], nullptr);
}

// A temporary file beside the target, known to the signal handler from before it exists until
// it is renamed or removed.
class TTemporaryFile {
public:
    explicit TTemporaryFile(const std::string& templateName)
    {
        InstallSaveHandlers();
        for (TPendingSave& save : PendingSaves) {
            bool expected = false;
            if (save.Taken.compare_exchange_strong(expected, true)) {
                Slot_ = &save;
                break;
            }
        }
        if (Slot_ && templateName.size() < sizeof Slot_->Path) {
            std::memcpy(Slot_->Path, templateName.c_str(), templateName.size() + 1);
            Slot_->Active.store(true);
            Fd_ = ::mkostemp(Slot_->Path, O_CLOEXEC);
            Error_ = Fd_ < 0 ? errno : 0;
            Name_ = Slot_->Path;
        } else {
            // More saves at once than slots: this one goes unguarded rather than not at all.
            Name_ = templateName;
            Fd_ = ::mkostemp(Name_.data(), O_CLOEXEC);
            Error_ = Fd_ < 0 ? errno : 0;
        }
    }
    ~TTemporaryFile()
    {
        if (Fd_ >= 0)
            ::close(Fd_);
        if (!Renamed_ && Error_ == 0)
            ::unlink(Name_.c_str());
        if (Slot_) {
            Slot_->Active.store(false);
            Slot_->Taken.store(false);
        }
        RemoveSaveHandlers();
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    int Fd() const { return Fd_; }
    int CreateError() const { return Error_; }
    // Closes now so the caller sees the error; no retry on EINTR, the descriptor is gone.
    int Close()
    {
        const int fd = Fd_;
        Fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }
    int RenameTo(const std::string& target)
    {
        if (::rename(Name_.c_str(), target.c_str()) != 0)
            return errno;
        Renamed_ = true;
        if (Slot_)
            Slot_->Active.store(false);
        return 0;
    }

private:
    TPendingSave* Slot_ = nullptr;
    std::string Name_;
    int Fd_ = -1;
    int Error_ = 0;
    bool Renamed_ = false;
};

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The path a chain of symbolic links ends at (the last may name no file yet); 0 or an errno.
int FollowLinks(std::string& path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode))
            return 0;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            return errno;
        target.resize(static_cast<std::size_t>(length));
        path = !target.empty() && target[0] == '/' ? target : FolderOf(path) + "/" + target;
    }
    return ELOOP;
}

void ReplaceRegularFile(const std::string& fileName, const std::string& path,
                        std::string_view data, const struct stat* old)
{
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty())
        ThrowSave(fileName, FileErrorReason(EISDIR));
    const std::string folder = FolderOf(path);
    TTemporaryFile temporary(folder + "/." + name + ".XXXXXX");
    if (temporary.Fd() < 0)
        ThrowSave(fileName, FileErrorReason(temporary.CreateError()));

    mode_t mode = 0666 & ~ProcessUmask();
    if (old) {
        // Owner first: a change of owner clears the set-id bits. Those are kept only with the
        // owner, never handed to whoever saves.
        bool ownerKept = ::fchown(temporary.Fd(), old->st_uid, old->st_gid) == 0;
        if (!ownerKept)
            ::fchown(temporary.Fd(), static_cast<uid_t>(-1), old->st_gid);
        mode = old->st_mode & (ownerKept ? 07777 : 0777);
    }
    if (::fchmod(temporary.Fd(), mode) != 0)
        ThrowSave(fileName, FileErrorReason(errno));
    if (const int error = WriteAll(temporary.Fd(), data))
        ThrowSave(fileName, FileErrorReason(error));
    if (::fsync(temporary.Fd()) != 0)
        ThrowSave(fileName, FileErrorReason(errno));
    if (const int error = temporary.Close())
        ThrowSave(fileName, FileErrorReason(error));
    if (const int error = temporary.RenameTo(path))
        ThrowSave(fileName, FileErrorReason(error));

    // Make the rename itself durable; the new file is already complete, so a failure here is
    // not worth reporting.
    TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0)
        ::fsync(dir.Get());
}

}  // namespace

std::string FileErrorReason(int error)
{
    switch (error) {
    case EDQUOT: return "превышена квота на диске";
    case ELOOP: return "слишком много символических ссылок";
    default: break;
    }
    const char* common = fileio::CommonReason(error);
    return common ? common : std::strerror(error);
}

std::string ReadWholeFile(const std::string& fileName, std::size_t maxBytes)
{
    // Look before opening: a FIFO or a device is never opened at all.
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0)
        ThrowRead(fileName, FileErrorReason(errno));
    if (S_ISDIR(st.st_mode))
        ThrowRead(fileName, FileErrorReason(EISDIR));
    if (!S_ISREG(st.st_mode))
        ThrowRead(fileName, "не является обычным файлом");

    // Without blocking, in case the name was swapped for a FIFO since the look.
    TFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.Get() < 0)
        ThrowRead(fileName, FileErrorReason(errno));
    if (::fstat(fd.Get(), &st) != 0)
        ThrowRead(fileName, FileErrorReason(errno));
    if (!S_ISREG(st.st_mode))
        ThrowRead(fileName, "не является обычным файлом");
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        ThrowRead(fileName, FileErrorReason(errno));

    auto tooLarge = [&](std::size_t size) { fileio::ThrowTooLarge(fileName, size, maxBytes); };
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes)
        tooLarge(static_cast<std::size_t>(st.st_size));

    // A file that grows while it is read stops at the bound too.
    std::string data(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == data.size()) {
            if (data.size() > maxBytes)
                tooLarge(data.size());
            data.resize(std::min(maxBytes + 1, data.size() * 2 + 4096));
        }
        const ssize_t n = ::read(fd.Get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowRead(fileName, FileErrorReason(errno));
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done > maxBytes)
        tooLarge(done);
    data.resize(done);
    return data;
}

namespace {

// What SaveFile does with what stands at fileName: true to write into it directly (a device or a
// FIFO), false to replace it (or create it); refuses the rest. `target` is filled when it exists.
bool WritesInto(const std::string& fileName, struct stat& target, bool& exists)
{
    if (fileName.empty())
        ThrowSave(fileName, FileErrorReason(ENOENT));
    exists = ::stat(fileName.c_str(), &target) == 0;
    if (!exists && errno != ENOENT)
        ThrowSave(fileName, FileErrorReason(errno));
    if (!exists)
        return false;
    // Replacing a device node or a FIFO would destroy it; the data goes into it instead.
    if (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode))
        return true;
    if (S_ISDIR(target.st_mode))
        ThrowSave(fileName, FileErrorReason(EISDIR));
    if (!S_ISREG(target.st_mode))
        ThrowSave(fileName, "не является обычным файлом, символьным устройством или каналом");
    return false;
}

}  // namespace

void SaveFile(const std::string& fileName, std::string_view data, const std::string& sourceFile)
{
    struct stat target {};
    bool exists = false;
    const bool into = WritesInto(fileName, target, exists);

    if (exists && !sourceFile.empty()) {
        struct stat source {};
        if (::stat(sourceFile.c_str(), &source) == 0 && source.st_dev == target.st_dev &&
            source.st_ino == target.st_ino)
            ThrowSave(fileName, "это тот же файл, из которого взяты данные (" + sourceFile + ")");
    }

    if (into) {
        TFd fd(::open(fileName.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
        if (fd.Get() < 0)
            ThrowSave(fileName, FileErrorReason(errno));
        if (const int error = WriteAll(fd.Get(), data))
            ThrowSave(fileName, FileErrorReason(error));
        if (fd.Close() != 0)
            ThrowSave(fileName, FileErrorReason(errno));
        return;
    }

    // The link's target is replaced, not the link.
    std::string path = fileName;
    if (const int error = FollowLinks(path))
        ThrowSave(fileName, FileErrorReason(error));
    ReplaceRegularFile(fileName, path, data, exists ? &target : nullptr);
}

}  // namespace kiv
