#pragma once
// TCancelRequest: the request to stop a long operation between two pages. Anybody may make
// it (a Cancel button, the stop of every port of a multi-port write); a source of its own may
// stand for it as well (a signal's flag, which a signal handler can set but nobody there may
// call into). The operation polls it after each page.
//
// Clear drops the request and lets go of the source: from then on only a new Request counts.
// The write with its verification does that once every page is acknowledged, so a request
// that came too late to spare a page cannot stop the verification, and a command whose only
// request is a signal's flag runs the verification to its end.
//
// Errors: none (the source must not raise). Threads: Request, Clear and Requested from any
// thread; the source is given once, at construction.

#include <atomic>
#include <functional>
#include <utility>

namespace kiv {

class TCancelRequest {
public:
    TCancelRequest() = default;
    explicit TCancelRequest(std::function<bool()> Source)
        : Source_(std::move(Source)), Listening_(static_cast<bool>(Source_))
    {
    }
    TCancelRequest(const TCancelRequest&) = delete;
    TCancelRequest& operator=(const TCancelRequest&) = delete;

    void Request() { Requested_ = true; }
    void Clear()
    {
        Listening_ = false;
        Requested_ = false;
    }
    bool Requested() const { return Requested_.load() || (Listening_.load() && Source_()); }

private:
    const std::function<bool()> Source_;
    std::atomic<bool> Listening_{false};
    std::atomic<bool> Requested_{false};
};

}  // namespace kiv
