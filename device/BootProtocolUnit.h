#pragma once
// The bootloader's command primitives. The line returns every byte the PC sends, so each
// frame's echo is read back (and not compared) before the device's answer.
//
// Errors: every read and write insists on its byte count, so a short transfer raises
// EPortException with the port's count message; ReadRam turns that into EDeviceException
// "Ошибка чтения ОЗУ. " + port message; a write acknowledged with anything but 'S' raises
// EDeviceException "Ошибка при записи данных! Адрес " + the page address. A count beyond
// the buffers raises std::invalid_argument before anything is sent.
// Threads: works on the port it is given without locking; the caller holds the line (the
// device's LinkLock). The primitives neither clear the break state nor flush.

#include "ComPortUnit.h"
#include "DeviceUnit.h"

#include <cstdint>
#include <span>

namespace kiv {

// Largest page a write frame carries.
inline constexpr std::uint32_t MaxPageSize = 2048;

class TBootProtocol {
public:
    TBootProtocol(TComPort& Port, TCommandBuffer& CommandBuffer);

    // 0x01: one byte of RAM.
    std::uint8_t ReadRam(std::uint8_t Lo, std::uint8_t Hi);
    // 0x04: Count bytes from the 16-bit address Hi:Lo into Buffer. Returns the count read.
    std::uint32_t ReadPage16(std::uint8_t Lo, std::uint8_t Hi, std::span<std::uint8_t> Buffer,
                             std::uint16_t Count);
    // 0x08: Count bytes from the 32-bit address Hi:Lo (two 16-bit halves).
    std::uint32_t ReadPage32(std::uint16_t Lo, std::uint16_t Hi, std::span<std::uint8_t> Buffer,
                             std::uint32_t Count);
    // 0x05: one page to the 16-bit address Hi:Lo; Count at most MaxPageSize.
    void WritePage16(std::uint8_t Lo, std::uint8_t Hi, std::span<const std::uint8_t> Data,
                     std::uint16_t Count);
    // 0x09: one page to the 32-bit address Hi:Lo.
    void WritePage32(std::uint16_t Lo, std::uint16_t Hi, std::span<const std::uint8_t> Data,
                     std::uint32_t Count);
    // 0x06: the device's 128-byte boot buffer; its first 64 bytes go to Dest.
    void ReadBootBuffer(TBootParBlock& Dest);

    // Pauses of the protocol, in milliseconds.
    static constexpr int ReadRamPauseMs = 1;
    static constexpr int WriteAckPauseMs = 100;
    static constexpr int PingPauseMs = 2;

private:
    void WriteFrame(std::uint32_t Count);
    void ReadEcho(std::uint32_t Count);
    void CheckAck(const std::string& Address);

    TComPort& Port_;
    TCommandBuffer& Buffer_;
};

}  // namespace kiv
