#include "SerialPortWatchUnit.h"

#include "SimulatorPorts.h"
#include "Trace.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kiv {

struct TSerialPortWatch::TImpl {
    int Fd = -1;
    const int WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::vector<std::string> Folders;
    std::map<std::string, int> Watched;  // folder -> watch descriptor
    std::map<std::string, int> LastError;

    // Watches every folder that exists now; the ones that do not yet are tried again after
    // the next event in the folder above them.
    void Arm()
    {
        for (const std::string& folder : Folders) {
            const int wd = ::inotify_add_watch(
                Fd, folder.c_str(),
                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR);
            if (wd >= 0) {
                Watched[folder] = wd;
                LastError.erase(folder);
                continue;
            }
            const int error = errno;
            Watched.erase(folder);
            if (error != ENOENT && LastError[folder] != error)
                Trace("Наблюдение за папкой " + folder + ": " + std::strerror(error));
            LastError[folder] = error;
        }
    }
};

TSerialPortWatch::TSerialPortWatch(const TSerialPortRoots& Roots) : Impl_(std::make_unique<TImpl>())
{
    const std::string simulators =
        Roots.SimulatorFolder.empty() ? SimulatorPortFolder() : Roots.SimulatorFolder;
    const std::string simulatorsParent = simulators.substr(0, simulators.find_last_of('/'));
    Impl_->Folders = {Roots.Dev, Roots.Dev + "/serial", Roots.Dev + "/serial/by-id", simulators,
                      simulatorsParent.empty() ? std::string("/") : simulatorsParent};
    Impl_->Fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Impl_->Fd < 0)
        Trace(std::string("inotify_init1: ") + std::strerror(errno));
    else
        Impl_->Arm();
}

TSerialPortWatch::~TSerialPortWatch()
{
    if (Impl_->Fd >= 0)
        ::close(Impl_->Fd);
    if (Impl_->WakeFd >= 0)
        ::close(Impl_->WakeFd);
}

void TSerialPortWatch::Wake()
{
    const std::uint64_t one = 1;
    if (Impl_->WakeFd >= 0)
        [[maybe_unused]] const ssize_t n = ::write(Impl_->WakeFd, &one, sizeof one);
}

bool TSerialPortWatch::WaitForChange(std::chrono::milliseconds Timeout)
{
    pollfd p[2] = {{Impl_->WakeFd, POLLIN, 0}, {Impl_->Fd, POLLIN, 0}};
    const nfds_t count = Impl_->Fd >= 0 ? 2 : 1;
    const int rc = ::poll(p, count, static_cast<int>(Timeout.count()));
    if (rc > 0 && (p[0].revents & POLLIN) != 0) {
        std::uint64_t wakes = 0;
        [[maybe_unused]] const ssize_t n = ::read(Impl_->WakeFd, &wakes, sizeof wakes);
    }
    // Without inotify the caller's own rescans are all there is: say "look again".
    if (Impl_->Fd < 0)
        return rc == 0;
    if (rc <= 0 || (p[1].revents & POLLIN) == 0)
        return false;
    // Every event means the same: look again. The queue is emptied so one burst of udev's
    // renames is one change.
    alignas(inotify_event) char buffer[4096];
    while (::read(Impl_->Fd, buffer, sizeof buffer) > 0) {
    }
    Impl_->Arm();
    return true;
}

}  // namespace kiv
