/*
 * Loads a firmware file, checks it against a device, and writes, compares or reads back device
 * memory. LoadFromFile fills FileHeader, the counts and Image; SetPort creates the device and
 * Connect starts its link, whose events refresh DeviceHeader. CheckCompatibility compares the two
 * headers, while Write and Compare need both a loaded file with firmware and a device.
 * HalfWritten_ remembers the identities of devices whose write did not complete or did not verify,
 * and VerifyPending_ ties a completed write to the comparison that judges it.
 */
#include "KivUpdaterUnit.h"

#include "FileIOUnit.h"
#include "XmlFileUnit.h"
#include "NumberTextUnit.h"
#include "PlatformText.h"
#include "Trace.h"


#include <algorithm>
#include <cstddef>
#include <span>

namespace kiv {
namespace {

std::int32_t ReadIntAttribute(std::string_view name, const pugi::xml_node& node,
                              std::uint8_t& sum)
{
    return AttributeToInt(TKivUpdater::ReadAttribute(name, node, sum), name);
}

// Leaves the sum alone: for these attributes LoadFromFile adds the low byte of the number instead
// of the characters of its text.
std::int32_t ReadIntAttributeValue(std::string_view name, const pugi::xml_node& node)
{
    return AttributeToInt(TKivUpdater::ReadAttributeValue(name, node), name);
}

// Keeps the low eight bits, for negative values too: 300 gives 44 and -1 gives 255.
std::uint8_t LowByte(std::int64_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Board names as the user's locale collates them: names it treats as equal are equal, while
// case and accents count (tertiary strength); canonically equivalent spellings such as a
// precomposed letter and its decomposed form are equal.
bool SameBoardName(const std::string& a, const std::string& b)
{
    // Identical bytes need no collation, so the usual match skips the locale call.
    if (a == b)
        return true;
    std::string failure;
    const bool same = text::SameInUserLocale(a, b, failure);
    if (!failure.empty())
        Trace("Сравнение имён платы без учёта языка: " + failure);
    return same;
}

std::string Decimal(std::int32_t value) { return std::to_string(value); }

// Replaces a device error by one whose message starts with the operation's prefix.
template <class TAction>
auto WithDevicePrefix(const char* prefix, TAction&& action)
{
    // Rewrites EDeviceException alone; other exceptions, such as the EUpdaterStateError raised
    // inside Write, pass through without the prefix.
    try {
        return action();
    } catch (const EDeviceException& e) {
        throw EDeviceException(prefix + e.Message());
    }
}

constexpr std::int32_t ReadBlockSize = 64;

}  // namespace

// Keeps a reference to the document, so the caller's document must outlive the updater.
TKivUpdater::TKivUpdater(pugi::xml_document& document)
    : Document(document), Image(std::make_unique<TImage>())
{
    Image->fill(0xFF);
}

TKivUpdater::~TKivUpdater()
{
    // The device goes first: its link thread must stop before the handlers' owner goes.
    Device.reset();
}

std::string TKivUpdater::ReadAttribute(std::string_view Name, const pugi::xml_node& Node,
                                       std::uint8_t& Sum)
{
    // A missing attribute throws here, before Sum is touched. The addition below wraps modulo 256.
    std::string value = ReadAttributeValue(Name, Node);
    Sum = static_cast<std::uint8_t>(Sum + Utf16LowByteSum(value));
    return value;
}

std::string TKivUpdater::ReadAttributeValue(std::string_view Name, const pugi::xml_node& Node)
{
    const pugi::xml_attribute attribute = Node.attribute(std::string(Name).c_str());
    if (!attribute)
        throw EInvalidXMLException("Отсутсвует атрибут " + std::string(Name));
    return attribute.value();
}

// Depends on FileHeader, so it is meaningful only once the header has been read. The device kind
// overrides the processor: Processor 8 gives 2048, but with a DeviceID that IsRm17 accepts the
// result is 1024.
std::int32_t TKivUpdater::GetPageSize() const
{
    std::int32_t size = 128;
    switch (FileHeader.Processor) {
    case 4: size = 256; break;
    case 5:
    case 6:
    case 7: size = 1024; break;
    case 8: size = 2048; break;
    default: break;
    }
    if (IsKiv11Extender(FileHeader.DeviceID) || IsRm17(FileHeader.DeviceID) ||
        IsNetvik(FileHeader.DeviceID))
        size = 1024;
    return size;
}

// Rounds CountBytes up to a whole page, since the file carries its last page in full. With 1000
// bytes and 128-byte pages the rest is 104, so the length is 1000 + 128 - 104 = 1024. The 64-bit
// arithmetic keeps a count near the 32-bit limit from overflowing.
std::int64_t TKivUpdater::GetPayloadLength() const
{
    const std::int64_t page = GetPageSize();
    const std::int64_t length = CountBytes;
    const std::int64_t rest = length % page;
    return rest == 0 ? length : length + page - rest;
}

pugi::xml_node TKivUpdater::ParseFile(const std::string& FileName)
{
    std::string buffer;
    try {
        buffer = ReadWholeFile(FileName);
    } catch (const EFileTooLargeError& e) {
        // Larger than any firmware file can be: a fault of the file, not of reading it.
        throw EInvalidXMLException(e.Message());
    }
    ParseXmlDocument(Document, buffer, "Ошибка разбора XML в файле " + FileName);
    // The node points into Document, so it is valid only until the document is parsed again or
    // destroyed.
    return Document.document_element();
}

// Must run before ReadPayload, which indexes the image without a bound check of its own, and after
// the header is read, because the page size comes from it. Negative counts are refused first so
// that the later products and remainders make sense. With 128-byte pages and CountBytes 1000, 7
// pages (896 bytes) are refused and 8 pages (1024 bytes) pass.
void TKivUpdater::CheckCountsFitImage() const
{
    if (CountBytes < 0)
        throw EInvalidXMLException("Неверный размер прошивки: CountBytes = " +
                                   std::to_string(CountBytes));
    if (CountPages < 0)
        throw EInvalidXMLException("Неверное число страниц прошивки: CountPages = " +
                                   std::to_string(CountPages));
    const std::int64_t length = GetPayloadLength();
    if (length > ImageSize)
        throw EInvalidXMLException("Размер прошивки " + std::to_string(length) +
                                   " байт больше объёма образа " + std::to_string(ImageSize) +
                                   " байт");
    // The pages are what a write sends and a comparison checks: bytes past them would be
    // counted in the file but never reach the device.
    const std::int64_t pages = std::int64_t{CountPages} * GetPageSize();
    if (pages < CountBytes)
        throw EInvalidXMLException("Страницы прошивки не вмещают её: " +
                                   std::to_string(CountPages) + " страниц по " +
                                   std::to_string(GetPageSize()) + " байт (" +
                                   std::to_string(pages) + " байт) меньше CountBytes " +
                                   std::to_string(CountBytes) + " байт");
    // A write sends CountPages whole pages from the image.
    const std::int64_t written = std::int64_t{CountPages} * GetPageSize();
    if (written > ImageSize)
        throw EInvalidXMLException("Запись " + std::to_string(CountPages) + " страниц по " +
                                   std::to_string(GetPageSize()) + " байт (" +
                                   std::to_string(written) + " байт) больше объёма образа " +
                                   std::to_string(ImageSize) + " байт");
}

// Decodes two hex digits per byte, high digit first: "A7" becomes 10 * 16 + 7 = 167. Characters
// past Length bytes are ignored. The padding that fills the last page is decoded and summed as
// well. An error part of the way leaves the image partly overwritten, which is why FileLoaded is
// still false at this point.
void TKivUpdater::ReadPayload(std::string_view Text, std::int64_t Length, std::uint8_t& Sum)
{
    const auto needed = static_cast<std::size_t>(Length) * 2;
    for (std::size_t i = 0; i < static_cast<std::size_t>(Length); ++i) {
        const std::size_t at = 2 * i;
        if (at + 2 > Text.size())
            throw EConvertError("Данные прошивки короче нужного: нужно " +
                                std::to_string(needed) + " шестнадцатеричных цифр, есть " +
                                std::to_string(Text.size()));
        const int high = HexDigit(Text[at]);
        const int low = HexDigit(Text[at + 1]);
        if (high < 0 || low < 0)
            throw EConvertError("Неверная шестнадцатеричная пара '" +
                                std::string(Text.substr(at, 2)) + "' в данных прошивки: символы " +
                                std::to_string(at) + "-" + std::to_string(at + 1) + " (байт " +
                                std::to_string(i) + ")");
        const auto byte = static_cast<std::uint8_t>(high * 16 + low);
        (*Image)[i] = byte;
        Sum = static_cast<std::uint8_t>(Sum + byte);
    }
}

// Fills the header, counts and image from one file. The members are overwritten as the reading
// goes, so a failure can leave a mix of old and new values; FileLoaded, cleared first and set
// last, tells whether they may be used.
void TKivUpdater::LoadFromFile(const std::string& FileName)
{
    FileLoaded = false;
    VerifyPending_.reset();  // a comparison with another file verifies nothing
    const pugi::xml_node root = ParseFile(FileName);

    std::uint8_t sum = 0;
    // Cut to one byte after the conversion, while the sum takes the whole text of the attribute.
    FileHeader.Processor = LowByte(ReadIntAttribute("processor", root, sum));
    FileHeader.DeviceID = ReadIntAttribute("deviceID", root, sum);
    FileHeader.BootID = ReadIntAttribute("bootID", root, sum);
    FileHeader.BootVer = ReadIntAttribute("bootVer", root, sum);
    FileHeader.VerSecF = ReadIntAttribute("verSecF", root, sum);
    FileHeader.Name = ReadAttribute("name", root, sum);
    FileHeader.Revision = ReadIntAttribute("revision", root, sum);
    FileHeader.Modification = ReadIntAttribute("modification", root, sum);
    FileHeader.KeyID = ReadIntAttribute("keyID", root, sum);

    // These three and the counts below enter the sum by the low byte of their value, in the loop
    // further down.
    FileHeader.AppDeviceID = ReadIntAttributeValue("AppDeviceID", root);
    FileHeader.AppVersion = ReadIntAttributeValue("AppVersion", root);
    FileHeader.AppConfigurator = ReadIntAttributeValue("AppConfigurator", root);

    // Optional: absent or not a number means "no compatibility parameter" (-1); a present
    // text still counts in the sum.
    try {
        FileHeader.ParAppBoot = ReadIntAttribute("ParAppBoot", root, sum);
    } catch (const EInvalidXMLException&) {
        FileHeader.ParAppBoot = -1;
    } catch (const EConvertError&) {
        FileHeader.ParAppBoot = -1;
    }
    // The file names no particular device; the MAC matters only in DeviceHeader, as part of the
    // identity.
    FileHeader.MAC = 0;

    CountBytes = ReadIntAttributeValue("CountBytes", root);
    CountPages = ReadIntAttributeValue("CountPages", root);
    const std::int32_t checksum = ReadIntAttributeValue("checksum", root);
    Checksum = LowByte(checksum);

    // The checksum is itself one of the terms and is chosen to bring the total to zero modulo 256:
    // if the rest adds up to 0x3A, its low byte must be 0xC6.
    for (const std::int32_t value : {CountBytes, CountPages, FileHeader.AppDeviceID,
                                     FileHeader.AppVersion, FileHeader.AppConfigurator, checksum})
        sum = static_cast<std::uint8_t>(sum + LowByte(value));

    // Rounds up to 64-byte blocks: 1000 bytes give 15 full blocks and a rest of 40, so 16.
    CompareBlocks = CountBytes / 64 + (CountBytes % 64 != 0 ? 1 : 0);

    CheckCountsFitImage();

    // CountPages may cover more than the payload, so without the fill a write could send bytes
    // left over from the file loaded before.
    Image->fill(0xFF);
    ReadPayload(root.text().get(), GetPayloadLength(), sum);

    if (sum != 0)
        throw EInvalidXMLException("Контрольная сумма не совпадает");
    FileLoaded = true;
}

}  // namespace kiv

namespace kiv {

// Takes effect at the next SetPort; a device that already exists keeps the function it was given.
void TKivUpdater::SetWakeFunction(TWakeFunction Wake) { Wake_ = std::move(Wake); }

// Used from the next SetPort on; an empty factory means a plain TLocalDevice.
void TKivUpdater::SetDeviceFactory(TDeviceFactory Factory) { Factory_ = std::move(Factory); }

TLocalDevice& TKivUpdater::RequireDevice() const
{
    if (!Device)
        throw EUpdaterStateError("Прибор не выбран: не задан COM порт");
    return *Device;
}

void TKivUpdater::RequireFile() const
{
    if (!FileLoaded)
        throw EUpdaterStateError("Не загружен файл с прошивкой");
}

// Replaces the device and forgets the old one's header. The new device has no handlers and no
// running link until Connect is called. HalfWritten_ is kept on purpose of its key: it goes by
// device identity, not by port.
void TKivUpdater::SetPort(const std::string& PortName)
{
    // The reference goes first, so a failing shutdown leaves the updater without a device
    // rather than with a half-stopped one.
    if (std::unique_ptr<TLocalDevice> old = std::move(Device))
        old->Shutdown();
    std::unique_ptr<TLocalDevice> device =
        Factory_ ? Factory_(PortName) : std::make_unique<TLocalDevice>(PortName);
    if (!device)
        throw EUpdaterStateError("Не удалось создать прибор для порта " + PortName);
    if (Wake_)
        device->SetWakeFunction(Wake_);
    Device = std::move(device);
    Connected = false;
    DeviceHeader = TBootHeader{};
    DeviceHeaderSource = TBootHeaderSource::None;
}

void TKivUpdater::Connect(TNotifyEvent OnConnected, TNotifyEvent OnDisconnected,
                          TNotifyEvent OnDeviceMessage)
{
    TLocalDevice& device = RequireDevice();
    // Wraps a handler so that DeviceHeader is refreshed before the handler runs and can rely on
    // it. An empty handler still gets the refresh. OnDisconnected is not wrapped, so the last
    // header stays in place.
    const auto withHeader = [this](TNotifyEvent Handler) {
        return [this, Handler = std::move(Handler)](TDevice& Sender) {
            TakeDeviceHeader(Sender);
            if (Handler)
                Handler(Sender);
        };
    };
    device.SetOnConnected(withHeader(std::move(OnConnected)));
    device.SetOnDisconnected(std::move(OnDisconnected));
    device.SetOnBootHeader([this](TDevice& Sender) { BootHeaderReceived(Sender); });
    device.SetOnDeviceMessage(withHeader(std::move(OnDeviceMessage)));
    // Comes after the handlers are set, so that no event of the link is lost.
    device.StartLink();
}

void TKivUpdater::BootHeaderReceived(TDevice& Sender) { TakeDeviceHeader(Sender); }

void TKivUpdater::TakeDeviceHeader(TDevice& Sender)
{
    Sender.GetBootHeader(DeviceHeader);
    DeviceHeaderSource = Sender.BootHeaderSource;
}

// Follows the state of the connection in the application fields of DeviceHeader. Disconnecting
// clears just those three; DeviceID and MAC stay, so IsHalfWritten still speaks of the same
// device.
void TKivUpdater::SetConnected(bool Value)
{
    if (Value) {
        // Throws without a device before Connected is changed.
        TLocalDevice& device = RequireDevice();
        Connected = true;
        DeviceHeader.AppDeviceID = device.GetAppDeviceID();
        DeviceHeader.AppVersion = device.GetAppVersion();
        DeviceHeader.AppConfigurator = device.AppConfigurator;
        return;
    }
    Connected = false;
    DeviceHeader.AppDeviceID = 0;
    DeviceHeader.AppVersion = 0;
    DeviceHeader.AppConfigurator = 0;
}

bool TKivUpdater::CheckField(bool Equal, int Tag, const std::string& FileValue,
                             const std::string& DeviceValue)
{
    // The entry has the form tag=file:device; tag 2 with 5 in the file and 7 in the device gives
    // "2=5:7".
    if (!Equal)
        Mismatches.push_back(std::to_string(Tag) + "=" + FileValue + ":" + DeviceValue);
    return Equal;
}

// The device's ParAppBoot picks the rule: 65535 asks for a full match of the listed header fields,
// while another value reduces it to DeviceID and ParAppBoot itself. A file without the attribute
// holds -1 and so differs from a device that reports, say, 3. BootVer takes no part in either
// case. The mismatch list is rebuilt on each call.
bool TKivUpdater::CheckCompatibility()
{
    Mismatches.clear();
    const TBootHeader& f = FileHeader;
    const TBootHeader& d = DeviceHeader;
    const auto number = [this](int tag, std::int32_t file, std::int32_t device) {
        return CheckField(file == device, tag, Decimal(file), Decimal(device));
    };
    bool ok = true;
    // The check stands to the left of && so that it runs even when ok is already false.
    if (d.ParAppBoot == 65535) {
        // Every pair is checked, so the list names all that differ.
        ok = number(hfProcessor, f.Processor, d.Processor) && ok;
        ok = number(hfDeviceID, f.DeviceID, d.DeviceID) && ok;
        ok = number(hfBootID, f.BootID, d.BootID) && ok;
        ok = number(hfVerSecF, f.VerSecF, d.VerSecF) && ok;
        ok = number(hfRevision, f.Revision, d.Revision) && ok;
        ok = CheckField(SameBoardName(f.Name, d.Name), hfName, f.Name, d.Name) && ok;
        ok = number(hfModification, f.Modification, d.Modification) && ok;
        ok = number(hfKeyID, f.KeyID, d.KeyID) && ok;
    } else {
        ok = number(hfDeviceID, f.DeviceID, d.DeviceID) && ok;
        ok = number(hfParAppBoot, f.ParAppBoot, d.ParAppBoot) && ok;
    }
    return ok;
}

std::int64_t TKivUpdater::GetWrittenLength() const
{
    return std::int64_t{CountPages} * GetPageSize();
}

// Compares the whole pages a write sends where the device can hold them, otherwise just the
// firmware bytes. With CountBytes 1000 and 8 pages of 128, a device whose Boot address is at least
// 1024 is compared over 1024 bytes, and one with a lower address, or no device, over 1000.
std::int64_t TKivUpdater::GetCompareLength() const
{
    const std::int64_t written = GetWrittenLength();
    // A device that cannot take the file's pages never got them from this file: its own
    // firmware is what is left to compare.
    if (written <= CountBytes || !Device || written > Device->GetBootAddress())
        return CountBytes;
    return written;
}

std::int32_t TKivUpdater::GetCompareReadBlocks() const
{
    // Rounds up, so a partial last block is read too: (1000 + 63) / 64 = 16.
    return static_cast<std::int32_t>((GetCompareLength() + ReadBlockSize - 1) / ReadBlockSize);
}

// A file with CountBytes 0 can load without error, so being loaded is not enough for a write or a
// comparison.
void TKivUpdater::RequireFirmwareInFile() const
{
    RequireFile();
    if (CountBytes <= 0)
        throw EUpdaterStateError(NoFirmwareInFileText);
}

// Reads the device's memory, then compares it with the image over the length chosen by
// GetCompareLength. A read that returns false calls no handler and leaves VerifyPending_ set, as
// does an exception, so a repeated comparison can still judge the write.
void TKivUpdater::Compare(const TCompareEvent& OnCompared, const TProgressEvent& OnProgress)
{
    RequireFirmwareInFile();
    TLocalDevice& device = RequireDevice();
    const std::int64_t length = GetCompareLength();
    const std::int32_t blocks = GetCompareReadBlocks();
    std::vector<std::string> differences;
    const bool done = WithDevicePrefix("Сравнение не удалось. ", [&] {
        if (!device.ReadMemory(blocks, ReadBlockSize, OnProgress))
            return false;
        differences = device.CompareMemory(std::span<const std::uint8_t>(*Image),
                                           static_cast<std::int32_t>(length));
        return true;
    });
    if (done) {
        // Only the verification of a completed write judges the device: a comparison with
        // another file says nothing about the pages a write put there.
        if (VerifyPending_ && *VerifyPending_ == DeviceIdentity()) {
            if (differences.empty())
                HalfWritten_.erase(*VerifyPending_);
            else
                HalfWritten_.insert(*VerifyPending_);
        }
        VerifyPending_.reset();
    }
    if (done && OnCompared)
        OnCompared(*this, differences);
}

void TKivUpdater::ReadImage(const TImageReadEvent& OnImageRead, const TProgressEvent& OnProgress)
{
    TLocalDevice& device = RequireDevice();
    // Whole blocks below the Boot address; the division drops a rest shorter than 64 bytes.
    const auto pages = static_cast<std::int32_t>(device.GetBootAddress() / ReadBlockSize);
    const bool done = WithDevicePrefix("Считывание не удалось. ", [&] {
        return device.ReadMemory(pages, ReadBlockSize, OnProgress);
    });
    if (done && OnImageRead) {
        // A copy: the handler may keep it while later transfers refill the device's memory.
        auto image = std::make_unique<TImage>(device.Memory);
        OnImageRead(*this, *image);
    }
}

// Sends CountPages whole pages and keeps the half-written mark in step. The mark is set just
// before the first page and removed only after WriteMemory returns true, so a stop or an exception
// in between leaves it in place.
bool TKivUpdater::Write(const TWrittenEvent& OnWritten, const TProgressEvent& OnProgress)
{
    RequireFirmwareInFile();
    TLocalDevice& device = RequireDevice();
    const std::int32_t pageSize = GetPageSize();
    // Taken once at the start: link events may replace DeviceHeader during the transfer, and the
    // mark must be removed from the same identity it was set for.
    const TDeviceIdentity target = DeviceIdentity();
    VerifyPending_.reset();
    const bool done = WithDevicePrefix("Запись не удалась. ", [&] {
        const std::int64_t bytes = std::int64_t{CountPages} * pageSize;
        // Beyond the Boot address lies the device's bootloader; beyond the image, nothing.
        device.CheckSize(bytes);
        // Both size checks come before the mark, so a write refused here does not brand a device
        // whose firmware was not touched.
        if (CountPages < 0 || bytes > ImageSize)
            throw EUpdaterStateError("Запись " + std::to_string(bytes) +
                                     " байт больше объёма образа " + std::to_string(ImageSize) +
                                     " байт");
        // From the first page on the device's old firmware is gone, whatever happens next.
        HalfWritten_.insert(target);
        return device.WriteMemory(std::span<const std::uint8_t>(*Image), CountPages, pageSize,
                                  OnProgress);
    });
    if (done) {
        // Every page acknowledged: the firmware is in, unless the verification finds otherwise.
        HalfWritten_.erase(target);
        VerifyPending_ = target;
    }
    // Called after the marks are settled, so a handler that starts Compare finds the verification
    // pending.
    if (done && OnWritten)
        OnWritten(*this);
    return done;
}

// The MAC tells apart devices that share a DeviceID. Both come from the last header received, so
// before one arrives the result names no real device.
TDeviceIdentity TKivUpdater::DeviceIdentity() const
{
    return {DeviceHeader.DeviceID, DeviceHeader.MAC};
}

bool TKivUpdater::IsHalfWritten() const { return HalfWritten_.contains(DeviceIdentity()); }

// Sets the mark from outside a write, for the device whose header is current; a completed write to
// that device, or its matching verification, removes it.
void TKivUpdater::MarkHalfWritten() { HalfWritten_.insert(DeviceIdentity()); }

std::int64_t TKivUpdater::GetWriteLength() const
{
    return std::int64_t{CountPages} * GetPageSize();
}

std::int32_t TKivUpdater::GetBootAddress() const
{
    return static_cast<std::int32_t>(RequireDevice().GetBootAddress());
}

std::int32_t TKivUpdater::GetAppDeviceID() const { return RequireDevice().GetAppDeviceID(); }

std::int32_t TKivUpdater::GetAppVersion() const { return RequireDevice().GetAppVersion(); }

// Without a device Text is left as the caller passed it, and no error is raised.
void TKivUpdater::GetDeviceMessage(std::string& Text) const
{
    if (Device)
        Device->GetDeviceMessageLocked(Text);
}

}  // namespace kiv
