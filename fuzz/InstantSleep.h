#pragma once
// Makes the engine's pauses (std::this_thread::sleep_for, which ends in nanosleep) return
// at once on the calling thread while a TInstantSleep is alive, so an input that walks
// through a hundred protocol pauses still takes microseconds. Other threads, and this one
// outside the scope, sleep for real. Fuzz builds only: it replaces the C library's
// nanosleep and clock_nanosleep in the program that links it.

namespace kiv::fuzz {

class TInstantSleep {
public:
    TInstantSleep();
    ~TInstantSleep();
    TInstantSleep(const TInstantSleep&) = delete;
    TInstantSleep& operator=(const TInstantSleep&) = delete;
};

}  // namespace kiv::fuzz
