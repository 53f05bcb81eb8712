#include "UiCommonUnit.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

namespace kiv {

namespace {

// Whether Family, as the system resolves it, draws Cyrillic. A family the system does not
// have resolves to some other one (under a Wine without its own fonts, to the first installed,
// "DejaVu Math TeX Gyre", without Cyrillic, in which Qt's line edits draw no text at all): it
// is judged by what it becomes, not by its name.
bool DrawsCyrillic(const QString& Family)
{
    const QString resolved = QFontInfo(QFont(Family)).family();
    return QFontDatabase::writingSystems(resolved).contains(QFontDatabase::Cyrillic);
}

}  // namespace

QString ProgramFamily()
{
    // Choosing means asking the system about fonts, which is not free; every window asks.
    static const QString family = [] {
        const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        // Verdana first, the program's own; then the system's (what Linux desktops set);
        // then the sans fonts every Windows has, and the free ones Linux and Wine have.
        for (const QString& candidate :
             {QStringLiteral("Verdana"), system, QStringLiteral("Tahoma"), QStringLiteral("Segoe UI"),
              QStringLiteral("Arial"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
              QStringLiteral("Noto Sans")})
            if (!candidate.isEmpty() && DrawsCyrillic(candidate))
                return candidate;
        return system;
    }();
    return family;
}

QFont ProgramFont(int PixelSize)
{
    QFont font(ProgramFamily());
    font.setPixelSize(PixelSize);
    return font;
}

void UseProgramFamilyForQtTexts()
{
    // Qt's own boxes and file dialogs take the application's font; left to a family the
    // system lacks, they would draw in whatever it falls back to.
    QFont font = QApplication::font();
    if (DrawsCyrillic(font.family()))
        return;
    font.setFamily(ProgramFamily());
    QApplication::setFont(font);
}

QIcon StandardGlyph(QStyle::StandardPixmap Pixmap)
{
    return QApplication::style()->standardIcon(Pixmap);
}

}  // namespace kiv
