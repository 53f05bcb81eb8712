#pragma once
// The Win32 communications implementation of IPortBackend: a COM port opened for exclusive,
// synchronous use.
//
// Errors: calls report failure through their result and TPortError (GetLastError taken at
// the failing call, with the system's text); nothing raises or prints. Threads: one caller
// at a time. Each read and write sets the port's COMMTIMEOUTS to the time left until its
// own deadline, so one call waits at most until that deadline. A read returns from the
// driver with the first bytes of an answer and then sleeps for the time the rest needs on
// the line before taking it, rather than waking for every byte.

#include "ComPortUnit.h"

#include <windows.h>

namespace kiv {

class TWin32PortBackend final : public IPortBackend {
public:
    TWin32PortBackend() = default;
    ~TWin32PortBackend() override;
    TWin32PortBackend(const TWin32PortBackend&) = delete;
    TWin32PortBackend& operator=(const TWin32PortBackend&) = delete;

    // A name that already starts with two backslashes is used as it stands; anything else
    // (COM5, COM12) gets the device prefix \\.\ in front, which COM10 and above need.
    static std::string DevicePath(const std::string& PortName);

    bool Open(const std::string& PortName, TPortError& Error) override;
    bool IsOpen() const override { return Handle_ != INVALID_HANDLE_VALUE; }
    void Close() override;
    bool SetLine(const TPortLineParams& Params, TPortError& Error) override;
    std::uint32_t Read(void* Buffer, std::uint32_t Count,
                       std::chrono::steady_clock::time_point Deadline) override;
    std::uint32_t Write(const void* Buffer, std::uint32_t Count,
                        std::chrono::steady_clock::time_point Deadline) override;
    void Flush() override;
    bool SetBreak(bool On, TPortError& Error) override;

private:
    // Sets the read (Reading) or write time-out to Milliseconds; 0 means "what is there".
    bool ApplyTimeout(bool Reading, DWORD Milliseconds);
    // Reads into or writes from Data until Count bytes, the deadline, or a call that moves
    // nothing.
    std::uint32_t Transfer(bool Reading, unsigned char* Data, std::uint32_t Count,
                           std::chrono::steady_clock::time_point Deadline);
    // Once an answer has started, sleeps for the time its missing bytes need on the line
    // (at most until Deadline), so a read wakes a few times, not once for every byte.
    void AwaitRest(std::uint32_t Missing, std::chrono::steady_clock::time_point Deadline);

    HANDLE Handle_ = INVALID_HANDLE_VALUE;
    std::chrono::nanoseconds ByteTime_{0};  // one character on the line; 0 before SetLine
    COMMTIMEOUTS Applied_{};  // what the driver holds now, so unchanged values cost no call
    bool AppliedKnown_ = false;
};

}  // namespace kiv
