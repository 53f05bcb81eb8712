#pragma once
// How the main window reports an error that no one expected: the settings of its error
// catcher (a text report with the stack and the system's description, no screenshot unless a
// caller asks for one, no mail), the report file beside the program or, when that folder
// cannot be written (an installed program), in the user's own data folder, and the text of
// the box that names the report. The box itself is the window's.
// Errors: ReportUnexpected never raises: a report that cannot be written is traced and the
// box says so. Threads: GUI thread only.

#include <QString>

#include <exception>
#include <string>

class QObject;

namespace kiv {

class IScreenGrabber;
class TErrorCatcher;

// Sets Catcher up for the window: text report with stack and system information, Grabber
// ready for a screenshot when one is asked for (encoded by Qt where the catcher has no JPEG
// encoder of its own), ProgramFile naming the report.
void SetUpWindowErrorCatcher(TErrorCatcher& Catcher, IScreenGrabber& Grabber, const std::string& ProgramFile);

// Where an error report goes when the program's folder cannot be written, in the system's
// own separators: on Linux $XDG_DATA_HOME/Brennor/KivUpdater (~/.local/share/Brennor/
// KivUpdater), on Windows %LOCALAPPDATA%\Brennor\KivUpdater; empty when unknown.
QString ReportFallbackFolder();

// Writes the report of Error and returns the box's text: the error's own text, then the
// report's file (or that it could not be saved) and a screenshot's file when one was taken.
QString ReportUnexpected(TErrorCatcher& Catcher, QObject* Sender, const std::exception& Error);

}  // namespace kiv
