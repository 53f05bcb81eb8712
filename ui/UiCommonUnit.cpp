#include "UiCommonUnit.h"

#include <QApplication>
#include <QFontDatabase>

namespace kiv {

QFont ProgramFont(int PixelSize)
{
    // Listing the installed families is not free; every window and dialog asks.
    static const bool hasVerdana = QFontDatabase::families().contains(QStringLiteral("Verdana"));
    QFont font = hasVerdana ? QFont(QStringLiteral("Verdana"))
                            : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(PixelSize);
    return font;
}

QIcon StandardGlyph(QStyle::StandardPixmap Pixmap)
{
    return QApplication::style()->standardIcon(Pixmap);
}

}  // namespace kiv
