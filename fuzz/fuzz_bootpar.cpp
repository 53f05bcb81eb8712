// The full boot parameter block decoder (TDevice::DecodeBootPar) on arbitrary 64 bytes,
// and the ten-line text form of whatever it decoded.

#include "FuzzLine.h"
#include "LocalDeviceUnit.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    static kiv::TLocalDevice device(
        "fuzz", std::make_unique<kiv::fuzz::TFuzzLine>(std::make_shared<kiv::fuzz::TFuzzLineState>()));
    kiv::TBootParBlock block{};
    std::copy_n(Data, std::min(Size, block.size()), block.begin());
    device.BootHeader = kiv::TBootHeader{};
    bool raised = false;
    try {
        device.DecodeBootPar(block);
    } catch (const kiv::EDeviceException&) {
        raised = true;
    }
    const auto lines = kiv::BootHeaderToList(device.BootHeader);
    if (lines.size() != 10)
        std::abort();
    // A refused block leaves the header as it was.
    if (raised && !(device.BootHeader == kiv::TBootHeader{}))
        std::abort();
    return 0;
}
