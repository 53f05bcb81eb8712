/*
 * Reads a whole file and replaces a file's content in one step, using POSIX calls. Replacement
 * writes a temporary file beside the target, gives it the right permissions, flushes it to disk,
 * closes it and renames it over the target; that order is what keeps the old content in place
 * until the new is complete. A failure before the rename takes effect removes the temporary file.
 * System errors become ESettingsDocumentError with the path and the system's reason.
 */
#include "XmlDocumentIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kiv::xmlio {
namespace {

std::string SystemReason(int error)
{
    return std::strerror(error);
}

// write may accept fewer bytes than asked. With 10000 bytes and a first call taking 4096, the next
// asks for the remaining 5904. An empty text makes no call.
void WriteAll(int Fd, const std::string& Bytes, const std::string& Path)
{
    std::size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::write(Fd, Bytes.data() + done, Bytes.size() - done);
        if (n < 0) {
            // errno is copied at once, since building the message may change it.
            const int error = errno;
            if (error == EINTR) continue;
            throw ESettingsDocumentError("Невозможно записать файл " + Path + ": " + SystemReason(error));
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string ReadFileBytes(const std::string& FileName)
{
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw ESettingsDocumentError("Невозможно открыть файл настроек " + FileName + ": " +
                                     SystemReason(error));
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero means end of file; a short read does not, so the loop goes on after one.
        if (n == 0) break;
        if (n < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            ::close(fd);
            throw ESettingsDocumentError("Невозможно прочитать файл настроек " + FileName + ": " +
                                         SystemReason(error));
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

void ReplaceFileContent(const std::string& FileName, const std::string& Bytes)
{
    // Replace the link's target rather than the link itself.
    std::string path = FileName;
    std::error_code ec;
    if (std::filesystem::is_symlink(FileName, ec)) {
        const auto target = std::filesystem::canonical(FileName, ec);
        // When the link cannot be resolved, for example because its target is missing, path stays
        // the name as given.
        if (!ec) path = target.string();
    }
    // Used for a file that does not exist yet. It is set by fchmod, so the process's umask does
    // not narrow it.
    mode_t mode = 0644;
    struct stat existing {};
    // The mask drops the file type and keeps the permission bits: 0100640 becomes 0640.
    if (::stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

    // In the target's own folder because rename cannot cross file systems. mkostemp overwrites the
    // six X's in this string, so afterwards it holds the real name.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw ESettingsDocumentError("Невозможно создать временный файл рядом с " + path + ": " +
                                     SystemReason(error));
    }
    // Tells the handler whether the descriptor is still ours; closing it twice could hit an
    // unrelated file that has been given the same number.
    bool fdOpen = true;
    try {
        WriteAll(fd, Bytes, temporary);
        // mkostemp creates the file for its owner alone, hence fchmod. fsync must precede the
        // rename, or a crash could leave the final name on content that never reached the disk.
        if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
            const int error = errno;
            throw ESettingsDocumentError("Невозможно записать файл " + temporary + ": " +
                                         SystemReason(error));
        }
        const int closed = ::close(fd);
        const int closeError = errno;
        fdOpen = false;
        // Don't retry close on EINTR: the descriptor is already gone.
        if (closed != 0 && closeError != EINTR)
            throw ESettingsDocumentError("Невозможно записать файл " + temporary + ": " +
                                         SystemReason(closeError));
        // rename swaps the name in one step, so another process opening path finds either the old
        // file or the new one.
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            const int error = errno;
            throw ESettingsDocumentError("Невозможно заменить файл настроек " + path + ": " +
                                         SystemReason(error));
        }
    } catch (...) {
        if (fdOpen) ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
}

}  // namespace kiv::xmlio
