#include "SerialPortWatchUnit.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace kiv {

namespace {
constexpr std::chrono::seconds PollPeriod{1};
}

// The system's port list has no change notice this program can wait on without a window:
// it is read again once a second and compared.
struct TSerialPortWatch::TImpl {
    std::vector<std::string> Names;
    std::chrono::steady_clock::time_point NextPoll{};
    std::mutex Mutex;
    std::condition_variable Woken;
    bool WakeAsked = false;

    // Waits until Until or a Wake; true when woken.
    bool SleepUntil(std::chrono::steady_clock::time_point Until)
    {
        std::unique_lock lock(Mutex);
        const bool woken = Woken.wait_until(lock, Until, [this] { return WakeAsked; });
        WakeAsked = false;
        return woken;
    }

    static std::vector<std::string> Current()
    {
        std::vector<std::string> names;
        for (const TSerialPortInfo& port : ListAutoPorts()) names.push_back(port.Name);
        return names;
    }
};

TSerialPortWatch::TSerialPortWatch(const TSerialPortRoots&) : Impl_(std::make_unique<TImpl>())
{
    Impl_->Names = TImpl::Current();
    Impl_->NextPoll = std::chrono::steady_clock::now() + PollPeriod;
}

TSerialPortWatch::~TSerialPortWatch() = default;

bool TSerialPortWatch::WaitForChange(std::chrono::milliseconds Timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    if (Impl_->SleepUntil(std::min(deadline, Impl_->NextPoll)) || Impl_->NextPoll > deadline)
        return false;
    Impl_->NextPoll = std::chrono::steady_clock::now() + PollPeriod;
    std::vector<std::string> names = TImpl::Current();
    const bool changed = names != Impl_->Names;
    Impl_->Names = std::move(names);
    return changed;
}

// The console's Ctrl-C handler runs on a thread of its own, never inside this one.
void TSerialPortWatch::Wake()
{
    {
        std::lock_guard lock(Impl_->Mutex);
        Impl_->WakeAsked = true;
    }
    Impl_->Woken.notify_all();
}

}  // namespace kiv
