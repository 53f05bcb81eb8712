#pragma once
// Device families: devices whose memory is addressed with 32 bits and whose Boot area lies
// at a fixed address that the program takes from the family, not from the device.
// Errors: none. Threads: plain values, used in the UI thread.

#include <cstdint>
#include <memory>

namespace kiv {

class TKiv {
public:
    TKiv(std::int32_t AppDeviceID, std::int32_t AppVersion);
    virtual ~TKiv() = default;
    // The family's name as the CLI reports it.
    virtual const char* ClassName() const noexcept { return "TKiv"; }

    std::uint8_t GetAddress4b() const { return Address4b; }
    std::uint32_t GetBootAddress() const { return BootAddress; }

    // Kept for the record; nothing reads them afterwards.
    std::int32_t AppDeviceID = 0;
    std::int32_t AppVersion = 0;

protected:
    // 1: memory transfers use 32-bit addresses.
    std::uint8_t Address4b = 0;
    // Address of the Boot area, also the size in bytes of the application area.
    std::uint32_t BootAddress = 0;
};

class TVesk11M : public TKiv {
public:
    TVesk11M(std::int32_t AppDeviceID, std::int32_t AppVersion);
    const char* ClassName() const noexcept override { return "TVesk11M"; }
};

class TKiv9C18 : public TKiv {
public:
    TKiv9C18(std::int32_t AppDeviceID, std::int32_t AppVersion);
    const char* ClassName() const noexcept override { return "TKiv9C18"; }
};

class TKiv23 : public TKiv {
public:
    TKiv23(std::int32_t AppDeviceID, std::int32_t AppVersion);
    const char* ClassName() const noexcept override { return "TKiv23"; }
};

class TKivFactory {
public:
    // The family of a device type, judged by its low 8 bits; null for a type without one.
    static std::unique_ptr<TKiv> CreateFamily(std::int32_t AppDeviceID, std::int32_t AppVersion);
};

}  // namespace kiv
