#pragma once
// The question asked before a file older than the device's firmware is written into it.
// Errors: none. Threads: GUI thread (the question is a box).

#include "UserDialogsUnit.h"

#include <QString>

#include <cstdint>
#include <optional>

class QWidget;

namespace kiv {

// "Версия в файле (19) ниже версии прибора (20). Записать всё равно?" when FileVersion is
// below DeviceVersion; nothing otherwise.
std::optional<QString> DowngradeQuestionText(std::int32_t FileVersion, std::int32_t DeviceVersion);

// True when the write may go on: the file is not older, or the technician answered "ОК".
bool ConfirmDowngrade(IUserDialogs& Dialogs, QWidget* Parent, std::int32_t FileVersion,
                      std::int32_t DeviceVersion);

}  // namespace kiv
