#pragma once
// TQtScreenGrabber: the error report's screen picture, taken through Qt. It grabs the part of
// the screen that the program's main window covers (with whatever box stands over it), not
// the whole desktop: the report is about this program, and other windows on the screen may
// hold what the technician would not send along. Where the platform cannot read the screen
// (Wayland, the offscreen platform), the window is drawn by itself instead.
//
// Errors: EErrorCatcherException when there is no screen or nothing could be grabbed.
// Threads: GUI thread only (screens and widgets are the GUI's).

#include "ScreenshotUnit.h"

#include <QPointer>

#include <string>

class QImage;
class QWidget;

namespace kiv {

class TQtScreenGrabber : public IScreenGrabber {
public:
    // Window: the program's main window; null or gone, the whole primary screen.
    explicit TQtScreenGrabber(QWidget* Window = nullptr);
    TRgbImage GrabScreen() override;

    // The picture as 8-bit RGB rows without padding.
    static TRgbImage ToRgb(const QImage& Image);
    // JPEG file content of Image at Quality through Qt's image writer (its jpeg plugin): the
    // error catcher's encoder where the catcher's library brings none (Windows). Raises
    // EErrorCatcherException when the picture is unusable or Qt cannot write JPEG.
    static std::string EncodeJpeg(const TRgbImage& Image, int Quality);

private:
    QPointer<QWidget> Window_;
};

}  // namespace kiv
