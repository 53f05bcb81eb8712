#pragma once
// Records shared by the firmware file, the device and the window: the boot header,
// the numbering of its ten listed fields, and the device-kind predicates.

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// Base of every error class of the system. Messages are UTF-8 and shown to a person.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message_(std::move(message)) {}
    const char* what() const noexcept override { return Message_.c_str(); }
    const std::string& Message() const noexcept { return Message_; }
    // Class name as the CLI's JSON and the error boxes name it.
    virtual const char* ClassName() const noexcept { return "Exception"; }

private:
    std::string Message_;
};

#define KIV_DECLARE_EXCEPTION(Name, Base)                                   \
    class Name : public Base {                                              \
    public:                                                                 \
        using Base::Base;                                                   \
        const char* ClassName() const noexcept override { return #Name; }   \
    }

struct TBootHeader {
    std::uint8_t Processor = 0;
    std::int32_t DeviceID = 0;
    std::int32_t BootID = 0;
    std::int32_t BootVer = 0;
    std::int32_t VerSecF = 0;
    std::string Name;  // UTF-8
    std::int32_t Revision = 0;
    std::int32_t Modification = 0;
    std::int32_t KeyID = 0;
    std::int32_t AppDeviceID = 0;
    std::int32_t AppVersion = 0;
    std::int32_t AppConfigurator = 0;
    std::int32_t ParAppBoot = 0;
    std::int32_t MAC = 0;

    bool operator==(const TBootHeader&) const = default;
};

// Header field index: position i of the ten listed fields.
enum THeaderField : int {
    hfProcessor = 0,
    hfDeviceID = 1,
    hfBootID = 2,
    hfBootVer = 3,
    hfVerSecF = 4,
    hfName = 5,
    hfRevision = 6,
    hfModification = 7,
    hfKeyID = 8,
    hfParAppBoot = 9,
};
inline constexpr int HeaderFieldCount = 10;

// Attribute names of the ten listed fields, by header field index.
inline constexpr std::array<std::string_view, HeaderFieldCount> HeaderFieldNames = {
    "processor", "deviceID", "bootID", "bootVer", "verSecF",
    "name", "revision", "modification", "keyID", "ParAppBoot"};

// Ten-line text form: field i as text, numbers in signed decimal (Processor by its 8 bits).
std::vector<std::string> BootHeaderToList(const TBootHeader& header);

// Size of the firmware image buffer and of the device memory image.
inline constexpr std::int32_t ImageSize = 0x60000;  // 393216

// A whole firmware or device memory image.
using TImage = std::array<std::uint8_t, ImageSize>;

bool IsKiv11Extender(std::int32_t deviceType);  // 100..103
bool IsKiv11keyboard(std::int32_t deviceType);  // 91, 92
bool IsRm17(std::int32_t deviceType);           // 112, 113
bool IsNetvik(std::int32_t deviceType);         // 115

}  // namespace kiv
