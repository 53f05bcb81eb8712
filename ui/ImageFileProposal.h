#pragma once
// The name proposed for a device's image file: the device's type name, its MAC and the day,
// e.g. "Кив-9Р охранно-пожарный (56) 00A1B2C3 2026-12-18.kfu", so that images of several
// devices sit side by side in one folder without being renamed by hand.
// Errors: none. Threads: any.

#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>

namespace kiv {

// TypeName with the characters no Windows file name may hold (\ / : * ? " < > | and control
// characters) replaced by "_"; the MAC as eight upper-case hexadecimal digits, left out when
// unknown; the date as yyyy-MM-dd; the extension ".kfu".
QString ProposedImageName(const QString& TypeName, std::optional<std::uint32_t> Mac, const QDate& Day);

}  // namespace kiv
