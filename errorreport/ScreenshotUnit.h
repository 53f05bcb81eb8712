#pragma once
// The screen picture of an error report: a grabber supplied by the window layer, and the JPEG
// encoder that turns what it grabbed into the file's content.

#include <cstdint>
#include <functional>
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

// JPEG file content of a checked picture (CheckRgbImage) at a quality of 1..100. Raises
// EErrorCatcherException (or its own error) when it cannot encode.
using TJpegEncoder = std::function<std::string(const TRgbImage& Image, int Quality)>;

// Raises EErrorCatcherException for an empty picture or one whose pixels do not match its size.
void CheckRgbImage(const TRgbImage& image);

// The encoder this library brings on this platform: libjpeg-turbo on Linux, chroma kept at
// full resolution so that small screen text stays legible. Empty on Windows, where no
// libjpeg is built for the program and the window supplies Qt's encoder.
TJpegEncoder BuiltInJpegEncoder();

}  // namespace kiv
