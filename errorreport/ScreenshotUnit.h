#pragma once
// The screen picture of an error report: a grabber supplied by the window layer and the JPEG
// encoding of what it grabbed.

#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

// An 8-bit RGB picture: Height rows from the top, each Width pixels of R, G, B, no padding.
struct TRgbImage {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Pixels;
};

// Takes a picture of the whole primary screen. Called on the thread that makes the report
// (the GUI thread in the window); raises its own error when the screen cannot be read.
class IScreenGrabber {
public:
    virtual ~IScreenGrabber() = default;
    virtual TRgbImage GrabScreen() = 0;
};

// JPEG file content of `image` at `quality` (1..100), chroma kept at full resolution so that
// small screen text stays legible. Errors: EErrorCatcherException for an empty or inconsistent
// image and for the encoder's failure (with its message).
std::string EncodeJpeg(const TRgbImage& image, int quality);

}  // namespace kiv
