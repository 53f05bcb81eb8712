#pragma once
// Work the window's thread must not wait for (reading the journal, writing an export, a
// server's round trip): Work runs on Qt's global thread pool, which the application waits
// for when it ends, and Done gets its result on the window's thread, unless Context has gone
// by then.
// Errors: Work must not throw (it returns its failure in its result). Threads: call from the
// window's thread.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <utility>

namespace kiv {

template <class TResult, class TWork>
void RunOffThread(QObject* Context, TWork Work, std::function<void(TResult)> Done)
{
    // Made here, so the guard is only ever read on the window's thread.
    auto deliver = std::make_shared<std::function<void(TResult)>>(
        [guard = QPointer<QObject>(Context), Done = std::move(Done)](TResult Result) {
            if (guard)
                Done(std::move(Result));
        });
    QThreadPool::globalInstance()->start([Work = std::move(Work), deliver]() mutable {
        auto result = std::make_shared<TResult>(Work());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [deliver, result] { (*deliver)(std::move(*result)); },
            Qt::QueuedConnection);
    });
}

// Drops Value's last reference in the thread pool: a large value is freed there.
template <class T>
void ReleaseOffThread(std::shared_ptr<T> Value)
{
    if (Value && Value.use_count() == 1)
        QThreadPool::globalInstance()->start([Value = std::move(Value)]() mutable { Value.reset(); });
}

}  // namespace kiv
