#pragma once
// A simulated device for tests that run programs against it.

#include "SimDeviceUnit.h"

#include <string>
#include <utility>

namespace kiv::test {

// A running simulated device whose thread has the highest priority the test may give: the
// line's time-outs are those of real hardware (10 ms a byte).
struct TSim {
    explicit TSim(sim::TSimOptions Options) : Device(std::move(Options)) { Device.Start(true); }
    sim::TSimDevice Device;
    std::string Port() const { return Device.SlavePath(); }
};

}  // namespace kiv::test
