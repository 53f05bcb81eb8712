/*
 * Checks ahead of a save whether the system would let it through, and throws EFileIOError with a
 * Russian reason when not. The path is first resolved through its links, then judged by what
 * stands there: a device or pipe by its own write permission, a regular or absent file by its
 * folder. Nothing is opened or created, so the answer holds only for the moment of the call.
 */
#include "OutputCheckUnit.h"

#include "FileIOUnit.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace kiv {
namespace {

[[noreturn]] void Refuse(const std::string& FileName, const std::string& Reason)
{
    throw EFileIOError("Не удалось сохранить файл " + FileName + ": " + Reason);
}

std::string AccessReason(int Error, const std::string& What)
{
    switch (Error) {
    case EACCES:
    case EPERM: return "нет права записи в " + What;
    case EROFS: return What + " на файловой системе только для чтения";
    default: return What + ": " + FileErrorReason(Error);
    }
}

}  // namespace

void CheckOutputWritable(const std::string& FileName)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The save writes where the links lead.
    const fs::path target = fs::weakly_canonical(fs::absolute(FileName, ec), ec);
    if (ec)
        Refuse(FileName, FileErrorReason(ec.value()));

    struct stat status {};
    if (::stat(target.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            Refuse(FileName, "это папка");
        // These are written in place, so their own permission decides and the folder is not looked
        // at. access() asks without opening, as opening a FIFO for writing can wait for a reader.
        if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)) {
            if (::access(target.c_str(), W_OK) != 0)
                Refuse(FileName, AccessReason(errno, "файл"));
            return;
        }
        if (!S_ISREG(status.st_mode))
            Refuse(FileName, "это не обычный файл");
    } else if (errno == ENOTDIR) {
        // ENOENT alone falls through: an absent file is fine if its folder passes below.
        Refuse(FileName, "в пути есть файл вместо папки");
    } else if (errno != ENOENT) {
        Refuse(FileName, FileErrorReason(errno));
    }

    // A regular file is replaced through a new file beside it: its folder must take one.
    const fs::path folder = target.parent_path();
    struct stat folderStatus {};
    if (::stat(folder.c_str(), &folderStatus) != 0)
        Refuse(FileName, errno == ENOTDIR ? "в пути есть файл вместо папки"
                                          : "папка " + folder.string() + " не существует");
    if (!S_ISDIR(folderStatus.st_mode))
        Refuse(FileName, folder.string() + " не папка");
    // Adding a name to a folder needs both write and search permission.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        Refuse(FileName, AccessReason(errno, "папку " + folder.string()));
}

}  // namespace kiv
