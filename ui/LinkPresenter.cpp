// Drawing the link and the readiness: the indicator, the device rows, the command buttons
// and the state memo, from what the updater and the verdict say.

#include "LinkPresenter.h"

#include "KivUpdaterUnit.h"
#include "ReadinessUnit.h"
#include "SettingsUpdaterUnit.h"
#include "UiCommonUnit.h"

#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace kiv {

namespace {

// The cast keeps the 32 bits, so -1 gives FFFFFFFF and 26 gives 0000001A. Eight digits and the
// closing zero fill the buffer exactly.
QString HexMac(std::int32_t Mac)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(static_cast<std::uint32_t>(Mac)));
    return QString::fromLatin1(text);
}

}  // namespace

// Names are looked up by the type's decimal number: type 7 under "7". A type without a name is
// shown as that number.
QString DeviceTypeName(const TUpdaterSettings& Settings, int Type)
{
    const std::string type = std::to_string(Type);
    const std::string name = Settings.DeviceNames().Value(type);
    return Q(name.empty() ? type : name);
}

// Drops one character at a time from the end until the rest fits together with the dots. If
// letters took 10 pixels and the three dots 15, "ABCDEF" at Width 50 would go through 75, 65 and
// 55 and come back as "ABC...", 45 wide. An empty text ends the loop too, so for a very small
// Width the dots alone may be wider than asked.
QString ShortenText(const QFont& Font, QString Text, int Width)
{
    const QFontMetrics metrics(Font);
    if (metrics.horizontalAdvance(Text) <= Width)
        return Text;
    for (;;) {
        const QString candidate = Text + QStringLiteral("...");
        if (metrics.horizontalAdvance(candidate) <= Width || Text.isEmpty())
            return candidate;
        Text.chop(1);
    }
}

// Measures the label's current text, so the full text must be set before each call. A second call
// on an already shortened text would find that it fits and clear the hint that holds the full one.
void FitLabel(QLabel& Label, const QFont& Font, int Width)
{
    const QFontMetrics metrics(Font);
    const QString text = Label.text();
    if (metrics.horizontalAdvance(text) <= Width) {
        // A hint left by an earlier, longer text would name the wrong device.
        Label.setToolTip(QString());
        Label.setStatusTip(QString());
        return;
    }
    Label.setToolTip(text);
    Label.setStatusTip(text);
    // The cut aims 14 pixels below the limit tested above: at Width 200 a text of 200 stays whole,
    // while one of 201 is cut to at most 186.
    Label.setText(ShortenText(Font, text, Width - 14));
}

void ShowLinkIndicator(TMainFormControls& Controls, bool Up)
{
    QLabel* indicator = Controls.linkIndicator;
    indicator->setText(Up ? QStringLiteral("Есть связь") : QStringLiteral("Нет связи"));
    QPalette palette = indicator->palette();
    palette.setColor(QPalette::Window, Up ? StateGreen : StateRed);
    palette.setColor(QPalette::WindowText, Qt::white);
    indicator->setPalette(palette);
    indicator->show();
}

void ShowDeviceRows(TMainFormControls& Controls, bool Visible)
{
    for (QWidget* widget : std::initializer_list<QWidget*>{
             Controls.deviceTypeCaption, Controls.deviceInfoLink, Controls.deviceTypeValue,
             Controls.deviceVersionCaption, Controls.deviceVersionValue, Controls.deviceMacCaption,
             Controls.deviceMacValue, Controls.identifyAgainLink})
        widget->setVisible(Visible);
}

void ShowDeviceIdentity(TMainFormControls& Controls, const QFont& Font, const TKivUpdater& Updater,
                        const TUpdaterSettings& Settings)
{
    // Set in full first, because FitLabel cuts this text and keeps the whole of it in the hints.
    Controls.deviceTypeValue->setText(DeviceTypeName(Settings, Updater.GetAppDeviceID()));
    FitLabel(*Controls.deviceTypeValue, Font, TMainFormControls::NameLabelWidth);
    Controls.deviceVersionValue->setText(QString::number(Updater.GetAppVersion()));
    // Only what this device reported: a device without a full block has no MAC to show.
    Controls.deviceMacValue->setText(Updater.GetDeviceHeaderSource() == TBootHeaderSource::FullBlock
                                         ? HexMac(Updater.GetDeviceHeader().MAC)
                                         : QStringLiteral("—"));
}

void ShowReadiness(TMainFormControls& Controls, const TReadiness& Readiness)
{
    Controls.makeImageButton->setEnabled(Readiness.CanMakeImage);
    Controls.writeButton->setEnabled(Readiness.Ready);
    Controls.compareButton->setEnabled(Readiness.Ready);
    QPlainTextEdit* memo = Controls.stateMemo;
    QPalette palette = memo->palette();
    // Green needs more than the buttons do: with Ready and HalfWritten both set, writing and
    // comparing stay enabled but the text is red.
    palette.setColor(QPalette::Text, Readiness.Ready && !Readiness.HalfWritten ? StateGreen : StateRed);
    memo->setPalette(palette);
    // The lines below are appended, so those of the previous verdict must go first; a verdict
    // without lines leaves the memo empty.
    memo->clear();
    for (const std::string& line : Readiness.Lines)
        memo->appendPlainText(Q(line));
}

}  // namespace kiv
