/*
 * Keeps what is known about a device, namely its boot header, addresses, message and memory image,
 * and reports changes through event handlers. A raw boot block is checked for its signature,
 * decoded field by field into the header, and then announced. Memory operations here work on sizes
 * and on the image already held, without touching a port. Nothing takes a lock, and handlers are
 * called directly from the method that raises them.
 */
#include "DeviceUnit.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace kiv {
namespace {

// Low byte first: bytes 34 12 give 0x1234. The caller must keep Offset + 1 inside the block.
std::uint16_t Word(const std::uint8_t* Block, std::size_t Offset)
{
    return static_cast<std::uint16_t>(Block[Offset] | (Block[Offset + 1] << 8));
}

// The board name carries one character per byte with the byte's value as its code; our
// strings are UTF-8, so codes from 0x80 up take two bytes.
void AppendCodePoint(std::string& Text, std::uint8_t Code)
{
    if (Code < 0x80) {
        Text.push_back(static_cast<char>(Code));
    } else {
        // Two bytes suffice for codes up to 0xFF: 0xE9 becomes C3 A9.
        Text.push_back(static_cast<char>(0xC0 | (Code >> 6)));
        Text.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
    }
}

std::string HexByte(std::uint8_t Value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", Value);
    return text;
}

}  // namespace

void TDevice::GetBootHeader(TBootHeader& Header) { Header = BootHeader; }

std::uint32_t TDevice::GetBootAddress() { return BootAddress; }

std::int32_t TDevice::GetAppDeviceID() { return AppDeviceID; }

std::int32_t TDevice::GetAppVersion() { return AppVersion; }

bool TDevice::ReadMemory(std::int32_t PageCount, std::int32_t PageSize, const TProgressEvent&)
{
    // Widened before multiplying, since 65536 pages of 65536 bytes would overflow 32 bits and slip
    // past the limit.
    CheckSize(static_cast<std::int64_t>(PageCount) * PageSize);
    return true;
}

// The result is a flat list with three strings per difference: decimal offset, byte from Data,
// byte from Memory. Data 0x0A against 0xFF at offset 5 gives "5", "0A", "FF". An empty list means
// that the first Count bytes match.
std::vector<std::string> TDevice::CompareMemory(std::span<const std::uint8_t> Data,
                                                std::int32_t Count)
{
    if (Count < 0 || static_cast<std::size_t>(Count) > Data.size() ||
        static_cast<std::size_t>(Count) > Memory.size())
        throw std::invalid_argument("CompareMemory: count " + std::to_string(Count) +
                                    " beyond the data (" + std::to_string(Data.size()) +
                                    ") or the memory image");
    std::vector<std::string> differences;
    for (std::int32_t i = 0; i < Count; ++i) {
        if (Data[i] == Memory[i])
            continue;
        differences.push_back(std::to_string(i));
        differences.push_back(HexByte(Data[i]));
        differences.push_back(HexByte(Memory[i]));
    }
    return differences;
}

// A count equal to BootAddress still passes, as its last byte lies just below that address.
void TDevice::CheckSize(std::int64_t Count) const
{
    if (Count > static_cast<std::int64_t>(BootAddress))
        throw EDeviceException("Количество " + std::to_string(Count) + " байт больше адреса Boot " +
                               std::to_string(BootAddress) + " байт");
}

// Header and source are set before the event, so the handler sees the new values. A block without
// the signature raises first, leaving both unchanged and the handler uncalled.
void TDevice::DecodeBootPar(const TBootParBlock& Block)
{
    DecodeBootParInto(Block, BootHeader);
    BootHeaderSource = TBootHeaderSource::FullBlock;
    Notify(OnBootHeader);
}

void TDevice::DecodeBootParInto(const TBootParBlock& Block, TBootHeader& Header)
{
    const TBootParBlock copy = Block;  // Block may belong to the device itself
    const std::uint8_t* b = copy.data();
    // As bytes the block must begin 47 47 34 12. The test precedes every assignment, so a rejected
    // block leaves Header as it was.
    if (Word(b, 0) != 0x4747 || Word(b, 2) != 0x1234)
        throw EDeviceException("Не обнаружена область BootPar");

    Header.Processor = b[4];
    Header.DeviceID = Word(b, 6);
    Header.BootID = Word(b, 8);
    Header.BootVer = Word(b, 10);
    Header.VerSecF = Word(b, 12);
    // 0x00 and 0xFF are padding wherever they stand; a 0x00 does not end the name.
    Header.Name.clear();
    for (std::size_t i = 14; i < 30; ++i)
        if (b[i] != 0x00 && b[i] != 0xFF)
            AppendCodePoint(Header.Name, b[i]);
    Header.Revision = Word(b, 30);
    Header.Modification = Word(b, 32);
    Header.KeyID = Word(b, 36);
    Header.ParAppBoot = Word(b, 38);
    // One hexadecimal digit per byte, byte 40 the least significant.
    std::uint32_t mac = 0;
    // Masking keeps a byte's high half out of the next digit. Bytes 01 02 03 04 05 06 07 08 give
    // 0x87654321, which the signed MAC field then holds as a negative number.
    for (unsigned k = 0; k < 8; ++k)
        mac |= static_cast<std::uint32_t>(b[40 + k] & 0x0F) << (4 * k);
    Header.MAC = static_cast<std::int32_t>(mac);
}

void TDevice::GetDeviceMessage(std::string& Text) const { Text = DeviceMessage; }

void TDevice::SetOnConnected(TNotifyEvent Event) { OnConnected = std::move(Event); }

void TDevice::SetOnDisconnected(TNotifyEvent Event) { OnDisconnected = std::move(Event); }

void TDevice::SetOnDeviceMessage(TNotifyEvent Event) { OnDeviceMessage = std::move(Event); }

void TDevice::SetOnBootHeader(TNotifyEvent Event) { OnBootHeader = std::move(Event); }

// An event with no handler set is skipped, so raising one needs no check by the caller.
void TDevice::Notify(const TNotifyEvent& Event)
{
    if (Event)
        Event(*this);
}

}  // namespace kiv
