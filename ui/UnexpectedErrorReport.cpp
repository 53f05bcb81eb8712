// The report of an unexpected error: where it is written, the fallback folder, and the text
// of the box that names it.

#include "UnexpectedErrorReport.h"

#include "ErrorCatcherUnit.h"
#include "ScreenGrabberUnit.h"
#include "Trace.h"
#include "UiCommonUnit.h"

#include <QDir>
#include <QStandardPaths>

namespace kiv {

void SetUpWindowErrorCatcher(TErrorCatcher& Catcher, IScreenGrabber& Grabber, const std::string& ProgramFile)
{
    // The report keeps to text, as designed for this window; the grabber stands ready for a
    // catcher told to take screenshots.
    Catcher.SetScreenGrabber(&Grabber);
    if (!Catcher.JpegEncoder())
        Catcher.SetJpegEncoder(TQtScreenGrabber::EncodeJpeg);
    Catcher.SetGenerateScreenshot(false);
    Catcher.SetSaveTextReport(true);
    Catcher.SetLogStackTrace(true);
    Catcher.SetCollectSystemInfo(true);
    Catcher.SetSendToEmail(false);
    Catcher.SetProgramFile(ProgramFile);
}

QString ReportFallbackFolder()
{
    // Under the organisation's name, as the settings are, whatever the application object
    // was told.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : QDir::toNativeSeparators(data + QStringLiteral("/Brennor/KivUpdater"));
}

QString ReportUnexpected(TErrorCatcher& Catcher, QObject* Sender, const std::exception& Error)
{
    try {
        try {
            Catcher.ProcessException(Sender, Error, std::string(), std::string());
        } catch (const std::exception& e) {
            // An installed program's folder is not writable for the technician: keep the
            // report in the user's own data folder rather than lose it.
            const QString fallback = ReportFallbackFolder();
            if (fallback.isEmpty() || !QDir().mkpath(fallback))
                throw;
            Trace(std::string("Отчёт об ошибке не записан рядом с программой: ") + e.what());
            Catcher.ProcessException(Sender, Error, std::string(), fallback.toStdString());
        }
    } catch (const std::exception& e) {
        // The box matters more than the report: the user still learns what went wrong.
        Trace(std::string("Отчёт об ошибке не записан: ") + e.what());
    } catch (...) {
        Trace("Отчёт об ошибке не записан");
    }
    QString text = QString::fromUtf8(Error.what());
    const std::string& report = Catcher.ReportFileName();
    text += report.empty() ? QStringLiteral("\n\nОтчёт об ошибке не удалось сохранить.")
                           : QStringLiteral("\n\nОтчёт об ошибке сохранён: ") + Q(report);
    if (!Catcher.ScreenshotFileName().empty())
        text += QStringLiteral("\nСнимок экрана: ") + Q(Catcher.ScreenshotFileName());
    return text;
}

}  // namespace kiv
