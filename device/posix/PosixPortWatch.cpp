#include "SerialPortWatchUnit.h"

#include "SimulatorPorts.h"
#include "Trace.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <poll.h>
#include <string>
#include <thread>
#include <sys/inotify.h>
#include <unistd.h>

namespace kiv {

struct TSerialPortWatch::TImpl {
    int Fd = -1;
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
}

bool TSerialPortWatch::WaitForChange(std::chrono::milliseconds Timeout)
{
    if (Impl_->Fd < 0) {
        // Without inotify the caller's own rescans are all there is: say "look again".
        std::this_thread::sleep_for(Timeout);
        return true;
    }
    pollfd p{Impl_->Fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(Timeout.count()));
    if (rc <= 0)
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
