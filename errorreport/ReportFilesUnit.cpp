#include "ReportFilesUnit.h"

#include "ErrorReportErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <system_error>

namespace kiv {
namespace {

[[noreturn]] void RaiseFileError(const std::string& what, const std::string& fileName, int error) {
    throw EErrorCatcherException(what + " \"" + fileName + "\": " +
                                 std::generic_category().message(error));
}

// Closes the descriptor and removes the temporary file unless the write went through.
class TTemporaryFile {
public:
    TTemporaryFile(int fd, std::string name) : Fd_(fd), Name_(std::move(name)) {}
    ~TTemporaryFile() {
        if (Fd_ >= 0) close(Fd_);
        if (!Kept_) unlink(Name_.c_str());
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    int Fd() const { return Fd_; }
    const std::string& Name() const { return Name_; }
    // Returns close's errno, 0 on success. Don't retry close on EINTR: the descriptor is gone.
    int Close() {
        const int result = close(Fd_);
        Fd_ = -1;
        return result == 0 ? 0 : errno;
    }
    void Keep() { Kept_ = true; }

private:
    int Fd_;
    std::string Name_;
    bool Kept_ = false;
};

TTemporaryFile CreateTemporaryBeside(const std::string& fileName) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0;; ++attempt) {
        const std::string name = fileName + ".tmp-" + std::to_string(getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1));
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return TTemporaryFile(fd, name);
        const int error = errno;
        if (error != EEXIST || attempt >= 100) RaiseFileError("Cannot create the file", name, error);
    }
}

}  // namespace

std::string ProgramFilePath() {
    std::string path(PATH_MAX, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) RaiseFileError("Cannot find the program file", "/proc/self/exe", errno);
    path.resize(static_cast<std::size_t>(length));
    return path;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FolderExists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void CreateFolderQuietly(const std::string& path) { (void)mkdir(path.c_str(), 0777); }

void ReplaceFile(const std::string& fileName, std::string_view data) {
    TTemporaryFile file = CreateTemporaryBeside(fileName);
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t count = write(file.Fd(), data.data() + written, data.size() - written);
        if (count < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            RaiseFileError("Cannot write the file", file.Name(), error);
        }
        written += static_cast<std::size_t>(count);
    }
    if (fsync(file.Fd()) != 0) RaiseFileError("Cannot write the file", file.Name(), errno);
    if (const int error = file.Close(); error != 0)
        RaiseFileError("Cannot write the file", file.Name(), error);
    if (rename(file.Name().c_str(), fileName.c_str()) != 0)
        RaiseFileError("Cannot replace the file", fileName, errno);
    file.Keep();
}

std::string ReadFileContent(const std::string& fileName) {
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) RaiseFileError("Cannot open the file", fileName, errno);
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            close(fd);
            RaiseFileError("Cannot read the file", fileName, error);
        }
        if (count == 0) break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    close(fd);
    return content;
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

}  // namespace kiv
