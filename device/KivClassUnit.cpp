#include "KivClassUnit.h"

namespace kiv {

TKiv::TKiv(std::int32_t AppDeviceID_, std::int32_t AppVersion_)
    : AppDeviceID(AppDeviceID_), AppVersion(AppVersion_)
{
}

// The Boot addresses are exact, not rounded to a page: a whole-area read covers only the
// whole 64-byte pages below them.
TVesk11M::TVesk11M(std::int32_t AppDeviceID_, std::int32_t AppVersion_)
    : TKiv(AppDeviceID_, AppVersion_)
{
    Address4b = 1;
    BootAddress = 0x3FFFC;
}

TKiv9C18::TKiv9C18(std::int32_t AppDeviceID_, std::int32_t AppVersion_)
    : TKiv(AppDeviceID_, AppVersion_)
{
    Address4b = 1;
    BootAddress = 0x1B7FF;
}

TKiv23::TKiv23(std::int32_t AppDeviceID_, std::int32_t AppVersion_)
    : TKiv(AppDeviceID_, AppVersion_)
{
    Address4b = 1;
    BootAddress = 0x3FFFC;
}

std::unique_ptr<TKiv> TKivFactory::CreateFamily(std::int32_t AppDeviceID, std::int32_t AppVersion)
{
    switch (AppDeviceID & 0xFF) {
    case 109:
    case 111:
    case 117:
    case 118:
        return std::make_unique<TVesk11M>(AppDeviceID, AppVersion);
    case 129:
    case 130:
        return std::make_unique<TKiv9C18>(AppDeviceID, AppVersion);
    case 131:
    case 132:
        return std::make_unique<TKiv23>(AppDeviceID, AppVersion);
    default:
        return nullptr;
    }
}

}  // namespace kiv
