#pragma once
// The POSIX termios implementation of IPortBackend.
//
// Errors: calls report failure through their result and TPortError (errno taken at the
// failing call); nothing raises or prints. A failed Open also fills UserReason (missing,
// busy with its holder, no permission: PosixPortReason.h). Threads: one caller at a time.

#include "ComPortUnit.h"

#include <atomic>

namespace kiv {

class TPosixPortBackend final : public IPortBackend {
public:
    TPosixPortBackend();
    ~TPosixPortBackend() override;
    TPosixPortBackend(const TPosixPortBackend&) = delete;
    TPosixPortBackend& operator=(const TPosixPortBackend&) = delete;

    // A name with a '/' is a path as it stands (absolute, or relative to the working
    // folder: "./p1"); a bare name is taken in /dev/ ("ttyUSB0" is /dev/ttyUSB0, "" is /dev/
    // itself).
    static std::string DevicePath(const std::string& PortName);

    bool Open(const std::string& PortName, TPortError& Error) override;
    bool IsOpen() const override { return Fd_ >= 0; }
    void Close() override;
    bool SetLine(const TPortLineParams& Params, TPortError& Error) override;
    std::uint32_t Read(void* Buffer, std::uint32_t Count,
                       std::chrono::steady_clock::time_point Deadline) override;
    std::uint32_t Write(const void* Buffer, std::uint32_t Count,
                        std::chrono::steady_clock::time_point Deadline) override;
    void Flush() override;
    bool SetBreak(bool On, TPortError& Error) override;
    // Gone: the tty was hung up (a pulled USB adapter, a closed pseudo-terminal master) or
    // the name no longer leads to the node this port holds.
    bool LineGone(std::string& Reason) override;
    // Through an eventfd that a read's poll() watches beside the port.
    bool CanWake() const override { return WakeFd_ >= 0; }
    void Wake() override;
    void ClearWake() override;

private:
    // Once an answer has started, sleeps for the time its missing bytes need on the line
    // (at most until Deadline), so a read wakes a few times, not once for every byte.
    void AwaitRest(std::uint32_t Missing, std::chrono::steady_clock::time_point Deadline);

    int Fd_ = -1;
    int WakeFd_ = -1;  // readable while woken; -1 when the system gave none
    std::atomic<bool> Woken_{false};
    std::string Path_;
    std::chrono::nanoseconds ByteTime_{0};  // one character on the line; 0 before SetLine
};

}  // namespace kiv
