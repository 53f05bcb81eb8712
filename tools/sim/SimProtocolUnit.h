#pragma once
// The device side of the bootloader's wire protocol, without any I/O: a byte-fed state
// machine over a memory image. TSimDevice (SimDeviceUnit.h) puts it on a pseudo-terminal.
//
// Errors: construction raises ESimError for options no device could have; Feed never
// raises. Threads: not thread-safe; TSimDevice serialises every call.

#include "CommonTypesUnit.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kiv::sim {

KIV_DECLARE_EXCEPTION(ESimError, Exception);

inline constexpr std::uint8_t AckByte = 0x53;  // 'S'
inline constexpr std::uint8_t NakByte = 0x00;  // what a page refused by --nak-page gets
inline constexpr std::uint32_t MemorySize = 0x60000;
inline constexpr std::uint32_t ReadPageSize = 64;
inline constexpr std::uint32_t RamAppVersion = 0x10;
inline constexpr std::uint32_t RamDeviceType = 0x12;

struct TSimOptions {
    // Identity as the application reports it from RAM (device type, version) and as the
    // short block carries it.
    std::int32_t DeviceType = 56;
    std::int32_t Version = 20;
    std::int32_t Configurator = 0;
    // Fields of the full boot parameter block; BootDeviceID < 0 means "same as DeviceType".
    std::int32_t BootDeviceID = -1;
    std::uint8_t Processor = 4;
    std::int32_t BootID = 1;
    std::int32_t BootVer = 1;
    std::int32_t VerSecF = 1;
    std::string Name = "Kiv-9";  // UTF-8; at most 16 characters U+0001..U+00FF
    std::int32_t Revision = 1;
    std::int32_t Modification = 0;
    std::int32_t KeyID = 0;
    std::int32_t ParAppBoot = 1;
    std::uint32_t MAC = 0x12345678;
    // Bytes of a write frame; 0: by processor and device kind, as the loader sizes pages.
    std::uint32_t PageSize = 0;
    // 0xE000, 0x7000, 0x3800, or 0 for none; -1: by device kind (0x7000 for expanders,
    // keypads and RM-17, else 0xE000). The full block lies at this address + 0x80, and
    // 16-bit reads past the end of the flash (16, 32 or 64 KiB: the boot section is at its
    // top) are not answered.
    // With none, reads at the three search addresses (E080, 7080, 3880) are not answered.
    std::int32_t BootArea = -1;
    // Memory content from address 0 on; the rest is erased (0xFF).
    std::vector<std::uint8_t> Image;
    // Faults.
    std::optional<std::uint32_t> NakPage;      // page index = write address / PageSize
    std::optional<std::uint64_t> SilentAfter;  // received bytes from this index on: ignored
    bool BadMagic = false;                      // full block with its magic words swapped
    bool GarbleEcho = false;                    // every echoed byte inverted
    bool MuteBootBuffer = false;                // 0x06 echoed, its block never sent
    std::vector<std::pair<std::uint32_t, std::uint8_t>> Diffs;  // applied last
};

// 32-bit addressing (commands 0x08/0x09): the families 109, 111, 117, 118, 129-132.
bool UsesAddress4b(std::int32_t DeviceType);
// Boot parameters by command 0x06 in the short layout: the families, expanders, keypads,
// RM-17 and Netvik.
bool UsesShortBlock(std::int32_t DeviceType);
// 128, 256, 1024 or 2048, by the loader's page size rule.
std::uint32_t DefaultPageSize(std::uint8_t Processor, std::int32_t DeviceID);

std::array<std::uint8_t, 64> BuildFullBootBlock(const TSimOptions& Options);
// The 128-byte answer to 0x06: short block in the first 14 bytes, 0xFF elsewhere.
std::array<std::uint8_t, 128> BuildShortBootAnswer(const TSimOptions& Options);

class TSimProtocol {
public:
    explicit TSimProtocol(TSimOptions Options);

    // One received byte; appends what the device sends back (echo, then any answer).
    // True when the byte completed a frame (LastCommand() names it).
    bool Feed(std::uint8_t Byte, std::vector<std::uint8_t>& Out);
    std::uint8_t LastCommand() const { return LastCommand_; }
    // Drops a partly received frame (the line went quiet or was closed mid-frame).
    void ResetFrame();
    bool InFrame() const { return !Frame_.empty(); }
    // The frame being received is a page write (16- or 32-bit address).
    bool InWriteFrame() const;

    void SetSilent(bool Silent);
    bool Silent() const { return Silent_; }

    const TSimOptions& Options() const { return Options_; }
    std::uint32_t PageSize() const { return PageSize_; }
    bool Address4b() const { return Address4b_; }
    std::uint32_t BootArea() const { return BootArea_; }
    std::uint64_t ReceivedBytes() const { return Received_; }
    std::uint32_t PagesWritten() const { return PagesWritten_; }
    std::vector<std::uint8_t> Memory(std::uint32_t Address, std::uint32_t Count) const;
    void SetMemory(std::uint32_t Address, const std::vector<std::uint8_t>& Bytes);

private:
    std::size_t FrameLength(std::uint8_t Command) const;
    void Answer(std::vector<std::uint8_t>& Out);
    bool Answers16BitRead(std::uint32_t Address) const;
    void AnswerRead(std::uint32_t Address, bool Silent16, std::vector<std::uint8_t>& Out);
    void AnswerWrite(std::uint32_t Address, std::size_t HeaderLength,
                     std::vector<std::uint8_t>& Out);

    TSimOptions Options_;
    std::uint32_t PageSize_ = 0;
    bool Address4b_ = false;
    std::uint32_t BootArea_ = 0;
    std::vector<std::uint8_t> Memory_;
    std::vector<std::uint8_t> Ram_;  // 64 KiB, all 0 but the two identity bytes
    std::vector<std::uint8_t> Frame_;
    bool Silent_ = false;
    std::uint64_t Received_ = 0;
    std::uint32_t PagesWritten_ = 0;
    std::uint8_t LastCommand_ = 0;
};

}  // namespace kiv::sim
