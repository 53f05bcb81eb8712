#pragma once
// TSimLine: the simulated device's end of the serial line, one file per platform.
//
// Linux: the master of a new pseudo-terminal; the program under test opens its slave
// (/dev/pts/N) like any serial port. Windows: one end of a null-modem pair of COM ports whose
// other end the program opens. The pairs are listed in the environment variable
// KIV_SIM_PORT_PAIRS as "COM20:COM21,COM22:COM23" (program's port, simulator's port): on a
// real machine a virtual null-modem driver's pairs, under Wine two pseudo-terminals joined by
// socat and mapped as COM ports (scripts/test-windows). Each pair serves one line at a time;
// a line takes the first free one.
//
// Errors: the constructor raises ESimError when no line can be had (no pseudo-terminal; no
// free pair, or its port does not open). The other calls never raise. Threads: one thread
// uses a line at a time (the simulator's own); ProgramPort may be read from any thread.

#include "SimProtocolUnit.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kiv::sim {

class TSimLine {
public:
    TSimLine();
    ~TSimLine();
    TSimLine(const TSimLine&) = delete;
    TSimLine& operator=(const TSimLine&) = delete;

    // The name the program under test opens: /dev/pts/5, COM20.
    const std::string& ProgramPort() const { return ProgramPort_; }

    enum TReady : unsigned { None = 0, Readable = 1, Writable = 2, HungUp = 4 };
    // Waits at most Timeout for received bytes (and, with WantWrite, for room to send);
    // returns what is ready. HungUp: nobody holds the program's end (Linux only).
    unsigned Wait(bool WantWrite, std::chrono::milliseconds Timeout);
    // Bytes received so far, at most Size; 0 when none; -1 when the program's end is gone.
    long Read(std::uint8_t* Buffer, std::size_t Size);
    // Sends up to Size bytes; returns how many went, 0 when there is no room now, -1 when
    // nobody listens (the bytes are lost).
    long Write(const std::uint8_t* Buffer, std::size_t Size);
    // The line's settings back to raw 9600 baud after the program's end was closed.
    void Reset();

private:
    struct TState;
    std::unique_ptr<TState> State_;
    std::string ProgramPort_;
};

}  // namespace kiv::sim
