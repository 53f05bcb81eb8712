/*
 * Passes an exception thrown during Qt's event delivery to one replaceable handler, and sets up
 * Qt's Russian texts when the application is constructed. The catching side needs no application
 * pointer: HandleException finds the running instance itself and falls back to the trace when
 * there is no handler or the handler raises.
 */
#include "KivApplicationUnit.h"

#include "Trace.h"
#include "UiCommonUnit.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kiv {

TKivApplication::TKivApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    InstallQtTranslation();
    UseProgramFamilyForQtTexts();
}

bool TKivApplication::InstallQtTranslation()
{
    // The program speaks Russian wherever it runs: Qt's own dialogs and dates too.
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QLocale::setDefault(russian);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(this);
    // Qt builds the file name from these parts and the locale, trying qtbase_ru_RU before the
    // shorter qtbase_ru. An installed translator lives as long as the application, its parent; one
    // that did not load is deleted at once.
    if (translator->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        installTranslator(translator);
        return true;
    }
    delete translator;
    Trace("Перевод Qt qtbase_ru не найден в " + folder.toStdString() +
          ": стандартные окна Qt будут на английском");
    return false;
}

bool TKivApplication::notify(QObject* Receiver, QEvent* Event)
{
    try {
        return QApplication::notify(Receiver, Event);
    } catch (...) {
        HandleException(Receiver, std::current_exception());
        return false;
    }
}

TKivApplication::TExceptionHandler TKivApplication::SetExceptionHandler(TExceptionHandler Handler)
{
    TExceptionHandler previous = std::move(Handler_);
    Handler_ = std::move(Handler);
    return previous;
}

TKivApplication* TKivApplication::Instance()
{
    return dynamic_cast<TKivApplication*>(QCoreApplication::instance());
}

void TKivApplication::HandleException(QObject* Sender, std::exception_ptr Error) noexcept
{
    try {
        TKivApplication* app = Instance();
        if (app && app->Handler_) {
            // A copy: the handler may replace itself (a window closing inside it).
            TExceptionHandler handler = app->Handler_;
            handler(Sender, Error);
            return;
        }
        // Rethrown only to reach the catch blocks below, which trace its text. If the handler
        // itself raised, they trace the handler's exception instead of Error.
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        Trace(std::string("Необработанная ошибка: ") + e.what());
    } catch (...) {
        Trace("Необработанная ошибка");
    }
}

}  // namespace kiv
