// kiv_window_e2e: the window as a technician uses it on Windows, run by scripts/test-windows
// under Wine with the real "windows" platform on a virtual display. The window is the
// program's own, with its real settings store (the registry) and the system's port list; only
// the person is replaced: the open dialog answers FILE, the port dialog picks PORT, boxes are
// noted instead of waited on. Steps: choose PORT in the port dialog (which saves it), wait for
// the link, open FILE, write it and see it verified.
// Usage: kiv_window_e2e PORT FILE. Exit 0 when every step went as it should, 1 otherwise; the
// steps and what went wrong go to standard output.
#include "COMPortFormUnit.h"
#include "KivApplicationUnit.h"
#include "MainFormUnit.h"
#include "Trace.h"
#include "UiCommonUnit.h"
#include "UserDialogsUnit.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <mutex>
#include <utility>

namespace {

using namespace kiv;

int Failures = 0;

void Check(bool Condition, const QString& What)
{
    std::printf("%s: %s\n", Condition ? "ok" : "FAIL", qPrintable(What));
    std::fflush(stdout);
    if (!Condition)
        ++Failures;
}

bool WaitFor(const std::function<bool()>& Done, int Milliseconds)
{
    QDeadlineTimer deadline(Milliseconds);
    while (!Done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Dark pixels in Widget's drawing, inside its frame: a field whose text is there but not
// drawn has none.
int DarkPixels(QWidget& Widget)
{
    const QImage image = Widget.grab().toImage();
    const QRect inside = QRect(QPoint(0, 0), image.size()).adjusted(4, 4, -4, -4);
    int dark = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (image.pixelColor(x, y).lightness() < 128)
                ++dark;
    return dark;
}

// The family the system really draws Widget's font in, and whether it has Cyrillic.
QString DrawnFamily(const QFont& Font)
{
    const QString family = QFontInfo(Font).family();
    const bool cyrillic = QFontDatabase::writingSystems(family).contains(QFontDatabase::Cyrillic);
    return family + (cyrillic ? QString() : QStringLiteral(" (без кириллицы)"));
}

void CheckDrawn(QLineEdit& Field, const QString& Name)
{
    const int dark = DarkPixels(Field);
    Check(dark >= 20, Name + " drawn: " + QString::number(dark) + " dark pixels for \"" + Field.text() + "\" in " +
                          DrawnFamily(Field.font()));
}

// The real dialogs, except that nobody has to be there.
class TUnattendedDialogs : public TQtUserDialogs {
public:
    QString File;
    QString Port;
    QStringList Boxes;
    QStringList PortsListed;

    void Information(QWidget*, const QString& Caption, const QString& Text) override { Boxes << Caption + ": " + Text; }
    void Error(QWidget*, const QString& Caption, const QString& Text) override { Boxes << Caption + ": " + Text; }
    bool Question(QWidget*, const QString&, const QString&) override { return true; }
    QString OpenFile(QWidget*, const QString&) override { return File; }
    int Exec(QDialog& Dialog) override
    {
        if (auto* ports = qobject_cast<TComPortForm*>(&Dialog)) {
            QTimer::singleShot(0, ports, [this, ports] {
                for (int i = 0; i < ports->portList->count(); ++i) {
                    PortsListed << ports->portList->itemText(i);
                    if (ports->portList->itemText(i).section(QLatin1Char(' '), 0, 0) == Port)
                        ports->portList->setCurrentIndex(i);
                }
                ports->doneButton->click();
                if (ports->isVisible())
                    ports->reject();
            });
        }
        // The progress dialog runs its operation by itself and closes when it is done.
        return Dialog.exec();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    TKivApplication app(argc, argv);
    // The link's trace beside the steps, with the time since the start: a step that hangs
    // shows what the ports were doing.
    QElapsedTimer clock;
    clock.start();
    std::mutex traceMutex;
    SetTraceSink([&](std::string_view Line) {
        const std::lock_guard lock(traceMutex);
        std::printf("  %6lld ms  %.*s\n", static_cast<long long>(clock.elapsed()), static_cast<int>(Line.size()),
                    Line.data());
        std::fflush(stdout);
    });
    // Qt's own warnings too: without a console they would go to the debugger.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& Message) {
        std::printf("  qt: %s\n", qPrintable(Message));
        std::fflush(stdout);
    });
    TKivApplication::setApplicationName(QStringLiteral("KivUpdater"));
    // Qt's own reading of the command line: the file's name may be Cyrillic.
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: kiv_window_e2e PORT FILE\n");
        return 64;
    }
    auto dialogs = std::make_shared<TUnattendedDialogs>();
    dialogs->Port = arguments[1];
    dialogs->File = arguments[2];
    TMainFormEnvironment environment = TMainFormEnvironment::Standard();
    environment.Dialogs = dialogs;
    TMainForm w(environment);
    w.show();
    // Without a native window no dialog can close again: stop here instead of waiting on one.
    if (w.windowHandle() == nullptr || w.windowHandle()->handle() == nullptr) {
        Check(false, QStringLiteral("the system made no window for the program"));
        return 1;
    }
    Check(QGuiApplication::platformName() == QStringLiteral("windows"), "platform " + QGuiApplication::platformName());
    Check(w.windowTitle() == QStringLiteral("KivUpdater. Версия 1.2.5"), "title " + w.windowTitle());
    // From the program's folder: the Windows style plugin and Qt's Russian translation.
    Check(QApplication::style()->name() == QStringLiteral("windowsvista"), "style " + QApplication::style()->name());
    Check(QCoreApplication::translate("QPlatformTheme", "Cancel") == QStringLiteral("Отмена"),
          "Qt's own texts: " + QCoreApplication::translate("QPlatformTheme", "Cancel"));

    dialogs->Boxes.clear();  // the port saved before, if any, may not be there
    w.choosePortButton->click();
    Check(dialogs->PortsListed.filter(QRegularExpression(QStringLiteral("^") + dialogs->Port + QStringLiteral("\\b")))
                  .size() == 1,
          "the port dialog lists " + dialogs->Port + ": " + dialogs->PortsListed.join(QStringLiteral("; ")));
    Check(w.portEdit->text() == dialogs->Port, "port field " + w.portEdit->text());
    // The fonts asked for are fonts this system has, with Cyrillic: the window's, the fields',
    // Qt's own dialogs'.
    for (const auto& [name, font] : {std::pair{QStringLiteral("window"), w.font()},
                                     std::pair{QStringLiteral("port field"), w.portEdit->font()},
                                     std::pair{QStringLiteral("MAC"), w.deviceMacValue->font()},
                                     std::pair{QStringLiteral("Qt's dialogs"), QApplication::font()}})
        Check(!DrawnFamily(font).endsWith(QStringLiteral(")")), name + " font " + font.family() + " drawn in " + DrawnFamily(font));
    Check(WaitFor([&] { return w.linkIndicator->isVisible() && w.linkIndicator->text() == QStringLiteral("Есть связь"); },
                  20000),
          "link indicator " + w.linkIndicator->text());

    w.openFileButton->click();
    Check(w.filePathEdit->text() == dialogs->File, "file field " + w.filePathEdit->text());
    CheckDrawn(*w.portEdit, QStringLiteral("port field"));
    CheckDrawn(*w.filePathEdit, QStringLiteral("file field"));
    Check(w.writeButton->isEnabled(), "ready: " + w.stateMemo->toPlainText());

    dialogs->Boxes.clear();
    w.writeButton->click();
    // The write and its verification are one operation with one box.
    Check(dialogs->Boxes == QStringList{QStringLiteral("Окончание записи: Запись прошивки успешно завершена!\n"
                                                       "Прошивки в файле и в приборе совпадают!")},
          "boxes after the write: " + dialogs->Boxes.join(QStringLiteral(" | ")));
    Check(w.stateMemo->toPlainText() == QStringLiteral("Прибор готов для записи"),
          "state after the write: " + w.stateMemo->toPlainText());

    w.hide();
    std::printf("%d failure(s)\n", Failures);
    return Failures == 0 ? 0 : 1;
}
