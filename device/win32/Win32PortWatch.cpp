#include "SerialPortWatchUnit.h"

#include <algorithm>
#include <thread>

namespace kiv {

namespace {
constexpr std::chrono::seconds PollPeriod{1};
}

// The system's port list has no change notice this program can wait on without a window:
// it is read again once a second and compared.
struct TSerialPortWatch::TImpl {
    std::vector<std::string> Names;
    std::chrono::steady_clock::time_point NextPoll{};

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
    if (Impl_->NextPoll > deadline) {
        std::this_thread::sleep_until(deadline);
        return false;
    }
    std::this_thread::sleep_until(Impl_->NextPoll);
    Impl_->NextPoll = std::chrono::steady_clock::now() + PollPeriod;
    std::vector<std::string> names = TImpl::Current();
    const bool changed = names != Impl_->Names;
    Impl_->Names = std::move(names);
    return changed;
}

}  // namespace kiv
