#pragma once
// TKivUpdater: the one object through which the window works with firmware and device.
// This file holds the firmware side: loading and verifying a firmware file (.kfu).
//
// Errors of LoadFromFile, by class:
//   EInvalidXMLException  a required attribute is missing, the checksum does not match, or
//                         the counts do not fit the image (negative or too large);
//   EFileIOError          the file cannot be read (FileIOUnit.h);
//   EXmlParseError        the file is not well-formed XML (message: file, reason, position);
//   EConvertError         an integer attribute or a payload hex pair is not a number, or the
//                         payload is shorter than needed (NumberTextUnit.h).
// After any failure FileLoaded is false; fields read before the failure keep their values.
// Threads: not thread-safe; used from the GUI thread only.

#include "CommonTypesUnit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace kiv {

// The firmware file is not a valid firmware file: shown to the user as an invalid file.
KIV_DECLARE_EXCEPTION(EInvalidXMLException, Exception);
// The file is not well-formed XML.
KIV_DECLARE_EXCEPTION(EXmlParseError, Exception);

class TKivUpdater {
public:
    // `document` receives every parsed file; it is not owned and must outlive the updater.
    explicit TKivUpdater(pugi::xml_document& document);
    virtual ~TKivUpdater();
    TKivUpdater(const TKivUpdater&) = delete;
    TKivUpdater& operator=(const TKivUpdater&) = delete;

    // Loads and verifies a firmware file; FileLoaded is true only after full success.
    virtual void LoadFromFile(const std::string& FileName);

    // Page size in bytes for writing, from FileHeader's processor and device type.
    std::int32_t GetPageSize() const;
    // Payload length L: CountBytes rounded up to whole pages of GetPageSize().
    std::int64_t GetPayloadLength() const;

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

private:
    pugi::xml_node ParseFile(const std::string& FileName);
    void CheckCountsFitImage() const;
    void ReadPayload(std::string_view Text, std::int64_t Length, std::uint8_t& Sum);
};

}  // namespace kiv
