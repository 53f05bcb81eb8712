#include "ScreenshotUnit.h"

namespace kiv {

// No libjpeg is built for Windows: the window hands the catcher Qt's encoder (its qjpeg
// plugin), which it ships anyway.
TJpegEncoder BuiltInJpegEncoder() { return {}; }

}  // namespace kiv
