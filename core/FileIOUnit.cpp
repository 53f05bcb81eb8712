/*
 * Reads whole files and replaces files atomically through POSIX calls. A write goes to a temporary
 * file beside the target, which is flushed, closed and only then renamed over it, so the old
 * content stays in place until the new is complete. TFd owns each descriptor and closes it on
 * every exit, including the exceptions that carry the system's error text.
 */
#include "FileIOUnit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv {
namespace {

std::string SystemReason(int error) { return std::strerror(error); }

[[noreturn]] void ThrowRead(const std::string& fileName, int error)
{
    throw EFileIOError("Не удалось прочитать файл " + fileName + ": " + SystemReason(error));
}

[[noreturn]] void ThrowSave(const std::string& fileName, int error)
{
    throw EFileIOError("Не удалось сохранить файл " + fileName + ": " + SystemReason(error));
}

// Reading the umask through umask() would briefly change it for every thread.
mode_t ProcessUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The number after the six-character prefix is octal, and strtoul skips the blank before
        // it: "Umask: 0022" yields 022.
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
        // Forgets the descriptor before closing it, so the destructor cannot close the same number
        // again after another thread has reused it.
        const int fd = Fd_;
        Fd_ = -1;
        return ::close(fd);
    }

private:
    int Fd_;
};

}  // namespace

std::string ReadWholeFile(const std::string& fileName)
{
    TFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        ThrowRead(fileName, errno);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        ThrowRead(fileName, errno);
    // Opening a folder read-only succeeds on Linux, so it has to be refused here.
    if (S_ISDIR(st.st_mode))
        ThrowRead(fileName, EISDIR);
    std::string data;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd.Get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowRead(fileName, errno);
        }
        if (n == 0)
            break;
        data.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return data;
}

void WriteFileAtomically(const std::string& fileName, std::string_view data)
{
    namespace fs = std::filesystem;
    const fs::path target(fileName);
    if (target.filename().empty())
        ThrowSave(fileName, EISDIR);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // Shares the target's folder because rename cannot cross file systems. mkostemp replaces the
    // X's in place, so tempName then holds the real name.
    std::string tempName = (folder / ("." + target.filename().string() + ".XXXXXX")).string();

    TFd fd(::mkostemp(tempName.data(), O_CLOEXEC));
    if (fd.Get() < 0)
        ThrowSave(fileName, errno);

    // Anything that fails from here on removes the temporary file.
    auto fail = [&](int error) {
        ::unlink(tempName.c_str());
        // The error was copied from errno before unlink ran, so unlink cannot change the reported
        // reason.
        ThrowSave(fileName, error);
    };

    struct stat old {};
    const mode_t mode = ::stat(fileName.c_str(), &old) == 0 && S_ISREG(old.st_mode)
                            ? (old.st_mode & 07777)
                            : (0666 & ~ProcessUmask());
    // mkostemp creates the file with mode 0600, so the mode is set explicitly: that of the regular
    // file being replaced, or for a new one 0666 less the umask, such as 0644 for 022.
    if (::fchmod(fd.Get(), mode) != 0)
        fail(errno);

    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd.Get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        // write may accept only part of the data; the loop resumes after the bytes already taken.
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, or a crash could leave the target's name on incomplete data.
    if (::fsync(fd.Get()) != 0)
        fail(errno);
    if (fd.Close() != 0)
        fail(errno);
    if (::rename(tempName.c_str(), fileName.c_str()) != 0)
        fail(errno);

    // Make the rename itself durable; the new file is already complete, so a failure here
    // is not worth reporting.
    TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0)
        ::fsync(dir.Get());
}

}  // namespace kiv
