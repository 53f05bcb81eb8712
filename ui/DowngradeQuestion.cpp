/*
 * Asks before older firmware is written: one function makes the text or nothing, the other opens a
 * box only for a text.
 */
#include "DowngradeQuestion.h"

namespace kiv {

std::optional<QString> DowngradeQuestionText(std::int32_t FileVersion, std::int32_t DeviceVersion)
{
    if (FileVersion >= DeviceVersion)
        return std::nullopt;
    return QStringLiteral("Версия в файле (%1) ниже версии прибора (%2). Записать всё равно?")
        .arg(FileVersion)
        .arg(DeviceVersion);
}

bool ConfirmDowngrade(IUserDialogs& Dialogs, QWidget* Parent, std::int32_t FileVersion,
                      std::int32_t DeviceVersion)
{
    const std::optional<QString> text = DowngradeQuestionText(FileVersion, DeviceVersion);
    // Equal versions, say 20 and 20, give no text and pass without a box.
    return !text || Dialogs.Question(Parent, QStringLiteral("Запись"), *text);
}

}  // namespace kiv
