#pragma once
// Small things every window of the program shares: the program's font, the colours of the
// state display, the glyphs of the buttons, and text conversion between the engine's UTF-8
// std::string and Qt. Threads: GUI thread (fonts and styles are the GUI's).

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QStyle>

#include <string>

namespace kiv {

// The family every text of the program is drawn in: Verdana where the system has it, else
// the system's own font, else a sans font the system has; each only when what the system
// draws for that name has Cyrillic letters.
QString ProgramFamily();
// ProgramFamily at the given pixel size. Sizes are in device-independent pixels: Qt scales
// them with the screen.
QFont ProgramFont(int PixelSize);
// Gives the application's font (Qt's own dialogs) the program's family when the system's
// default draws no Cyrillic. Call once the application exists.
void UseProgramFamilyForQtTexts();

// The colours of "ready" and "not ready", of the connection indicator and of the captions.
inline const QColor StateGreen{0x00, 0x80, 0x00};
inline const QColor StateRed{0xFF, 0x00, 0x00};
inline const QColor CaptionBlue{0x00, 0x00, 0xFF};

// A standard glyph of the current style, for the buttons that carry one.
QIcon StandardGlyph(QStyle::StandardPixmap Pixmap);

inline QString Q(const std::string& Text) { return QString::fromStdString(Text); }
inline std::string S(const QString& Text) { return Text.toStdString(); }

}  // namespace kiv
