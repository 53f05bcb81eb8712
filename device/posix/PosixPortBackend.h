#pragma once
// The POSIX termios implementation of IPortBackend.
//
// Errors: calls report failure through their result and TPortError (errno taken at the
// failing call); nothing raises or prints. Threads: one caller at a time.

#include "ComPortUnit.h"

namespace kiv {

class TPosixPortBackend final : public IPortBackend {
public:
    TPosixPortBackend() = default;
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

private:
    // Once an answer has started, sleeps for the time its missing bytes need on the line
    // (at most until Deadline), so a read wakes a few times, not once for every byte.
    void AwaitRest(std::uint32_t Missing, std::chrono::steady_clock::time_point Deadline);

    int Fd_ = -1;
    std::chrono::nanoseconds ByteTime_{0};  // one character on the line; 0 before SetLine
};

}  // namespace kiv
