#pragma once
// TSerialPortWatch: tells when the ports of ListAutoPorts may have changed, so a station
// notices an adapter plugged in or pulled, or a simulator started or stopped, without
// listing the ports again and again. One file per platform (device/posix/, device/win32/).
//
// Linux: inotify on /dev/serial/by-id/ and the simulators' folder, and on the folders above
// them, which appear with the first adapter or simulator. Windows: the system's port list,
// read again once a second and compared.
// The watch only says "look again"; what changed is for the caller to find with
// ListAutoPorts. A change may be told once too often, never left untold.
//
// The wait is also its caller's: Wake ends it early from another thread (on Linux also from a
// signal handler), so a caller that waits here needs no short time-outs to notice its other
// work.
//
// Errors: none raised; a folder that cannot be watched is traced and looked at again later.
// Threads: WaitForChange from one thread at a time; Wake from any thread.

#include "SerialPortListUnit.h"

#include <chrono>
#include <memory>

namespace kiv {

class TSerialPortWatch {
public:
    explicit TSerialPortWatch(const TSerialPortRoots& Roots = {});
    ~TSerialPortWatch();
    TSerialPortWatch(const TSerialPortWatch&) = delete;
    TSerialPortWatch& operator=(const TSerialPortWatch&) = delete;

    // Waits up to Timeout; true when the ports may have changed since the last call (or
    // since construction).
    // since construction). A Wake ends the wait at once and is no change by itself; one that
    // came while nobody waited ends the next wait.
    bool WaitForChange(std::chrono::milliseconds Timeout);
    // Async-signal-safe on Linux.
    void Wake();

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl_;
};

}  // namespace kiv
