/*
 * Takes a picture of the main window's part of the screen and turns it into packed RGB, and
 * separately encodes such pixels as JPEG. GrabScreen picks the screen and area, falls back to
 * drawing the window itself, and returns through ToRgb. EncodeJpeg is static and shares no state
 * with the grab; only the TRgbImage layout links the two.
 */
#include "ScreenGrabberUnit.h"

#include "ErrorReportErrors.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cstring>

namespace kiv {

TQtScreenGrabber::TQtScreenGrabber(QWidget* Window) : Window_(Window) {}

TRgbImage TQtScreenGrabber::ToRgb(const QImage& Image)
{
    const QImage rgb = Image.convertToFormat(QImage::Format_RGB888);
    TRgbImage result;
    result.Width = rgb.width();
    result.Height = rgb.height();
    // A row 5 pixels wide takes 15 bytes here but 16 in the QImage, so one copy of the whole block
    // would skew the picture.
    const auto rowBytes = static_cast<std::size_t>(rgb.width()) * 3;
    result.Pixels.resize(rowBytes * static_cast<std::size_t>(rgb.height()));
    // QImage pads each row to four bytes; the encoder wants them packed.
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(result.Pixels.data() + rowBytes * static_cast<std::size_t>(y), rgb.constScanLine(y),
                    rowBytes);
    return result;
}

std::string TQtScreenGrabber::EncodeJpeg(const TRgbImage& Image, int Quality)
{
    // Must come first: the QImage below gets a bare pointer and cannot tell whether the buffer is
    // long enough.
    CheckRgbImage(Image);
    // Wraps the pixels without copying, so Image must outlive picture. The row length is given
    // because Qt would otherwise assume rows aligned to four bytes.
    const QImage picture(Image.Pixels.data(), Image.Width, Image.Height, Image.Width * 3, QImage::Format_RGB888);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QByteArrayLiteral("jpeg"));
    writer.setQuality(Quality);
    if (!writer.write(picture))
        throw EErrorCatcherException("Снимок экрана не сохранён в JPEG: " + writer.errorString().toStdString());
    const QByteArray& data = buffer.data();
    return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

TRgbImage TQtScreenGrabber::GrabScreen()
{
    QWidget* window = Window_ && Window_->isVisible() ? Window_->window() : nullptr;
    QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        throw EErrorCatcherException("Снимок экрана не сделан: нет экрана");
    QRect area = screen->geometry();
    // The window's inside: the title bar is the window manager's and tells nothing.
    if (window)
        area = window->geometry().intersected(screen->geometry());
    // Window geometry is in desktop coordinates, while the grab counts from the screen's own
    // corner: a window at x = 2000 on a screen starting at 1920 gives 80.
    const QPoint origin = area.topLeft() - screen->geometry().topLeft();
    QPixmap picture = screen->grabWindow(0, origin.x(), origin.y(), area.width(), area.height());
    if (picture.isNull() && window)
        picture = window->grab();
    if (picture.isNull())
        throw EErrorCatcherException("Снимок экрана не сделан: платформа " +
                                     QGuiApplication::platformName().toStdString() +
                                     " не даёт изображение экрана");
    return ToRgb(picture.toImage());
}

}  // namespace kiv
