#pragma once
// The serial line's lock and the synchronous hand-over of link events from a device's link
// thread to the UI thread. Both share one mutex so that the UI thread, while it waits for
// the line, still runs a call that the line's holder is waiting for: the link thread holds
// the line across its call into the UI thread, and the UI thread must never block on the
// line while such a call is pending.
//
// The UI thread is the thread that made the hand-over. Only it runs handed-over calls. Any
// other thread (a worker that runs a transfer for the window) takes the line with LockForUi
// too, but only waits: the link thread's call then runs in the UI thread, which is free,
// and the link thread lets the line go.
//
// Why this cannot deadlock. Every wait ends as long as three conditions hold:
//  1. The link thread, holding the line, waits only for the UI thread to run its call (or
//     for a stop); a worker waits only for the line.
//  2. The UI thread never waits for the line without running the pending call meanwhile
//     (LockForUi does that), nor waits for a worker that holds or waits for the line
//     without doing the same (the progress dialog runs RunPending while it waits for its
//     worker).
//  3. A handed-over call never takes the line: it runs while the link thread holds it and
//     waits for it. LockForUi inside a handed-over call raises std::logic_error at once.
// The holder may take the line again (a write and its verification in one hold); each
// LockForUi is matched by one Unlock.
//
// The UI side is woken through a pluggable wake function. It receives a RunPending
// function that is safe to call from the UI thread at any time, also after the hand-over
// has gone (it then does nothing). A Qt window posts a queued call of it; the CLI and the
// tests hand it to a TSimpleEventLoop.
//
// Errors: an exception raised by the handed-over call is carried back to the link thread
// and raised there again. A wake function that raises is traced and otherwise ignored.
// Threads: LockForLink and CallInUiThread belong to the link thread; RunPending to the UI
// thread (elsewhere it does nothing); LockForUi to the UI thread or a worker; Unlock to
// whoever holds the line; Stop and the queries to any thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace kiv {

using TWakeFunction = std::function<void(std::function<void()> RunPending)>;

class TLinkHandOver : public std::enable_shared_from_this<TLinkHandOver> {
public:
    // Always owned by a shared_ptr: the link thread keeps it alive as long as it runs.
    static std::shared_ptr<TLinkHandOver> Create();
    TLinkHandOver(const TLinkHandOver&) = delete;
    TLinkHandOver& operator=(const TLinkHandOver&) = delete;

    void SetWake(TWakeFunction Wake);

    // Link thread: takes the line. False, without the line, once a stop is asked for.
    bool LockForLink(std::stop_token Stop);
    // Link thread: deposits Call, wakes the UI side and waits until Call has run there.
    // True when it ran (its exception is raised again here); false when it was dropped
    // because a stop was asked for.
    bool CallInUiThread(std::function<void()> Call, std::stop_token Stop);
    // Link thread: wakes the UI side with nothing to run, so that whoever waits there looks
    // again at what it waits for (the port went or came back without a link event).
    void WakeUiThread();

    // UI thread or a worker: takes the line (again, when this thread holds it). The UI
    // thread runs pending calls while it waits; a worker only waits. Called from inside a
    // handed-over call it raises std::logic_error: the line's holder waits for that call.
    void LockForUi();
    // UI thread: runs the pending call, if any. True when one ran; false in any other
    // thread, which must never run a handed-over call.
    bool RunPending();
    bool InUiThread() const { return std::this_thread::get_id() == UiThread_; }

    // Releases the line.
    void Unlock();
    // Drops the pending call and every later one and releases the link thread's waits.
    void Stop();
    bool HasPending() const;

private:
    TLinkHandOver() = default;
    bool RunPendingLocked(std::unique_lock<std::mutex>& Lock);

    struct TPendingCall {
        std::function<void()> Call;
        bool Done = false;
        std::exception_ptr Error;
    };

    mutable std::mutex Mutex_;
    std::condition_variable_any Changed_;
    bool Locked_ = false;
    std::thread::id Holder_;  // who took the line with LockForUi (none for the link thread)
    int Depth_ = 0;           // how often the holder took it
    bool Stopped_ = false;
    bool InCall_ = false;     // the UI thread is running a handed-over call
    const std::thread::id UiThread_ = std::this_thread::get_id();
    std::shared_ptr<TPendingCall> Pending_;
    TWakeFunction Wake_;
};

// Holds the line for the UI thread for one scope.
class TUiLinkLock {
public:
    explicit TUiLinkLock(TLinkHandOver& HandOver) : HandOver_(HandOver) { HandOver_.LockForUi(); }
    ~TUiLinkLock() { HandOver_.Unlock(); }
    TUiLinkLock(const TUiLinkLock&) = delete;
    TUiLinkLock& operator=(const TUiLinkLock&) = delete;

private:
    TLinkHandOver& HandOver_;
};

// A minimal event loop for a thread without a window (the CLI, tests): tasks posted from
// any thread run in the thread that calls RunUntil.
// Errors: a task's exception leaves RunUntil. Threads: Post and WakeFunction from any
// thread; RunUntil from the owning thread only.
class TSimpleEventLoop {
public:
    TSimpleEventLoop();

    void Post(std::function<void()> Task);
    // A wake function for TLinkHandOver that posts the run request to this loop. Safe to
    // keep after the loop has gone (posting then does nothing).
    TWakeFunction WakeFunction() const;
    // Runs posted tasks until Done() holds or Timeout has passed; returns Done(). Done is
    // checked after every task and at least every poll slice (10 ms unless set).
    bool RunUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout);
    // A loop whose Done only tasks change (anything else posts a task to wake it) need not
    // look so often: many idle loops then cost no wake-ups. Owning thread only.
    void SetPollSlice(std::chrono::milliseconds Slice) { PollSlice_ = Slice; }

private:
    struct TState {
        std::mutex Mutex;
        std::condition_variable Posted;
        std::deque<std::function<void()>> Tasks;
    };
    std::shared_ptr<TState> State_;
    std::chrono::milliseconds PollSlice_{10};
};

}  // namespace kiv
