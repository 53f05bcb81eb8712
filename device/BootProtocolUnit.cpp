/*
 * Each command is a frame built in the shared command buffer: a command byte, an address with its
 * low byte first, and for writes the page itself. The frame goes out, its echo comes back over the
 * same bytes, and only then is the answer read. Page reads deliver straight into the caller's
 * memory, while page writes pause and then expect a one-byte acknowledgement. Since one buffer
 * serves every step, an exchange must finish before the next begins.
 */
#include "BootProtocolUnit.h"

#include "Trace.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace kiv {
namespace {

// Pauses on the port's own clock, so a virtual clock set on the port governs these waits as well
// as the read deadlines.
void SleepMs(TComPort& Port, int Ms) { Port.Clock().SleepFor(std::chrono::milliseconds(Ms)); }

// Runs before a frame is built, so a refused count leaves both the line and the command buffer as
// they were. A count equal to Room passes.
void CheckRoom(std::size_t Room, std::uint32_t Count, const char* What)
{
    if (Count > Room)
        throw std::invalid_argument(std::string(What) + ": count " + std::to_string(Count) +
                                    " exceeds the buffer of " + std::to_string(Room) + " bytes");
}

}  // namespace

TBootProtocol::TBootProtocol(TComPort& Port, TCommandBuffer& CommandBuffer)
    : Port_(Port), Buffer_(CommandBuffer)
{
}

void TBootProtocol::WriteFrame(std::uint32_t Count)
{
    Port_.WriteBuffer(Buffer_.data(), Count, true);
}

// Consumes the echo so that the next read starts at the device's answer. The frame in Buffer_ is
// overwritten by what arrives.
void TBootProtocol::ReadEcho(std::uint32_t Count) { Port_.ReadBuffer(Buffer_.data(), Count, true); }

std::uint8_t TBootProtocol::ReadRam(std::uint8_t Lo, std::uint8_t Hi)
{
    Buffer_[0] = 0x01;
    Buffer_[1] = Lo;
    Buffer_[2] = Hi;
    try {
        WriteFrame(3);
        SleepMs(Port_, ReadRamPauseMs);
        // The echo and the data byte come as one answer.
        Port_.ReadBuffer(Buffer_.data(), 4, true);
    } catch (const EPortException& e) {
        // ENoAnswerException is an EPortException too, so a device that stays silent also ends up
        // here.
        throw EDeviceException("Ошибка чтения ОЗУ. " + e.Message());
    }
    return Buffer_[3];
}

std::uint32_t TBootProtocol::ReadPage16(std::uint8_t Lo, std::uint8_t Hi,
                                        std::span<std::uint8_t> Buffer, std::uint16_t Count)
{
    CheckRoom(Buffer.size(), Count, "ReadPage16");
    Trace("1 байтное чтение");
    Buffer_[0] = 0x04;
    Buffer_[1] = Lo;
    Buffer_[2] = Hi;
    WriteFrame(3);
    ReadEcho(3);
    // With the count check on, a short read raises, so the value returned equals Count.
    return Port_.ReadBuffer(Buffer.data(), Count, true);
}

std::uint32_t TBootProtocol::ReadPage32(std::uint16_t Lo, std::uint16_t Hi,
                                        std::span<std::uint8_t> Buffer, std::uint32_t Count)
{
    CheckRoom(Buffer.size(), Count, "ReadPage32");
    Trace("2 байтное чтение");
    Buffer_[0] = 0x08;
    // Each half goes low byte first, and the low half precedes the high one: Lo 0x5678 with Hi
    // 0x1234 is sent as 78 56 34 12.
    Buffer_[1] = static_cast<std::uint8_t>(Lo & 0xFF);
    Buffer_[2] = static_cast<std::uint8_t>(Lo >> 8);
    Buffer_[3] = static_cast<std::uint8_t>(Hi & 0xFF);
    Buffer_[4] = static_cast<std::uint8_t>(Hi >> 8);
    WriteFrame(5);
    ReadEcho(5);
    return Port_.ReadBuffer(Buffer.data(), Count, true);
}

// Call it only after the echo has been read, otherwise the first echoed byte would be taken for
// the acknowledgement. Address serves the error text alone. If no byte comes, the port's own
// exception leaves from the read.
void TBootProtocol::CheckAck(const std::string& Address)
{
    Port_.ReadBuffer(Buffer_.data(), 1, true);
    Trace("Считали 1 байт: " + std::to_string(Buffer_[0]));
    if (Buffer_[0] != 0x53)
        throw EDeviceException("Ошибка при записи данных! Адрес " + Address);
}

void TBootProtocol::WritePage16(std::uint8_t Lo, std::uint8_t Hi,
                                std::span<const std::uint8_t> Data, std::uint16_t Count)
{
    // The first check bounds the page copied into the command buffer, the second keeps the copy
    // from reading past the end of Data.
    CheckRoom(MaxPageSize, Count, "WritePage16");
    CheckRoom(Data.size(), Count, "WritePage16");
    Trace("1 байтная запись LoAddress :" + std::to_string(Lo) + " HiAddress:" + std::to_string(Hi));
    Buffer_[0] = 0x05;
    Buffer_[1] = Lo;
    Buffer_[2] = Hi;
    std::memcpy(Buffer_.data() + 3, Data.data(), Count);
    const std::uint32_t frame = Count + 3u;
    WriteFrame(frame);
    Trace("Записали: " + std::to_string(frame) + " байт");
    ReadEcho(frame);
    Trace("считали эхо");
    // The read time-out starts only when the acknowledgement is read, so the device gets this
    // pause plus the full time-out.
    SleepMs(Port_, WriteAckPauseMs);
    Trace("поспали 100мс");
    char address[8];
    std::snprintf(address, sizeof address, "%02X%02X", Hi, Lo);
    CheckAck(address);
}

void TBootProtocol::WritePage32(std::uint16_t Lo, std::uint16_t Hi,
                                std::span<const std::uint8_t> Data, std::uint32_t Count)
{
    CheckRoom(MaxPageSize, Count, "WritePage32");
    CheckRoom(Data.size(), Count, "WritePage32");
    Trace("2 байтная запись LoAddress :" + std::to_string(Lo) + " HiAddress:" + std::to_string(Hi));
    Buffer_[0] = 0x09;
    Buffer_[1] = static_cast<std::uint8_t>(Lo & 0xFF);
    Buffer_[2] = static_cast<std::uint8_t>(Lo >> 8);
    Buffer_[3] = static_cast<std::uint8_t>(Hi & 0xFF);
    Buffer_[4] = static_cast<std::uint8_t>(Hi >> 8);
    std::memcpy(Buffer_.data() + 5, Data.data(), Count);
    std::string header;
    for (int i = 0; i < 5; ++i)
        header += std::to_string(Buffer_[i]);
    Trace(header);
    const std::uint32_t frame = Count + 5u;
    WriteFrame(frame);
    Trace("Записали: " + std::to_string(frame) + " байт");
    ReadEcho(frame);
    Trace("считали эхо");
    SleepMs(Port_, WriteAckPauseMs);
    Trace("поспали 100мс");
    char address[12];
    // Hi takes at least two digits and Lo exactly four: Hi 1 with Lo 0x8000 gives "018000". The
    // longest result, eight digits and the terminator, fits.
    std::snprintf(address, sizeof address, "%02X%04X", Hi, Lo);
    CheckAck(address);
}

void TBootProtocol::ReadBootBuffer(TBootParBlock& Dest)
{
    Buffer_[0] = 0x06;
    WriteFrame(1);
    ReadEcho(1);
    Trace("Start reading buf");
    // All 128 bytes are taken although only the start is kept; any left on the line would be read
    // as the next command's echo.
    Port_.ReadBuffer(Buffer_.data(), 128, true);
    Trace("End reading buf");
    std::memcpy(Dest.data(), Buffer_.data(), Dest.size());
}

}  // namespace kiv
