#include "StopSleep.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

namespace kiv {
namespace {

// The calling thread's eventfd, made at its first stoppable sleep and closed with the thread.
struct TThreadWake {
    const int Fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~TThreadWake()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

}  // namespace

bool SleepHeedingStop(std::chrono::nanoseconds Duration, const std::stop_token& Stop)
{
    using Clock = std::chrono::steady_clock;
    thread_local TThreadWake wake;
    if (wake.Fd < 0) {
        // No eventfd to be had: short sleeps, looking at the request between them.
        const auto until = Clock::now() + Duration;
        while (!Stop.stop_requested() && Clock::now() < until)
            ::usleep(10'000);
        return !Stop.stop_requested();
    }
    const int fd = wake.Fd;
    bool woken = false;
    {
        // Runs at once when the request came before the sleep.
        std::stop_callback onStop(Stop, [fd] {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
        });
        const auto until = Clock::now() + Duration;
        for (;;) {
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero())
                break;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
            pollfd p{fd, POLLIN, 0};
            const int rc = ::ppoll(&p, 1, &timeout, nullptr);
            if (rc > 0) {
                woken = true;
                break;
            }
            if (rc < 0 && errno != EINTR)
                break;
        }
    }
    if (woken || Stop.stop_requested()) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
    }
    return !Stop.stop_requested();
}

}  // namespace kiv
