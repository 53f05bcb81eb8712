#pragma once
// Starting a simulated device from a firmware file, as if that firmware had been written
// into it: memory from the file's payload, identity and block fields from its header.
//
// Errors: the loader's own exceptions (EInvalidXMLException and the rest, see
// KivUpdaterUnit.h) pass unchanged. Threads: any; no shared state.

#include "SimProtocolUnit.h"

#include <string>

namespace kiv::sim {

// Sets Options.Image to the payload as a write would leave it (CountPages of the file's
// page size, clipped to the simulator's memory) and every identity and block field from
// the file's header. Apply explicit overrides afterwards.
void LoadFirmware(const std::string& FileName, TSimOptions& Options);

// Sets the identity and block fields from a header (ParAppBoot only when the file had one).
void ApplyHeader(const TBootHeader& Header, TSimOptions& Options);

}  // namespace kiv::sim
