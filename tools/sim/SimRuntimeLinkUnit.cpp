/*
 * Keeps a symbolic link on disk tied to the lifetime of a C++ object. Register checks the per-user
 * folder and builds a TSimLink in it; the constructor creates the link and the destructor takes it
 * away through Remove. An empty Path_ marks an object that owns nothing, which is how moves hand
 * over the duty to delete.
 */
#include "SimRuntimeLinkUnit.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace kiv::sim {
namespace {

[[noreturn]] void Fail(const std::string& What, const std::string& Path, int Code)
{
    throw ESimError(What + " " + Path + ": " + std::generic_category().message(Code));
}

std::string ReadLink(const std::string& Path)
{
    std::vector<char> buf(4096);
    // readlink adds no terminating zero, so the length must come from n.
    const ssize_t n = ::readlink(Path.c_str(), buf.data(), buf.size());
    return n < 0 ? std::string() : std::string(buf.data(), static_cast<std::size_t>(n));
}

}  // namespace

std::string RuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset, empty or relative value is ignored; user 1000 then gets /tmp/kivsim-1000.
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/kivsim";
    return "/tmp/kivsim-" + std::to_string(::getuid());
}

TSimLink::TSimLink(std::string LinkPath, std::string Target)
    : Path_(std::move(LinkPath)), Target_(std::move(Target))
{
    struct stat st{};
    // lstat looks at the link itself, so a leftover whose target is gone is still found and
    // replaced.
    if (::lstat(Path_.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            throw ESimError("link " + Path_ + ": a file that is not a link is in the way");
        if (::unlink(Path_.c_str()) != 0)
            Fail("cannot replace link", Path_, errno);
    }
    if (::symlink(Target_.c_str(), Path_.c_str()) != 0) {
        // Saved first, because later calls may change errno.
        const int err = errno;
        const std::string path = std::move(Path_);
        Path_.clear();
        Fail("cannot create link", path, err);
    }
}

TSimLink::~TSimLink() { Remove(); }

TSimLink::TSimLink(TSimLink&& Other) noexcept
    : Path_(std::move(Other.Path_)), Target_(std::move(Other.Target_))
{
    // A moved-from string has no guaranteed content; without this the source could delete the link
    // it gave away.
    Other.Path_.clear();
}

TSimLink& TSimLink::operator=(TSimLink&& Other) noexcept
{
    if (this != &Other) {
        // The link held so far must go before its path is overwritten, and the self check above
        // keeps an object from deleting its own link.
        Remove();
        Path_ = std::move(Other.Path_);
        Target_ = std::move(Other.Target_);
        Other.Path_.clear();
    }
    return *this;
}

void TSimLink::Remove() noexcept
{
    // Someone may have put their own link there since; that one is not ours to delete.
    if (!Path_.empty() && ReadLink(Path_) == Target_)
        ::unlink(Path_.c_str());
    Path_.clear();
}

TSimLink TSimLink::Register(const std::string& Target)
{
    const std::string folder = RuntimeFolder();
    // EEXIST is the normal case from the second run on; the checks below then decide whether the
    // folder will do.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        Fail("cannot create folder", folder, errno);
    // /tmp is shared: only a real directory of our own will do.
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0)
        Fail("cannot inspect folder", folder, errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        throw ESimError("folder " + folder + " is not a directory of this user");
    return TSimLink(folder + "/kivsim-" + std::to_string(::getpid()), Target);
}

}  // namespace kiv::sim
