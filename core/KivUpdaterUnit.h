#pragma once
// TKivUpdater: the one object through which the window works with firmware and device. It
// loads and verifies a firmware file (.kfu), binds a TLocalDevice to a serial port and its
// link events to the owner's handlers, decides whether the file suits the device, and runs
// the three long operations: write, compare, read the device's firmware.
//
// Errors of LoadFromFile, by class:
//   EInvalidXMLException  a required attribute is missing, the checksum does not match, the
//                         counts do not fit the image (negative or too large), CountPages
//                         pages cannot hold CountBytes, or the file is larger than any
//                         firmware file ("файл слишком большой", FileIOUnit.h);
//   EFileIOError          the file cannot be read, or is not a regular file (FileIOUnit.h);
//   EXmlParseError        the file is not well-formed XML, or its declared encoding is unknown
//                         or does not fit its bytes (message: file, reason, position;
//                         XmlFileUnit.h);
//   EConvertError         an integer attribute or a payload hex pair is not a number, or the
//                         payload is shorter than needed (NumberTextUnit.h).
// After any failure FileLoaded is false; fields read before the failure keep their values.
//
// Errors of the device side:
//   SetPort               EPortException when the port cannot be opened; EDeviceException when
//                         the old device's link thread does not stop. Either way the updater
//                         is then left without a device.
//   Compare, ReadImage,   an EDeviceException of the device becomes a new EDeviceException with
//   Write                 the operation's prefix ("Сравнение не удалось. ", "Считывание не
//                         удалось. ", "Запись не удалась. "); EPortException and every other
//                         exception pass unchanged. Write refuses pages that pass the device's
//                         Boot address with the device's size message, before anything is sent.
//   without a file or     EUpdaterStateError, raised before anything is sent (Connect,
//   a device              Compare, ReadImage, Write, SetConnected(true) and the device getters
//                         need a device; Compare and Write also a loaded file with
//                         CountBytes above 0).
// A cancelled transfer is no error: no result callback is made and Write returns false.
//
// Half-written devices: a write that starts sending pages marks the device (its boot
// parameters' device type and MAC) as half-written. The mark goes when every page of a write
// to it is acknowledged, and comes back when the comparison that verifies that write finds
// a difference. Marks live as long as the updater, across link losses and port changes.
//
// Threads: not thread-safe; one thread at a time. The device's link events reach the UI
// thread through the wake function (SetWakeFunction): the window's event loop or a
// TSimpleEventLoop. The long operations block the thread that calls them: the CLI calls
// them in its UI thread; the window calls them in a worker. A write is always followed by
// its verification within one hold of the line: WriteAndVerify (WriteVerifyUnit.h) does
// both. The window's worker holds the line (TLocalDevice::TLineHold) for a comparison or a
// read too, so no link event, and nothing else of the window, touches the updater until they
// return.

#include "CommonTypesUnit.h"
#include "LocalDeviceUnit.h"
#include "XmlFileUnit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace kiv {

// The firmware file is not a valid firmware file: shown to the user as an invalid file.
KIV_DECLARE_EXCEPTION(EInvalidXMLException, Exception);
// An operation was asked for that needs a device or a loaded file the updater lacks.
KIV_DECLARE_EXCEPTION(EUpdaterStateError, Exception);

// Why a file whose CountBytes is 0 is neither written nor compared (and not ready).
inline constexpr const char* NoFirmwareInFileText = "В файле нет прошивки: CountBytes = 0";

class TKivUpdater;

// A device as the half-written marks know it: the device type of its boot parameters and its
// MAC, both outside the application area a write changes.
struct TDeviceIdentity {
    std::int32_t DeviceID = 0;
    std::int32_t MAC = 0;
    auto operator<=>(const TDeviceIdentity&) const = default;
};

// A comparison ended without cancellation. Differences: three texts per differing byte (offset
// in decimal, file byte, device byte as two upper-case hex digits); valid during the call.
using TCompareEvent =
    std::function<void(TKivUpdater& Sender, const std::vector<std::string>& Differences)>;
// A read of the device's application area ended without cancellation; Image is the whole
// memory image of the device, valid during the call.
using TImageReadEvent = std::function<void(TKivUpdater& Sender, const TImage& Image)>;
// All pages were written without cancellation.
using TWrittenEvent = std::function<void(TKivUpdater& Sender)>;
// Makes the device for a port name; the default opens a TLocalDevice on that port.
using TDeviceFactory = std::function<std::unique_ptr<TLocalDevice>(const std::string& PortName)>;

class TKivUpdater {
public:
    // `document` receives every parsed file; it is not owned and must outlive the updater.
    explicit TKivUpdater(pugi::xml_document& document);
    virtual ~TKivUpdater();
    TKivUpdater(const TKivUpdater&) = delete;
    TKivUpdater& operator=(const TKivUpdater&) = delete;

    // Loads and verifies a firmware file; FileLoaded is true only after full success.
    virtual void LoadFromFile(const std::string& FileName);

    // How link events of every device made from now on reach the UI thread (set it before
    // SetPort). Without one they run only while a transfer waits for the line.
    void SetWakeFunction(TWakeFunction Wake);
    // Replaces how SetPort makes devices (tests, other transports).
    void SetDeviceFactory(TDeviceFactory Factory);

    // Drops the current device (stopping its link) and makes a new one on PortName. The new
    // device has no handlers and no running link until Connect. Nothing of the old device
    // stays: Connected is false and DeviceHeader empty until the new one reports.
    void SetPort(const std::string& PortName);
    // Binds, in this order, the device's connected, disconnected, boot-header (to
    // BootHeaderReceived) and status-message events, then starts its link. The first link
    // event comes about a second later; after that only changes are reported. Before the
    // owner's connected and status-message handlers run, DeviceHeader is taken from the
    // device as its identification left it, so a device whose block was not read shows
    // an empty header, never its predecessor's.
    void Connect(TNotifyEvent OnConnected, TNotifyEvent OnDisconnected,
                 TNotifyEvent OnDeviceMessage);
    // Copies the sender's decoded boot header whole into DeviceHeader.
    void BootHeaderReceived(TDevice& Sender);
    // True: copies the device's application type, version and configurator into
    // DeviceHeader. False: those three become 0 (works without a device). The rest of
    // DeviceHeader keeps what the last BootHeaderReceived copied.
    void SetConnected(bool Value);

    // Rewrites Mismatches with one line "tag=file value:device value" per differing field
    // and answers whether there is none. A device without compatibility parameter (65535)
    // is compared in the fields 0, 1, 2, 4, 6, 5, 7, 8, in this order; otherwise only 1 and
    // 9. Board names are compared as the user's locale collates them, case and accents
    // counting. Never raises.
    bool CheckCompatibility();
    // Appends "Tag=FileValue:DeviceValue" to Mismatches unless Equal; returns Equal.
    bool CheckField(bool Equal, int Tag, const std::string& FileValue,
                    const std::string& DeviceValue);

    // Reads GetCompareLength() bytes back from the device in blocks of 64 and hands their
    // byte differences to OnCompared. So the check after a write covers every byte the write
    // sent, not only the file's CountBytes.
    void Compare(const TCompareEvent& OnCompared, const TProgressEvent& OnProgress);
    // Reads the device's application area (Boot address / 64 blocks of 64 bytes) and hands
    // a copy of its memory image to OnImageRead.
    void ReadImage(const TImageReadEvent& OnImageRead, const TProgressEvent& OnProgress);
    // Writes CountPages pages of GetPageSize() bytes from the start of the image; calls
    // OnWritten and returns true when all were written, false when cancelled before the last
    // page. A file whose CountBytes is 0 holds no firmware: Write and Compare refuse it
    // (EUpdaterStateError, NoFirmwareInFileText) before anything is sent. Callers write with
    // WriteAndVerify, which adds the checks before the first page and the verification.
    // The next Compare of the same device verifies this write (half-written marks above).
    bool Write(const TWrittenEvent& OnWritten, const TProgressEvent& OnProgress);

    // The device's Boot address: the size in bytes of its application area (0 while unknown).
    std::int32_t GetBootAddress() const;
    std::int32_t GetAppDeviceID() const;
    std::int32_t GetAppVersion() const;
    // The device's status message; Text is left as it is when there is no device.
    void GetDeviceMessage(std::string& Text) const;

    // Whether the device of DeviceHeader (the one linked, or else the one linked last) holds a
    // write that stopped short of its last page, or whose verification found a difference.
    bool IsHalfWritten() const;
    // Marks the device of DeviceHeader as half-written on what is known from elsewhere (the
    // journal of an earlier run); a later write with a matching verification clears it.
    void MarkHalfWritten();
    // The device as the half-written marks know it: DeviceHeader's type and MAC.
    TDeviceIdentity DeviceIdentity() const;
    // Bytes a write sends: CountPages × GetPageSize().
    std::int64_t GetWriteLength() const;

    bool GetConnected() const { return Connected; }
    bool HasDevice() const { return Device != nullptr; }
    // The current device; null before the first SetPort and after a failed one.
    TLocalDevice* GetDevice() const { return Device.get(); }
    // The same, raising EUpdaterStateError when there is none.
    TLocalDevice& RequireDevice() const;
    const TBootHeader& GetDeviceHeader() const { return DeviceHeader; }
    // Where DeviceHeader came from: None while no block of this device was read.
    TBootHeaderSource GetDeviceHeaderSource() const { return DeviceHeaderSource; }
    const std::vector<std::string>& GetMismatches() const { return Mismatches; }

    // Page size in bytes for writing, from FileHeader's processor and device type.
    std::int32_t GetPageSize() const;
    // Payload length L: CountBytes rounded up to whole pages of GetPageSize().
    std::int64_t GetPayloadLength() const;
    // Bytes a write sends: CountPages × GetPageSize().
    std::int64_t GetWrittenLength() const;
    // Bytes a comparison covers: what a write of this file puts into the current device
    // (GetWrittenLength(), when that is more than CountBytes and within the device's Boot
    // address), else CountBytes.
    std::int64_t GetCompareLength() const;
    // Blocks of 64 bytes a comparison reads: GetCompareLength() rounded up (the progress
    // total of Compare).
    std::int32_t GetCompareReadBlocks() const;

    // Text of attribute `Name` of `Node`, its UTF-16 code units' low bytes added to `Sum`.
    // Raises EInvalidXMLException "Отсутсвует атрибут <Name>" when it is absent.
    static std::string ReadAttribute(std::string_view Name, const pugi::xml_node& Node,
                                     std::uint8_t& Sum);
    // Same presence check, nothing added to a sum.
    static std::string ReadAttributeValue(std::string_view Name, const pugi::xml_node& Node);

    const TBootHeader& GetFileHeader() const { return FileHeader; }
    bool GetFileLoaded() const { return FileLoaded; }
    std::int32_t GetCountBytes() const { return CountBytes; }
    std::int32_t GetCountPages() const { return CountPages; }
    std::int32_t GetCompareBlocks() const { return CompareBlocks; }
    std::uint8_t GetChecksum() const { return Checksum; }
    const TImage& GetImage() const { return *Image; }

protected:
    TBootHeader FileHeader;
    bool FileLoaded = false;
    pugi::xml_document& Document;
    std::int32_t CountBytes = 0;
    std::int32_t CountPages = 0;
    std::int32_t CompareBlocks = 0;
    std::uint8_t Checksum = 0;
    std::unique_ptr<TImage> Image;  // on the heap: 384 KiB
    bool Connected = false;
    std::unique_ptr<TLocalDevice> Device;
    std::vector<std::string> Mismatches;
    TBootHeader DeviceHeader;
    TBootHeaderSource DeviceHeaderSource = TBootHeaderSource::None;

private:
    void TakeDeviceHeader(TDevice& Sender);
    void RequireFile() const;
    void RequireFirmwareInFile() const;

    pugi::xml_node ParseFile(const std::string& FileName);
    void CheckCountsFitImage() const;
    void ReadPayload(std::string_view Text, std::int64_t Length, std::uint8_t& Sum);

    TWakeFunction Wake_;
    TDeviceFactory Factory_;
    std::set<TDeviceIdentity> HalfWritten_;
    // The device whose write completed and awaits its verifying comparison.
    std::optional<TDeviceIdentity> VerifyPending_;
};

}  // namespace kiv
