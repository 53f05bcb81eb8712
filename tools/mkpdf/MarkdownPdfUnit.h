#pragma once
// Renders a Markdown document (GitHub dialect) into an A4 PDF with Qt's own text layout:
// the instruction that the window's Help button opens is made this way at build time.
//
// Errors: RenderMarkdownToPdf raises TRenderError naming the file or the missing piece
// (input unreadable, font family unknown, image not found, output not writable); the
// output file is then left as it was, never half written.
// Threads: the GUI thread of a QGuiApplication (QT_QPA_PLATFORM=offscreen needs no display).

#include <QString>

#include <stdexcept>

namespace kiv {

class TRenderError : public std::runtime_error {
public:
    explicit TRenderError(const QString& Message) : std::runtime_error(Message.toStdString()) {}
};

struct TPdfJob {
    QString Input;   // Markdown, UTF-8; relative image paths are taken from its folder
    QString Output;  // the PDF to write
    QString Title;   // document title in the PDF's metadata; the file name when empty
    QString FontFamily = QStringLiteral("DejaVu Sans");
    QString FontFile;           // a .ttf/.otf to register first, when the family is not installed
    double FontPointSize = 10.5;
    double MarginMillimetres = 18.0;
};

// Returns the number of pages written.
int RenderMarkdownToPdf(const TPdfJob& Job);

}  // namespace kiv
