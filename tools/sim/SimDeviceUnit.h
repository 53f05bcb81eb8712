#pragma once
// TSimDevice: a simulated Kiv device on a serial line of its own (TSimLine: a pseudo-terminal
// on Linux, a null-modem pair of COM ports on Windows). The program under test opens
// SlavePath() like any serial port; the simulator answers on its end from its own thread,
// echoing every byte first as a real device's line interface does.
//
// Errors: the constructor raises ESimError when no line can be had or the options are
// impossible; the running thread never raises (a line that nobody holds is
// waited out, not reported). Threads: every public call may come from any thread; the
// protocol state is guarded by one mutex. Stop() (and the destructor) return within about
// one poll period (20 ms) plus the write in progress.

#include "SimLineUnit.h"
#include "SimProtocolUnit.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace kiv::sim {

class TSimDevice {
public:
    explicit TSimDevice(TSimOptions Options);
    ~TSimDevice();
    TSimDevice(const TSimDevice&) = delete;
    TSimDevice& operator=(const TSimDevice&) = delete;

    // The port the program opens: the pseudo-terminal's slave (/dev/pts/5), or the program's
    // COM port of the pair (COM20).
    const std::string& SlavePath() const;

    // Starts the simulator's thread; with HighPriority it asks for the highest scheduling
    // priority this process may give (ignored without the right). A device is a machine of
    // its own, so a simulator left waiting for a CPU of a busy computer would miss the
    // line's time-outs where a device never does.
    void Start(bool HighPriority = false);
    void Stop();

    // Realtime: output paced at 9600 baud, 10 bits a byte. Off: as fast as the line takes it.
    void SetRealtime(bool On);
    // Tests: once Pages pages are written, nothing more is sent (the last page's echo and
    // acknowledgement included) until ReleaseOutput; received bytes are still taken. 0: never.
    void HoldOutputAfterPages(std::uint32_t Pages);
    void ReleaseOutput();
    // Silent: unplugged. Received bytes are dropped, nothing is sent.
    void SetSilent(bool Silent);
    // Diagnostic lines (one per completed frame), for kivsim --verbose; called on the
    // simulator's thread. Set before Start().
    void SetLogger(std::function<void(const std::string&)> Logger);

    std::vector<std::uint8_t> Memory(std::uint32_t Address, std::uint32_t Count) const;
    void SetMemory(std::uint32_t Address, const std::vector<std::uint8_t>& Bytes);
    std::uint64_t ReceivedBytes() const;
    std::uint32_t PagesWritten() const;
    // When the first byte of the first page write arrived; the epoch while none has.
    std::chrono::steady_clock::time_point FirstWriteByte() const;
    // The next page write counts as the first.
    void ForgetFirstWrite();
    std::uint32_t PageSize() const;
    bool Address4b() const;
    std::uint32_t BootArea() const;

    // A partly received frame is dropped after this long without a byte, so the device
    // finds the next command after the program gave up mid-frame.
    static constexpr std::chrono::milliseconds FrameTimeout{1000};
    static constexpr std::chrono::nanoseconds ByteTime{1'041'667};  // 10 bits at 9600 baud

private:
    void Run(std::stop_token Stop);
    // The highest scheduling priority the calling thread may have (the platform's part).
    static void RaiseThreadPriority();
    bool Receive();  // false on hang-up
    void SendDue();
    void HangUp();
    bool OutputHeld() const;

    mutable std::mutex Mutex_;
    TSimProtocol Protocol_;
    std::unique_ptr<TSimLine> Line_;
    std::deque<std::uint8_t> Output_;  // thread-only
    std::chrono::steady_clock::time_point NextByteDue_{};
    std::chrono::steady_clock::time_point LastByte_{};
    std::chrono::steady_clock::time_point FirstWriteByte_{};  // guarded by Mutex_
    std::atomic<bool> Realtime_ = false;
    std::atomic<std::uint32_t> HoldAfterPages_ = 0;
    std::atomic<bool> OutputReleased_ = false;
    std::function<void(const std::string&)> Logger_;
    std::jthread Thread_;
};

}  // namespace kiv::sim
