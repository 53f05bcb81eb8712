#pragma once
// What the device target runs for one input, shared with the seed maker so that the seeds
// are recordings of the very same runs against the simulated device.
//
//   op 0: link-supervision ping        op 3: ReadImage through TKivUpdater
//   op 1: link-up (identify, boot      op 4: Write through TKivUpdater
//         parameters, events)          op 5: link-up, then Write, then Compare, as the
//   op 2: Compare through TKivUpdater        window runs them
// Shape bit 0 is the device's Address4b and shape >> 1 picks the sample file; the device's
// Boot address is Boot × 256 (ops 2 to 4, which skip the identification).
//
// Errors: a kiv::Exception ends the scenario quietly; anything else leaves it. A broken
// invariant aborts.

#include "ComPortUnit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kiv::fuzz {

using TLineFactory = std::function<std::unique_ptr<IPortBackend>()>;

// The sample firmware files, written on first use into a private temporary folder.
const std::vector<std::string>& SampleFiles();

// A fresh updater and device for this run, each on a line from MakeLine.
void RunDeviceScenario(std::uint8_t Op, std::uint8_t Shape, std::uint8_t Boot,
                       const TLineFactory& MakeLine);
// The same on one updater and device kept for the whole process (the fuzz target: their
// large images are not allocated again for every input). MakeLine is called once; the
// device's identity, transfer state and status are reset before each run.
void RunDeviceScenarioReused(std::uint8_t Op, std::uint8_t Shape, std::uint8_t Boot,
                             const TLineFactory& MakeLine);

}  // namespace kiv::fuzz
