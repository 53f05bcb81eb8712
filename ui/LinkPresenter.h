#pragma once
// How the main window presents the device's link and the readiness verdict: the connection
// indicator, the device rows (type name, version, MAC), the command buttons, and the state
// memo, green when the firmware can be written and red with the reasons otherwise (also red
// when the device is left half-written, whose warning comes first). Also the fitting of a
// type name into its label, which the file rows share. Free functions over the window's
// controls: they show what they are given and change nothing but controls; when to call
// them is the window's business.
// Errors: none beyond Qt's. Threads: GUI thread only.

#include "MainFormControls.h"

#include <QFont>
#include <QString>

namespace kiv {

class TKivUpdater;
class TUpdaterSettings;
struct TReadiness;

// The settings' name of a device type, or its number where the table has none.
QString DeviceTypeName(const TUpdaterSettings& Settings, int Type);
// Text cut and given "..." so that it measures at most Width pixels in Font; unchanged when
// it fits already.
QString ShortenText(const QFont& Font, QString Text, int Width);
// Cuts Label's text to Width pixels, measured in Font (the window's, not the label's bold
// one), with the full text as its hint; a text that fits clears an earlier hint.
void FitLabel(QLabel& Label, const QFont& Font, int Width);

// "Есть связь" in green or "Нет связи" in red; the indicator is shown from then on.
void ShowLinkIndicator(TMainFormControls& Controls, bool Up);
// The device rows: type, version, the full information link, MAC, "опознать прибор заново".
void ShowDeviceRows(TMainFormControls& Controls, bool Visible);
// Fills the device rows from what the device reported; Font measures the type name.
void ShowDeviceIdentity(TMainFormControls& Controls, const QFont& Font, const TKivUpdater& Updater,
                        const TUpdaterSettings& Settings);
// The command buttons and the state memo for a verdict.
void ShowReadiness(TMainFormControls& Controls, const TReadiness& Readiness);

}  // namespace kiv
