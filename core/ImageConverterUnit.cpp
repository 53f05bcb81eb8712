/*
 * Fills a converter's image and application fields from a buffer, then sets up paging for the
 * given byte count.
 */
#include "ImageConverterUnit.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kiv {

void TImageConverter::SetImage(const TImage& image, std::int32_t appDeviceID,
                               std::int32_t appVersion, std::int32_t appConfigurator,
                               std::int32_t count)
{
    // Checked before anything is changed, so a refused count leaves the converter as it was.
    if (count < 0 || count > ImageSize)
        throw std::out_of_range("TImageConverter::SetImage: count " + std::to_string(count) +
                                " outside 0.." + std::to_string(ImageSize));
    Image->fill(0xFF);
    std::copy_n(image.begin(), count, Image->begin());
    AppDeviceID = appDeviceID;
    AppVersion = appVersion;
    AppConfigurator = appConfigurator;
    CountBytes = count;
    InitPaging(count);
}

}  // namespace kiv
