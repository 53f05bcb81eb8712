#pragma once
// TImageConverter: a TConverter whose image comes from a device read (or any buffer).
// Errors and threads as TConverter; SetImage raises std::out_of_range for a count outside
// 0..ImageSize, which no caller with a device's Boot address can pass.

#include "ConverterUnit.h"

namespace kiv {

class TImageConverter : public TConverter {
public:
    using TConverter::TConverter;

    // The image's first `count` bytes and the application fields; the rest of the image
    // becomes $FF and the counts get 128-byte paging until SaveToFile applies the rules.
    void SetImage(const TImage& image, std::int32_t appDeviceID, std::int32_t appVersion,
                  std::int32_t appConfigurator, std::int32_t count);
};

}  // namespace kiv
