#include "UiCommonUnit.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>

namespace kiv {

namespace {

// Whether Family, as the system resolves it, draws Cyrillic. A family the system does not
// have resolves to some other one (under a bare Wine, to the first installed, a math font
// without Cyrillic whose line height puts an edit's text outside its box): it is judged by
// what it becomes, not by its name.
bool DrawsCyrillic(const QString& Family)
{
    const QString resolved = QFontInfo(QFont(Family)).family();
    return QFontDatabase::writingSystems(resolved).contains(QFontDatabase::Cyrillic);
}

}  // namespace

QString ChooseProgramFamily(const QStringList& Preferred, const std::function<bool(const QString&)>& Usable)
{
    for (const QString& family : Preferred)
        if (!family.isEmpty() && Usable(family))
            return family;
    return {};
}

QString ProgramFamily()
{
    // Choosing means asking the system about fonts, which is not free; every window asks.
    static const QString family = [] {
        const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        // Verdana first, the program's own; then the system's (what Linux desktops set);
        // then the sans fonts every Windows has, and the free ones Linux and Wine have.
        const QString chosen = ChooseProgramFamily(
            {QStringLiteral("Verdana"), system, QStringLiteral("Tahoma"), QStringLiteral("Segoe UI"),
             QStringLiteral("Arial"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
             QStringLiteral("Noto Sans")},
            DrawsCyrillic);
        return chosen.isEmpty() ? system : chosen;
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
