/*
 * Passes one call at a time from a link thread to the UI thread and arbitrates the line between
 * them, with all of that state under one mutex and one condition variable. CallInUiThread puts a
 * record into Pending_, wakes the UI side and sleeps until RunPendingLocked has marked the record
 * done or a stop comes. The UI thread reaches that record through RunPending or while it waits in
 * LockForUi. Stop is final: nothing clears Stopped_ again. TSimpleEventLoop supplies a wake
 * function for threads without a window, queuing each request until RunUntil executes it.
 */
#include "LinkHandOver.h"

#include "Trace.h"

#include <algorithm>
#include <stdexcept>

namespace kiv {

namespace {

// A wake that raises leaves the deposited call in Pending_, where LockForUi or a later RunPending
// can still find it.
void CallWake(const TWakeFunction& Wake, std::function<void()> RunPending)
{
    try {
        Wake(std::move(RunPending));
    } catch (const std::exception& e) {
        Trace(std::string("Не удалось передать событие связи в поток интерфейса: ") + e.what());
    }
}

}  // namespace

std::shared_ptr<TLinkHandOver> TLinkHandOver::Create()
{
    return std::shared_ptr<TLinkHandOver>(new TLinkHandOver());
}

void TLinkHandOver::SetWake(TWakeFunction Wake)
{
    std::lock_guard lock(Mutex_);
    Wake_ = std::move(Wake);
}

bool TLinkHandOver::LockForLink(std::stop_token Stop)
{
    std::unique_lock lock(Mutex_);
    Changed_.wait(lock, Stop, [this] { return !Locked_ || Stopped_; });
    // The wait also ends on a stop, perhaps with the line free, so all three conditions are tested
    // again. Holder_ stays empty here, which keeps LockForUi from taking the link thread's hold
    // for a nested one.
    if (Locked_ || Stopped_ || Stop.stop_requested())
        return false;
    Locked_ = true;
    return true;
}

void TLinkHandOver::WakeUiThread()
{
    TWakeFunction wake;
    {
        std::lock_guard lock(Mutex_);
        if (Stopped_)
            return;
        // Copied so that it is called without Mutex_: a wake function may run RunPending on the
        // spot, and that locks Mutex_ itself.
        wake = Wake_;
    }
    if (wake)
        CallWake(wake, [] {});
}

bool TLinkHandOver::CallInUiThread(std::function<void()> Call, std::stop_token Stop)
{
    // Shared by both threads, because a stop can end this wait while the UI thread is still inside
    // the call.
    auto call = std::make_shared<TPendingCall>();
    call->Call = std::move(Call);
    TWakeFunction wake;
    {
        std::lock_guard lock(Mutex_);
        if (Stopped_ || Stop.stop_requested())
            return false;
        Pending_ = call;
        wake = Wake_;
    }
    // A UI thread waiting in LockForUi runs the call at once.
    Changed_.notify_all();
    if (wake) {
        std::weak_ptr<TLinkHandOver> self = weak_from_this();
        CallWake(wake, [self] {
            if (auto handOver = self.lock())
                handOver->RunPending();
        });
    }

    std::unique_lock lock(Mutex_);
    Changed_.wait(lock, Stop, [&] { return call->Done || Stopped_; });
    // Done decides, not the reason for waking: a call that finished just as the stop came still
    // counts as run. If the UI thread has already taken the record, Pending_ no longer matches and
    // the call runs on to its end.
    if (!call->Done) {
        if (Pending_ == call)
            Pending_.reset();
        return false;
    }
    // Taken out under the lock: from here on only this thread touches the exception, so its
    // release never races with the UI thread dropping the call record.
    std::exception_ptr error = std::move(call->Error);
    call->Error = nullptr;
    lock.unlock();
    if (error)
        std::rethrow_exception(error);
    return true;
}

void TLinkHandOver::LockForUi()
{
    const auto self = std::this_thread::get_id();
    const bool ui = self == UiThread_;
    std::unique_lock lock(Mutex_);
    if (ui && InCall_)
        throw std::logic_error("Обработчик события связи не может занимать линию связи: её "
                               "держит поток связи, который ждёт окончания обработчика");
    if (Locked_ && Holder_ == self) {
        ++Depth_;
        return;
    }
    while (Locked_) {
        if (ui && Pending_ && !Stopped_) {
            // The mutex is released during the call, so Locked_ may have changed; waiting without
            // testing it again could miss the notification.
            RunPendingLocked(lock);
            continue;
        }
        Changed_.wait(lock);
    }
    Locked_ = true;
    Holder_ = self;
    Depth_ = 1;
}

bool TLinkHandOver::RunPending()
{
    if (!InUiThread())
        return false;
    std::unique_lock lock(Mutex_);
    return RunPendingLocked(lock);
}

bool TLinkHandOver::RunPendingLocked(std::unique_lock<std::mutex>& Lock)
{
    if (!Pending_ || Stopped_)
        return false;
    // Taken out first, so a nested RunPending (a handler letting the UI process its
    // messages) finds nothing to run.
    std::shared_ptr<TPendingCall> call = std::move(Pending_);
    Pending_.reset();
    InCall_ = true;
    Lock.unlock();
    std::exception_ptr error;
    try {
        call->Call();
    } catch (...) {
        error = std::current_exception();
    }
    Lock.lock();
    InCall_ = false;
    call->Error = std::move(error);
    call->Done = true;
    Changed_.notify_all();
    return true;
}

void TLinkHandOver::Unlock()
{
    {
        std::lock_guard lock(Mutex_);
        // Two nested LockForUi calls give depth 2: the first Unlock lowers it to 1, the second
        // frees the line. The link thread's hold has depth 0 and is freed at once.
        if (Depth_ > 1 && Holder_ == std::this_thread::get_id()) {
            --Depth_;
            return;
        }
        Locked_ = false;
        Holder_ = {};
        Depth_ = 0;
    }
    Changed_.notify_all();
}

void TLinkHandOver::Stop()
{
    {
        std::lock_guard lock(Mutex_);
        Stopped_ = true;
        Pending_.reset();
    }
    Changed_.notify_all();
}

bool TLinkHandOver::HasPending() const
{
    std::lock_guard lock(Mutex_);
    return Pending_ != nullptr;
}

TSimpleEventLoop::TSimpleEventLoop() : State_(std::make_shared<TState>()) {}

void TSimpleEventLoop::Post(std::function<void()> Task)
{
    {
        std::lock_guard lock(State_->Mutex);
        State_->Tasks.push_back(std::move(Task));
    }
    State_->Posted.notify_all();
}

TWakeFunction TSimpleEventLoop::WakeFunction() const
{
    std::weak_ptr<TState> weak = State_;
    return [weak](std::function<void()> RunPending) {
        auto state = weak.lock();
        if (!state)
            return;
        {
            std::lock_guard lock(state->Mutex);
            state->Tasks.push_back(std::move(RunPending));
        }
        state->Posted.notify_all();
    };
}

bool TSimpleEventLoop::RunUntil(const std::function<bool()>& Done,
                                std::chrono::milliseconds Timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
        if (Done())
            return true;
        std::function<void()> task;
        {
            // With a 25 ms timeout and 10 ms slices, an idle loop tests Done after about 10, 20
            // and 25 ms.
            std::unique_lock lock(State_->Mutex);
            // Done may also watch state that other threads change: look again now and then.
            const auto until = std::min(deadline, std::chrono::steady_clock::now() + PollSlice_);
            const auto posted = [this] { return !State_->Tasks.empty(); };
            if (!State_->Posted.wait_until(lock, until, posted)) {
                if (std::chrono::steady_clock::now() >= deadline)
                    return Done();
                continue;
            }
            task = std::move(State_->Tasks.front());
            State_->Tasks.pop_front();
        }
        // Runs with the queue unlocked, so a task may post further tasks.
        task();
    }
}

}  // namespace kiv
