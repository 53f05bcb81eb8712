#include "UiCommonUnit.h"

#include <QApplication>
#include <QFontDatabase>

namespace kiv {

QFont ProgramFont(int PixelSize)
{
    QFont font = QFontDatabase::families().contains(QStringLiteral("Verdana"))
                     ? QFont(QStringLiteral("Verdana"))
                     : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(PixelSize);
    return font;
}

QIcon StandardGlyph(QStyle::StandardPixmap Pixmap)
{
    return QApplication::style()->standardIcon(Pixmap);
}

}  // namespace kiv
