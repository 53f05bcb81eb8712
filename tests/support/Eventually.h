#pragma once
// Waiting for something another thread or process brings about, without hanging the test.

#include <chrono>
#include <functional>
#include <thread>

namespace kiv::test {

// Checks Done every millisecond until it holds or Within has passed; true when it held. A
// wait that never gets there fails the test instead of hanging it.
inline bool Eventually(const std::function<bool()>& Done,
                       std::chrono::milliseconds Within = std::chrono::milliseconds(5000))
{
    const auto deadline = std::chrono::steady_clock::now() + Within;
    while (!Done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kiv::test
