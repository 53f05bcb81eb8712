// kivmkpdf: makes the PDF instruction from its Markdown text at build time.
// Exit codes: 0 written, 1 failure (reason on stderr), 64 usage error.

#include "MarkdownPdfUnit.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

#include <exception>

namespace {

// Printed as it stands for --help and kept apart from the parser's option list, so a new option
// has to be added in both places. The font family named here repeats the default given to --font
// below.
const char* const HelpText =
    "Использование: kivmkpdf [ПАРАМЕТРЫ] input output\n"
    "Сделать PDF (A4) из текста Markdown средствами Qt. Без дисплея запускать с\n"
    "QT_QPA_PLATFORM=offscreen.\n"
    "\n"
    "Аргументы:\n"
    "  input                 текст Markdown (UTF-8)\n"
    "  output                PDF, который записать\n"
    "\n"
    "Параметры:\n"
    "  -h, --help            показать эту справку и выйти\n"
    "  --title ТЕКСТ         заголовок документа\n"
    "  --font СЕМЕЙСТВО      семейство шрифта (DejaVu Sans)\n"
    "  --font-file ФАЙЛ      файл шрифта, если семейство не установлено\n"
    "\n"
    "Коды завершения: 0 файл записан, 1 ошибка, 64 неверная командная строка.\n";

}  // namespace

int main(int argc, char* argv[])
{
    // Font lookup and text layout need a QGuiApplication, so it is created first. Qt takes its own
    // options, such as -platform, out of the list that arguments() returns.
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("kivmkpdf"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Сделать PDF (A4) из текста Markdown средствами Qt. Без дисплея запускать с "
        "QT_QPA_PLATFORM=offscreen. Коды завершения: 0 файл записан, 1 ошибка, 64 неверная "
        "командная строка."));
    // Qt's own help text is English: the options are described here instead.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parser.addOption(help);
    parser.addPositionalArgument(QStringLiteral("input"), QStringLiteral("текст Markdown (UTF-8)"));
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("PDF, который записать"));
    // The third argument names a value, which is what makes the option take one; help has none and
    // is a plain flag.
    const QCommandLineOption title(QStringLiteral("title"), QStringLiteral("заголовок документа"),
                                   QStringLiteral("TEXT"));
    const QCommandLineOption family(QStringLiteral("font"), QStringLiteral("семейство шрифта (DejaVu Sans)"),
                                    QStringLiteral("FAMILY"), QStringLiteral("DejaVu Sans"));
    const QCommandLineOption fontFile(QStringLiteral("font-file"),
                                      QStringLiteral("файл шрифта, если семейство не установлено"),
                                      QStringLiteral("FILE"));
    parser.addOptions({title, family, fontFile});

    QTextStream err(stderr);
    // parse() only reports failure, whereas process() would print Qt's own text and exit with its
    // own code, so a bad command line could not end in 64.
    if (!parser.parse(QGuiApplication::arguments())) {
        // Qt's own parse messages are English.
        const QStringList unknown = parser.unknownOptionNames();
        err << "kivmkpdf: "
            << (unknown.isEmpty() ? QStringLiteral("у параметра нет значения")
                                  : QStringLiteral("неизвестный параметр: ") + unknown.join(QStringLiteral(", ")))
            << "; см. --help\n";
        return 64;
    }
    // Tested before the positional arguments are counted, so --help alone succeeds. After a parse
    // error this point is not reached.
    if (parser.isSet(help)) {
        QTextStream(stdout) << HelpText;
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2) {
        err << "kivmkpdf: нужны два аргумента: input output\n";
        return 64;
    }

    kiv::TPdfJob job;
    job.Input = positional[0];
    job.Output = positional[1];
    // An option that was not given and has no default yields an empty string: the title then falls
    // back to the input's base name, and no font file is registered. Font size and margins have no
    // option and keep TPdfJob's defaults.
    job.Title = parser.value(title);
    job.FontFamily = parser.value(family);
    job.FontFile = parser.value(fontFile);
    try {
        kiv::RenderMarkdownToPdf(job);
    } catch (const std::exception& e) {
        // TRenderError fills what() through toStdString, which gives UTF-8.
        err << "kivmkpdf: " << QString::fromUtf8(e.what()) << '\n';
        return 1;
    }
    return 0;
}
