/*
 * Plays the device's part of a bootloader protocol over an in-memory flash image, with no I/O of
 * its own. The constructor settles page size, addressing form and boot area from the options, then
 * lays image, boot block and single-byte differences into memory in that order. After that Feed
 * takes one byte at a time, echoes it and collects it in Frame_ until FrameLength is reached;
 * Answer then dispatches on the first byte and appends the reply behind the echo. Memory_ is
 * shared by reads and page writes, so a written page can be read back, while Silent_ cuts off echo
 * and answer alike.
 */
#include "SimProtocolUnit.h"

#include <algorithm>

namespace kiv::sim {
namespace {

constexpr std::uint8_t CmdReadRam = 0x01;
constexpr std::uint8_t CmdRead16 = 0x04;
constexpr std::uint8_t CmdWrite16 = 0x05;
constexpr std::uint8_t CmdBootBuffer = 0x06;
constexpr std::uint8_t CmdRead32 = 0x08;
constexpr std::uint8_t CmdWrite32 = 0x09;
constexpr std::uint8_t CmdPing = 0x2C;

// Offsets without the 0x80 at which the block lies; Answers16BitRead adds it before comparing.
constexpr std::uint32_t SearchAddresses[] = {0xE000, 0x7000, 0x3800};

// Little-endian, low 16 bits only: 0x12345 is stored as 45 23, and -1 as FF FF.
void Put16(std::uint8_t* At, std::int32_t Value)
{
    At[0] = static_cast<std::uint8_t>(Value & 0xFF);
    At[1] = static_cast<std::uint8_t>((Value >> 8) & 0xFF);
}

// The block stores one byte per character, the character's code; so only U+0001..U+00FF.
std::vector<std::uint8_t> NameBytes(const std::string& Utf8)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < Utf8.size();) {
        const auto lead = static_cast<std::uint8_t>(Utf8[i]);
        std::uint32_t code = lead;
        // Only two-byte sequences can yield U+0080..U+00FF, so any other lead byte is refused. C3
        // A9 gives (0x03 << 6) | 0x29 = 0xE9.
        if (lead >= 0x80) {
            if ((lead & 0xE0) != 0xC0 || i + 1 >= Utf8.size() ||
                (static_cast<std::uint8_t>(Utf8[i + 1]) & 0xC0) != 0x80)
                throw ESimError("board name: character at byte " + std::to_string(i) +
                                " is outside U+0001..U+00FF or not UTF-8");
            code = ((lead & 0x1Fu) << 6) | (static_cast<std::uint8_t>(Utf8[i + 1]) & 0x3Fu);
            ++i;
        }
        ++i;
        // C4 80 is well-formed UTF-8 but decodes to 0x100, which has no one-byte code, so it stops
        // here.
        if (code == 0 || code > 0xFF)
            throw ESimError("board name: character at byte " + std::to_string(i - 1) +
                            " is outside U+0001..U+00FF");
        out.push_back(static_cast<std::uint8_t>(code));
    }
    // Counted in characters after decoding, not in UTF-8 bytes. A longer name would run from byte
    // 14 of the block into the revision at byte 30.
    if (out.size() > 16)
        throw ESimError("board name: " + std::to_string(out.size()) +
                        " characters, the block holds 16");
    return out;
}

// Any negative value falls back to DeviceType; 0 is taken as a real identifier. The result feeds
// the full block and the default page size, whereas addressing form and boot area go by DeviceType
// itself.
std::int32_t BootDeviceID(const TSimOptions& Options)
{
    return Options.BootDeviceID < 0 ? Options.DeviceType : Options.BootDeviceID;
}

}  // namespace

bool UsesAddress4b(std::int32_t DeviceType)
{
    // Only the low byte decides, so 365 (0x16D) counts as 109.
    switch (DeviceType & 0xFF) {
    case 109: case 111: case 117: case 118: case 129: case 130: case 131: case 132:
        return true;
    default:
        return false;
    }
}

bool UsesShortBlock(std::int32_t DeviceType)
{
    return UsesAddress4b(DeviceType) || IsKiv11Extender(DeviceType) ||
           IsKiv11keyboard(DeviceType) || IsRm17(DeviceType) || IsNetvik(DeviceType);
}

std::uint32_t DefaultPageSize(std::uint8_t Processor, std::int32_t DeviceID)
{
    // The device kind outranks the processor: one of these kinds gets 1024 even with processor 4,
    // which otherwise means 256.
    if (IsKiv11Extender(DeviceID) || IsRm17(DeviceID) || IsNetvik(DeviceID))
        return 1024;
    switch (Processor) {
    case 4: return 256;
    case 5: case 6: case 7: return 1024;
    case 8: return 2048;
    default: return 128;
    }
}

std::array<std::uint8_t, 64> BuildFullBootBlock(const TSimOptions& Options)
{
    std::array<std::uint8_t, 64> b;
    // Bytes that no field below sets, such as 5, 34, 35 and the tail from 48 on, keep the erased
    // value, as does the unused end of a short name.
    b.fill(0xFF);
    const std::uint8_t magic[] = {0x47, 0x47, 0x34, 0x12};
    const std::uint8_t swapped[] = {0x47, 0x47, 0x12, 0x34};
    std::copy_n(Options.BadMagic ? swapped : magic, 4, b.begin());
    b[4] = Options.Processor;
    Put16(&b[6], BootDeviceID(Options));
    Put16(&b[8], Options.BootID);
    Put16(&b[10], Options.BootVer);
    Put16(&b[12], Options.VerSecF);
    const auto name = NameBytes(Options.Name);
    std::copy(name.begin(), name.end(), b.begin() + 14);
    Put16(&b[30], Options.Revision);
    Put16(&b[32], Options.Modification);
    Put16(&b[36], Options.KeyID);
    Put16(&b[38], Options.ParAppBoot);
    // One hexadecimal digit per byte, byte 40 the least significant.
    for (int k = 0; k < 8; ++k)
        b[40 + k] = static_cast<std::uint8_t>((Options.MAC >> (4 * k)) & 0x0F);
    return b;
}

std::array<std::uint8_t, 128> BuildShortBootAnswer(const TSimOptions& Options)
{
    std::array<std::uint8_t, 128> b;
    // Bytes 6 to 9 lie between the fields and stay 0xFF, as does everything from byte 14 on.
    b.fill(0xFF);
    Put16(&b[0], Options.DeviceType);
    Put16(&b[2], Options.Version);
    Put16(&b[4], Options.Configurator);
    Put16(&b[10], Options.ParAppBoot);
    Put16(&b[12], Options.BootID);
    return b;
}

TSimProtocol::TSimProtocol(TSimOptions Options)
    : Options_(std::move(Options)), Memory_(MemorySize, 0xFF), Ram_(0x10000, 0)
{
    // The parameter has already been moved from, so the body must read Options_ and not Options.
    const std::int32_t kind = BootDeviceID(Options_);
    // An explicit size wins and 0 asks for the default. Either result is checked below, because
    // FrameLength and AnswerWrite both depend on it.
    PageSize_ = Options_.PageSize ? Options_.PageSize : DefaultPageSize(Options_.Processor, kind);
    if (PageSize_ != 128 && PageSize_ != 256 && PageSize_ != 1024 && PageSize_ != 2048)
        throw ESimError("page size " + std::to_string(PageSize_) +
                        ": must be 128, 256, 1024 or 2048");
    Address4b_ = UsesAddress4b(Options_.DeviceType);
    if (Options_.BootArea < 0)
        BootArea_ = IsKiv11Extender(Options_.DeviceType) || IsKiv11keyboard(Options_.DeviceType) ||
                            IsRm17(Options_.DeviceType)
                        ? 0x7000u
                        : 0xE000u;
    else
        BootArea_ = static_cast<std::uint32_t>(Options_.BootArea);
    if (BootArea_ != 0 && BootArea_ != 0xE000 && BootArea_ != 0x7000 && BootArea_ != 0x3800)
        throw ESimError("boot area " + std::to_string(BootArea_) +
                        ": must be 0xE000, 0x7000, 0x3800 or none");
    if (Options_.Image.size() > MemorySize)
        throw ESimError("image of " + std::to_string(Options_.Image.size()) +
                        " bytes does not fit the memory of " + std::to_string(MemorySize));
    // A shorter image leaves the remainder at 0xFF. The boot block goes on top of the image and
    // the differences on top of both, so a difference can also damage the block on purpose.
    std::copy(Options_.Image.begin(), Options_.Image.end(), Memory_.begin());
    // Built even when not placed, so a bad name is refused for every kind of device.
    const auto block = BuildFullBootBlock(Options_);
    // For area 0xE000 the block fills 0xE080..0xE0BF. Devices with the short layout deliver their
    // parameters through CmdBootBuffer, so their image is left as given.
    if (BootArea_ != 0 && !UsesShortBlock(Options_.DeviceType))
        std::copy(block.begin(), block.end(), Memory_.begin() + BootArea_ + 0x80);
    for (const auto& [offset, value] : Options_.Diffs) {
        if (offset >= MemorySize)
            throw ESimError("difference at " + std::to_string(offset) + " lies outside memory");
        Memory_[offset] = value;
    }
    // RAM holds one byte per value: device type 300 reads back as 44, though the short block
    // carries all 16 bits.
    Ram_[RamDeviceType] = static_cast<std::uint8_t>(Options_.DeviceType & 0xFF);
    Ram_[RamAppVersion] = static_cast<std::uint8_t>(Options_.Version & 0xFF);
}

void TSimProtocol::SetSilent(bool Silent)
{
    Silent_ = Silent;
    Frame_.clear();  // an unplugged device hears nothing of the frame it was in
}

void TSimProtocol::ResetFrame() { Frame_.clear(); }

std::vector<std::uint8_t> TSimProtocol::Memory(std::uint32_t Address, std::uint32_t Count) const
{
    if (Address >= MemorySize)
        return {};
    // Clips at the end of memory: 64 bytes asked for at 0x5FFF0 come back as 16.
    const std::uint32_t n = std::min(Count, MemorySize - Address);
    return {Memory_.begin() + Address, Memory_.begin() + Address + n};
}

void TSimProtocol::SetMemory(std::uint32_t Address, const std::vector<std::uint8_t>& Bytes)
{
    // Bytes past the end are dropped silently, and PagesWritten_ does not change, since this is
    // not a write by protocol.
    for (std::size_t i = 0; i < Bytes.size() && Address + i < MemorySize; ++i)
        Memory_[Address + i] = Bytes[i];
}

// Lengths include the command byte. With 256-byte pages a 16-bit write takes 1 + 2 + 256 = 259
// bytes and a 32-bit one 261.
std::size_t TSimProtocol::FrameLength(std::uint8_t Command) const
{
    // Commands of the other addressing form are unknown to this bootloader: echo only.
    switch (Command) {
    case CmdReadRam: return 3;
    case CmdRead16: return Address4b_ ? 1 : 3;
    case CmdWrite16: return Address4b_ ? 1 : 3 + PageSize_;
    case CmdRead32: return Address4b_ ? 5 : 1;
    case CmdWrite32: return Address4b_ ? 5 + PageSize_ : 1;
    default: return 1;
    }
}

bool TSimProtocol::InWriteFrame() const
{
    // A write command of the other addressing form has length 1, so Feed completes and clears it
    // at once and it is never seen here.
    return !Frame_.empty() && (Frame_[0] == CmdWrite16 || Frame_[0] == CmdWrite32);
}

bool TSimProtocol::Feed(std::uint8_t Byte, std::vector<std::uint8_t>& Out)
{
    // The index counts from 0 and advances for bytes ignored in silence too. SilentAfter = 0
    // therefore mutes the device from its first byte, and once the index is reached each further
    // byte sets Silent_ again.
    const std::uint64_t index = Received_++;
    if (Options_.SilentAfter && index >= *Options_.SilentAfter)
        Silent_ = true;
    if (Silent_)
        return false;
    // The line interface hands every byte straight back.
    Out.push_back(Options_.GarbleEcho ? static_cast<std::uint8_t>(~Byte) : Byte);
    Frame_.push_back(Byte);
    if (Frame_.size() < FrameLength(Frame_[0]))
        return false;
    Answer(Out);
    // Answer still reads the header and page data from Frame_, so it may be cleared only after the
    // call.
    LastCommand_ = Frame_[0];
    Frame_.clear();
    return true;
}

bool TSimProtocol::Answers16BitRead(std::uint32_t Address) const
{
    // Without a boot area just the exact addresses 0xE080, 0x7080 and 0x3880 stay unanswered;
    // other reads return memory.
    if (BootArea_ == 0)
        return std::none_of(std::begin(SearchAddresses), std::end(SearchAddresses),
                            [&](std::uint32_t a) { return Address == a + 0x80; });
    // The boot section sits at the top of the flash: 16, 32 or 64 KiB.
    const std::uint32_t flashEnd = BootArea_ == 0x3800   ? 0x4000
                                   : BootArea_ == 0x7000 ? 0x8000
                                                         : 0x10000;
    // The whole 64-byte read must fit. With area 0x3800 a read at 0x3FC0 ends exactly at 0x4000
    // and is answered; one at 0x3FC1 is not.
    return Address + ReadPageSize <= flashEnd;
}

void TSimProtocol::Answer(std::vector<std::uint8_t>& Out)
{
    const auto& f = Frame_;
    switch (f[0]) {
    case CmdReadRam:
        Out.push_back(Ram_[f[1] | (f[2] << 8)]);
        break;
    case CmdPing:
        // Comes on top of the echo, so the sender gets 2C 2C, or D3 2C with a garbled echo.
        Out.push_back(CmdPing);
        break;
    case CmdBootBuffer:
        // Even without a block the frame counts as complete: Feed returns true and LastCommand()
        // reports the command.
        if (UsesShortBlock(Options_.DeviceType) && !Options_.MuteBootBuffer) {
            const auto answer = BuildShortBootAnswer(Options_);
            Out.insert(Out.end(), answer.begin(), answer.end());
        }
        break;
    case CmdRead16:
        if (!Address4b_)
            AnswerRead(static_cast<std::uint32_t>(f[1] | (f[2] << 8)), true, Out);
        break;
    case CmdRead32:
        // The top byte is widened to unsigned before the shift, because shifting 0x80 or more by
        // 24 would not fit a signed int.
        if (Address4b_)
            AnswerRead(static_cast<std::uint32_t>(f[1] | (f[2] << 8) | (f[3] << 16)) |
                           (static_cast<std::uint32_t>(f[4]) << 24),
                       false, Out);
        break;
    case CmdWrite16:
        if (!Address4b_)
            AnswerWrite(static_cast<std::uint32_t>(f[1] | (f[2] << 8)), 3, Out);
        break;
    case CmdWrite32:
        if (Address4b_)
            AnswerWrite(static_cast<std::uint32_t>(f[1] | (f[2] << 8) | (f[3] << 16)) |
                            (static_cast<std::uint32_t>(f[4]) << 24),
                        5, Out);
        break;
    default:
        break;  // unknown byte: the echo was all
    }
}

void TSimProtocol::AnswerRead(std::uint32_t Address, bool Silent16, std::vector<std::uint8_t>& Out)
{
    // Beyond the flash the device has nothing to say; the reader's time-out tells it so.
    if (Address >= MemorySize || MemorySize - Address < ReadPageSize)
        return;
    if (Silent16 && !Answers16BitRead(Address))
        return;
    Out.insert(Out.end(), Memory_.begin() + Address, Memory_.begin() + Address + ReadPageSize);
}

void TSimProtocol::AnswerWrite(std::uint32_t Address, std::size_t HeaderLength,
                               std::vector<std::uint8_t>& Out)
{
    const bool fits = Address < MemorySize && MemorySize - Address >= PageSize_;
    // Only a write at the exact start of the page is refused. With 256-byte pages and NakPage 3
    // that is address 0x300; 0x310 has the same index but goes through.
    const bool refused = Options_.NakPage && Address / PageSize_ == *Options_.NakPage &&
                         Address % PageSize_ == 0;
    // Memory and the page counter stay untouched when NakByte is sent.
    if (!fits || refused) {
        Out.push_back(NakByte);
        return;
    }
    // Frame_ holds exactly HeaderLength + PageSize_ bytes here, so the copy stays within the range
    // that fits has checked.
    std::copy(Frame_.begin() + static_cast<long>(HeaderLength), Frame_.end(),
              Memory_.begin() + Address);
    ++PagesWritten_;
    Out.push_back(AckByte);
}

}  // namespace kiv::sim
