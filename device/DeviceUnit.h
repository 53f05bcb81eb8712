#pragma once
// TDevice: the abstract device. It keeps the image of the device's memory, the Boot address,
// the boot header decoded from the device's boot parameter block, the two identity numbers
// read from RAM and a status text, and raises four notification events.
//
// Errors: device-level failures raise EDeviceException with a Russian message; a caller's
// broken contract (a data buffer shorter than the count it names) raises
// std::invalid_argument. Nothing here prints.
// Threads: TDevice does not lock. Its fields are written in the UI thread only (the link
// thread of TLocalDevice hands its work over to the UI thread); callers use it from there.

#include "CommonTypesUnit.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kiv {

KIV_DECLARE_EXCEPTION(EDeviceException, Exception);

class TDevice;

// Notification of one of the four device events; an empty function is unbound and skipped.
using TNotifyEvent = std::function<void(TDevice& Sender)>;

// Called after every page of a transfer. Position: pages done (1 after the first page);
// Total: pages asked for; Cancel: false on entry of a transfer, set it to stop after the
// current page; Text: always empty from the device layer.
using TProgressEvent = std::function<void(TDevice& Sender, std::int32_t Position,
                                          std::int32_t Total, bool& Cancel,
                                          const std::string& Text)>;

// Sizes of the boot parameter blocks and of the frame buffer of the wire primitives.
inline constexpr std::size_t BootParBlockSize = 64;
inline constexpr std::size_t ShortBootParSize = 14;
inline constexpr std::size_t CommandBufferSize = 2056;

using TBootParBlock = std::array<std::uint8_t, BootParBlockSize>;

// Where the device's boot header came from at its last identification: nothing read (a
// refused device, or a block that could not be read or decoded), the short block (six
// fields, no MAC) or the full block.
enum class TBootHeaderSource : std::uint8_t { None, ShortBlock, FullBlock };
using TCommandBuffer = std::array<std::uint8_t, CommandBufferSize>;

class TDevice {
public:
    TDevice() = default;
    virtual ~TDevice() = default;
    TDevice(const TDevice&) = delete;
    TDevice& operator=(const TDevice&) = delete;

    // Copies BootHeader whole into Header.
    virtual void GetBootHeader(TBootHeader& Header);
    virtual std::uint32_t GetBootAddress();
    virtual std::int32_t GetAppDeviceID();
    virtual std::int32_t GetAppVersion();
    // Here: CheckSize(PageCount × PageSize), then true. TLocalDevice reads the pages.
    virtual bool ReadMemory(std::int32_t PageCount, std::int32_t PageSize,
                            const TProgressEvent& OnProgress);
    // Data must hold PageCount × PageSize bytes.
    virtual bool WriteMemory(std::span<const std::uint8_t> Data, std::int32_t PageCount,
                             std::int32_t PageSize, const TProgressEvent& OnProgress) = 0;
    // Three texts per differing byte over the first Count bytes, in offset order: the
    // offset in decimal, Data's byte and Memory's byte as two upper-case hex digits.
    // Count must not exceed Data nor Memory (std::invalid_argument).
    virtual std::vector<std::string> CompareMemory(std::span<const std::uint8_t> Data,
                                                   std::int32_t Count);
    virtual void StartLink() = 0;

    // Raises EDeviceException "Количество N байт больше адреса Boot B байт" when Count is
    // above BootAddress; a negative Count always passes. Wide so that a page count times a
    // page size cannot wrap round into a small number.
    void CheckSize(std::int64_t Count) const;
    // Checks the magic words and decodes the full block into BootHeader, then raises
    // OnBootHeader. Wrong magic: EDeviceException "Не обнаружена область BootPar", and
    // BootHeader stays as it was.
    void DecodeBootPar(const TBootParBlock& Block);
    // The same decoding into Header alone, without an event (any thread).
    static void DecodeBootParInto(const TBootParBlock& Block, TBootHeader& Header);
    // DeviceMessage without locking (TLocalDevice has the locked variant).
    void GetDeviceMessage(std::string& Text) const;

    void SetOnConnected(TNotifyEvent Event);
    void SetOnDisconnected(TNotifyEvent Event);
    void SetOnDeviceMessage(TNotifyEvent Event);
    void SetOnBootHeader(TNotifyEvent Event);

    // Status text about the device (a refusal, or why its boot parameters are unknown).
    std::string DeviceMessage;
    // Image of the device memory; page p of a read lands at p × page size.
    std::array<std::uint8_t, ImageSize> Memory{};
    // Where the wire primitives build frames and receive echoes and short answers.
    TCommandBuffer CommandBuffer{};
    // Pages completed by the current or the last transfer.
    std::int32_t PageIndex = 0;
    // Address of the Boot area, also the size of the application area; 0 while unknown.
    std::uint32_t BootAddress = 0;
    TBootHeader BootHeader;
    TBootHeaderSource BootHeaderSource = TBootHeaderSource::None;
    TBootParBlock BootParBlock{};
    std::int32_t AppDeviceID = 0;
    std::int32_t AppVersion = 0;
    // No operation of the device layer sets it; the updater copies it.
    std::int32_t AppConfigurator = 0;

protected:
    // Calls Event with this device when it is bound.
    void Notify(const TNotifyEvent& Event);

    TNotifyEvent OnConnected;
    TNotifyEvent OnDisconnected;
    TNotifyEvent OnBootHeader;
    TNotifyEvent OnDeviceMessage;
};

}  // namespace kiv
