// The short boot parameter block decoder (TLocalDevice::DecodeShortBootPar) on arbitrary
// 14 bytes, and the ten-line text form of the result.

#include "LocalDeviceUnit.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    kiv::TIdentity identity;
    std::copy_n(Data, std::min(Size, identity.ShortBootPar.size()), identity.ShortBootPar.begin());
    try {
        kiv::TLocalDevice::DecodeShortBootPar(identity);
    } catch (const kiv::Exception&) {
    }
    // Sixteen-bit words: nothing decoded may fall outside 0..65535.
    const kiv::TBootHeader& h = identity.BootHeader;
    for (const std::int32_t v : {h.DeviceID, h.AppDeviceID, h.AppVersion, h.AppConfigurator,
                                 h.ParAppBoot, h.BootID})
        if (v < 0 || v > 0xFFFF)
            std::abort();
    if (kiv::BootHeaderToList(h).size() != 10)
        std::abort();
    return 0;
}
