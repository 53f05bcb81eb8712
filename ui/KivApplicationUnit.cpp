#include "KivApplicationUnit.h"

#include "Trace.h"

namespace kiv {

TKivApplication::TKivApplication(int& argc, char** argv) : QApplication(argc, argv) {}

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
        std::rethrow_exception(Error);
    } catch (const std::exception& e) {
        Trace(std::string("Необработанная ошибка: ") + e.what());
    } catch (...) {
        Trace("Необработанная ошибка");
    }
}

}  // namespace kiv
