/*
 * Joins the cleaned type name, the MAC and the date with single spaces; a part that is absent adds
 * no space.
 */
#include "ImageFileProposal.h"

#include <QStringList>

namespace kiv {

QString ProposedImageName(const QString& TypeName, std::optional<std::uint32_t> Mac, const QDate& Day)
{
    QString type = TypeName.trimmed();
    for (QChar& c : type)
        if (c < QChar(0x20) || QStringLiteral("\\/:*?\"<>|").contains(c))
            c = QLatin1Char('_');
    QStringList parts;
    if (!type.isEmpty())
        parts << type;
    // Zeros pad it to eight digits: 0xA1B2C3 gives "00A1B2C3".
    if (Mac)
        parts << QStringLiteral("%1").arg(*Mac, 8, 16, QLatin1Char('0')).toUpper();
    parts << Day.toString(QStringLiteral("yyyy-MM-dd"));
    return parts.join(QLatin1Char(' ')) + QStringLiteral(".kfu");
}

}  // namespace kiv
