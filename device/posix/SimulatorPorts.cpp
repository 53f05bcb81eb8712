/*
 * Picks the per-user folder for simulator ports and lists the symlinks in it that still lead
 * somewhere, as sorted absolute paths. A missing folder gives an empty list silently; other
 * failures are traced, not raised.
 */
#include "SimulatorPorts.h"

#include "Trace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kiv {

std::string SimulatorPortFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        // Trailing slashes go first: "/run/user/1000/" gives "/run/user/1000/kivsim", and "/"
        // gives "/kivsim", not "//kivsim".
        std::string folder = runtime;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder == "/" ? "/kivsim" : folder + "/kivsim";
    }
    return "/tmp/kivsim-" + std::to_string(::getuid());
}

std::vector<std::string> ListSimulatorPorts(const std::string& Folder)
{
    std::vector<std::string> ports;
    struct stat st {};
    if (::lstat(Folder.c_str(), &st) != 0) {
        // Saved at once, since building the message may change errno.
        const int error = errno;
        if (error != ENOENT)
            Trace("Папка портов симулятора " + Folder + ": " + std::strerror(error));
        return ports;
    }
    // lstat does not follow links, so a symlink in the folder's place fails S_ISDIR. Mode 0755
    // passes, 0775 does not.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        Trace("Папка портов симулятора " + Folder + " пропущена: чужая или открыта для записи");
        return ports;
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        if (!it->is_symlink(linkError)) continue;
        // A link left behind by a simulator that died points nowhere: not a port.
        if (!std::filesystem::exists(it->path(), linkError)) continue;
        ports.push_back(std::filesystem::absolute(it->path(), linkError).string());
    }
    // Ports gathered before the error are still returned.
    if (ec) Trace("Папка портов симулятора " + Folder + ": " + ec.message());
    std::sort(ports.begin(), ports.end());
    return ports;
}

}  // namespace kiv
