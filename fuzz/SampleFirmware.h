#pragma once
// Small firmware files made with the project's own writer, for seeds and for the device
// target (which needs a loaded file before it can write or compare).

#include "ConverterUnit.h"

#include <cstdint>
#include <string>

namespace kiv::fuzz {

struct TSampleKind {
    std::uint8_t Processor;
    std::int32_t DeviceID;
    std::int32_t CountBytes;
};

// Type 56 with 128-byte pages, an expander (1024-byte pages) and a TKiv9C18 (32-bit
// addresses); each a few pages long.
inline constexpr TSampleKind SampleKinds[] = {{4, 56, 300}, {2, 101, 1500}, {5, 130, 1100}};

// Writes the file; raises what TConverter::SaveToFile raises.
void WriteSampleFirmware(const std::string& FileName, const TSampleKind& Kind);

}  // namespace kiv::fuzz
