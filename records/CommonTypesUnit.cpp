/*
 * Lists a boot header as ten texts and tells device kinds apart by fixed type numbers.
 */
#include "CommonTypesUnit.h"

namespace kiv {

std::vector<std::string> BootHeaderToList(const TBootHeader& h)
{
    // The order must follow THeaderField and HeaderFieldNames, as readers index by position: entry
    // 5 is Name. The three App fields and MAC are not listed.
    return {
        std::to_string(static_cast<unsigned>(h.Processor)),
        std::to_string(h.DeviceID),
        std::to_string(h.BootID),
        std::to_string(h.BootVer),
        std::to_string(h.VerSecF),
        h.Name,
        std::to_string(h.Revision),
        std::to_string(h.Modification),
        std::to_string(h.KeyID),
        std::to_string(h.ParAppBoot),
    };
}

bool IsKiv11Extender(std::int32_t t) { return t >= 100 && t <= 103; }
bool IsKiv11keyboard(std::int32_t t) { return t == 91 || t == 92; }
bool IsRm17(std::int32_t t) { return t == 112 || t == 113; }
bool IsNetvik(std::int32_t t) { return t == 115; }

}  // namespace kiv
