/*
 * Guards the encoder's input: the sign tests come before the casts, since a negative size would
 * wrap to a huge one, and a 2x2 picture must hold exactly 12 bytes.
 */
#include "ScreenshotUnit.h"

#include "ErrorReportErrors.h"

namespace kiv {

void CheckRgbImage(const TRgbImage& image) {
    if (image.Width <= 0 || image.Height <= 0 ||
        image.Pixels.size() != static_cast<std::size_t>(image.Width) *
                                   static_cast<std::size_t>(image.Height) * 3)
        throw EErrorCatcherException("The screen picture is empty or its size does not match its pixels: " +
                                     std::to_string(image.Width) + "x" + std::to_string(image.Height) +
                                     ", " + std::to_string(image.Pixels.size()) + " bytes");
}

}  // namespace kiv
