#pragma once
// TKivApplication: the application object of the window. Every exception that leaves an
// event handler is caught here and handed to one exception handler (the main window's), so
// nothing escapes the event loop. Commands also catch at their own edge with RunGuarded,
// which ends in the same handler: an exception then never travels through the toolkit's own
// frames, which are not built to be unwound.
//
// At start it loads Qt's own Russian translation (qtbase_ru, Debian's qt6-translations-l10n),
// so the standard file dialogs, buttons and questions speak Russian like the rest.
//
// Errors: HandleException never raises; a handler that raises, or an exception with no
// handler set, is traced; a missing translation is traced and leaves Qt's texts English.
// Threads: GUI thread only.

#include <QApplication>

#include <exception>
#include <functional>

namespace kiv {

class TKivApplication : public QApplication {
public:
    using TExceptionHandler = std::function<void(QObject* Sender, std::exception_ptr Error)>;

    TKivApplication(int& argc, char** argv);

    bool notify(QObject* Receiver, QEvent* Event) override;

    // Installs qtbase_ru from Qt's translation folder and makes Russian the default locale;
    // false when the translation is missing.
    bool InstallQtTranslation();

    // Replaces the handler and returns the previous one (the window restores it on exit).
    TExceptionHandler SetExceptionHandler(TExceptionHandler Handler);

    // The running TKivApplication, or null (a plain QApplication, or none).
    static TKivApplication* Instance();
    // Hands Error to the running application's handler.
    static void HandleException(QObject* Sender, std::exception_ptr Error) noexcept;

private:
    TExceptionHandler Handler_;
};

// Runs Action; an exception it raises goes to the application's exception handler.
template <typename TAction>
void RunGuarded(QObject* Sender, TAction&& Action) noexcept
{
    try {
        Action();
    } catch (...) {
        TKivApplication::HandleException(Sender, std::current_exception());
    }
}

// Runs Action where somebody else waits for it to return (a link event, for which the link
// thread waits holding the line): an exception it raises goes to the application's handler
// too, but afterwards, as a queued call on Sender, so that its box does not keep the waiting
// thread. The exception is the window's: it never travels back to the waiting thread.
template <typename TAction>
void RunGuardedLater(QObject* Sender, TAction&& Action) noexcept
{
    try {
        Action();
    } catch (...) {
        QMetaObject::invokeMethod(
            Sender,
            [Sender, error = std::current_exception()] { TKivApplication::HandleException(Sender, error); },
            Qt::QueuedConnection);
    }
}

}  // namespace kiv
