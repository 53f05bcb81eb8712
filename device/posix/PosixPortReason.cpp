#include "PosixPortReason.h"

#include "ComPortUnit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace kiv {
namespace {

struct THolder {
    pid_t Pid = 0;
    std::string Name;  // /proc/PID/comm; empty when unreadable
};

std::string ProcessName(pid_t Pid)
{
    std::ifstream in("/proc/" + std::to_string(Pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Lines of /proc/locks: "1: FLOCK  ADVISORY  WRITE 4242 00:05:87 0 EOF". Waiters ("1: ->
// FLOCK ...") hold nothing; open file description locks show pid -1 and name nobody.
std::vector<pid_t> LockHolders(const struct stat& Node)
{
    std::vector<pid_t> pids;
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string word; fields >> word;)
            f.push_back(word);
        if (f.size() < 6 || f[1] == "->")
            continue;
        unsigned devMajor = 0, devMinor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(f[5].c_str(), "%x:%x:%llu", &devMajor, &devMinor, &inode) != 3)
            continue;
        if (devMajor != major(Node.st_dev) || devMinor != minor(Node.st_dev) ||
            inode != Node.st_ino)
            continue;
        const long pid = std::strtol(f[4].c_str(), nullptr, 10);
        if (pid > 0)
            pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}

bool AllDigits(const char* Text)
{
    if (*Text == '\0')
        return false;
    for (; *Text; ++Text)
        if (*Text < '0' || *Text > '9')
            return false;
    return true;
}

// Every process whose descriptors (as far as we may read them) lead to the same device.
std::vector<pid_t> DescriptorHolders(const struct stat& Node)
{
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (const dirent* process = ::readdir(proc)) {
        if (!AllDigits(process->d_name))
            continue;
        const std::string fdDir = std::string("/proc/") + process->d_name + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds)
            continue;  // another user's process, or gone meanwhile
        while (const dirent* fd = ::readdir(fds)) {
            struct stat target {};
            if (!AllDigits(fd->d_name) || ::stat((fdDir + '/' + fd->d_name).c_str(), &target) != 0)
                continue;
            if (S_ISCHR(target.st_mode) && target.st_rdev == Node.st_rdev) {
                pids.push_back(static_cast<pid_t>(std::strtol(process->d_name, nullptr, 10)));
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return pids;
}

std::vector<THolder> Holders(const std::string& Path)
{
    struct stat node {};
    if (::stat(Path.c_str(), &node) != 0)
        return {};
    std::vector<pid_t> pids = LockHolders(node);
    if (pids.empty() && S_ISCHR(node.st_mode))
        pids = DescriptorHolders(node);
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    std::vector<THolder> holders;
    for (pid_t pid : pids)
        holders.push_back({pid, ProcessName(pid)});
    return holders;
}

// The login name usermod needs; the command's own placeholder when it cannot be found.
std::string UserName()
{
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        return found->pw_name;
    return "ИМЯ";
}

}  // namespace

std::string PortBusyReason(const std::string& Path)
{
    std::vector<THolder> holders = Holders(Path);
    // This program holding the port is not "another program": an earlier link of ours that
    // has not let it go yet, and trying again shortly is the step.
    const pid_t self = ::getpid();
    const auto ours = std::remove_if(holders.begin(), holders.end(),
                                     [self](const THolder& h) { return h.Pid == self; });
    const bool heldByUs = ours != holders.end();
    holders.erase(ours, holders.end());
    if (heldByUs && holders.empty())
        return "порт ещё не освобождён прежним подключением этой программы, повторите через "
               "несколько секунд";
    std::string reason = "порт занят другой программой";
    if (holders.empty())
        return reason;
    std::string list;
    for (const THolder& h : holders) {
        if (!list.empty())
            list += "; ";
        list += (h.Name.empty() ? std::string() : h.Name + ", ") + "pid " + std::to_string(h.Pid);
    }
    return reason + " (" + list + ")";
}

std::string OpenFailureReason(int Code, const std::string& Path)
{
    switch (Code) {
    case EBUSY:
        return PortBusyReason(Path);
    case EACCES:
    case EPERM:
        return "нет прав доступа к порту. Добавьте пользователя в группу dialout (sudo usermod "
               "-aG dialout " +
               UserName() + ") и войдите в систему заново";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return PortNotFoundReason;
    case ENOTTY:  // the system says "Inappropriate ioctl for device"
    case EISDIR:  // also an empty name, which is /dev/ itself
        return "это не последовательный порт";
    default:
        return std::generic_category().message(Code);
    }
}

}  // namespace kiv
