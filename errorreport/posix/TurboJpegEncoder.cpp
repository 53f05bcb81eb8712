// The screenshot's JPEG encoder on Linux: libjpeg-turbo.

#include "ErrorReportErrors.h"
#include "ScreenshotUnit.h"

#include <turbojpeg.h>

#include <memory>

namespace kiv {
namespace {

std::string EncodeJpeg(const TRgbImage& image, int quality) {
    CheckRgbImage(image);
    // The deleter runs on every way out, the throws below included; unique_ptr does not call it
    // for a null handle.
    const std::unique_ptr<void, int (*)(tjhandle)> encoder(tjInitCompress(), tjDestroy);
    if (!encoder) throw EErrorCatcherException(std::string("Cannot start the JPEG encoder: ") + tjGetErrorStr2(nullptr));

    // Null and zero make the library allocate the output buffer itself and report its size.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // Pitch 0 means rows without padding, Width * 3 bytes each in TJPF_RGB.
    const int result = tjCompress2(encoder.get(), image.Pixels.data(), image.Width, 0, image.Height,
                                   TJPF_RGB, &jpeg, &size, TJSAMP_444, quality, TJFLAG_ACCURATEDCT);
    // Takes ownership before the result is checked, so the buffer is freed after a failed
    // compression too.
    const std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpeg, tjFree);
    if (result != 0)
        throw EErrorCatcherException(std::string("Cannot encode the screen picture as JPEG: ") +
                                     tjGetErrorStr2(encoder.get()));
    return std::string(reinterpret_cast<const char*>(jpeg), size);
}

}  // namespace

TJpegEncoder BuiltInJpegEncoder() { return EncodeJpeg; }

}  // namespace kiv
