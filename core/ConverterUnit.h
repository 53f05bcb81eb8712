#pragma once
// TConverter: writes a firmware image as a firmware file (.kfu) that the loader of
// TKivUpdater reads back. TImageConverter (ImageConverterUnit.h) fills it from a device.
//
// Errors of SaveToFile: EConvertError when the attribute list has no integer "processor"
// entry (nothing is written); EFileIOError when the file cannot be saved, in which case a
// file already at that path is left as it was (FileIOUnit.h).
// Threads: not thread-safe; one converter per image, used from one thread.

#include "CommonTypesUnit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

namespace kiv {

// name=value pairs written first, in list order, as attributes of the document element.
using TAttributeList = std::vector<std::pair<std::string, std::string>>;

class TConverter {
public:
    // `document` is emptied and rebuilt by every save; not owned.
    explicit TConverter(pugi::xml_document& document);
    virtual ~TConverter();
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;

    void SaveToFile(const std::string& FileName, const TAttributeList& Attributes);

    // PaddedCount := count rounded up to a multiple of pageSize.
    void RoundUpToPage(std::int32_t count, std::int32_t pageSize);
    // 128-byte paging of count; PageSize unchanged.
    void InitPaging(std::int32_t count);
    void ApplyProcessorPageSize(std::uint8_t processor);
    // Expanders, RM-17 and Netvik write 1024-byte pages whatever the processor, as the
    // loader assumes for them.
    void ApplyDeviceKindPageSize(std::int32_t appDeviceID);

    const TImage& GetImage() const { return *Image; }
    std::int32_t GetCountBytes() const { return CountBytes; }
    std::int32_t GetCountPages() const { return CountPages; }
    std::int32_t GetPaddedCount() const { return PaddedCount; }
    std::int32_t GetPageSize() const { return PageSize; }
    std::int32_t GetAppDeviceID() const { return AppDeviceID; }
    std::int32_t GetAppVersion() const { return AppVersion; }
    std::int32_t GetAppConfigurator() const { return AppConfigurator; }
    std::int32_t GetOffset() const { return Offset; }

protected:
    std::unique_ptr<TImage> Image;  // on the heap: 384 KiB
    std::int32_t CountBytes = 0;
    std::int32_t CountPages = 0;
    std::int32_t PaddedCount = 0;
    std::int32_t PageSize = 0;
    std::int32_t AppDeviceID = 0;
    std::int32_t AppVersion = 0;
    std::int32_t AppConfigurator = 0;
    std::int32_t Offset = 0;
    pugi::xml_document& Document;
};

}  // namespace kiv
