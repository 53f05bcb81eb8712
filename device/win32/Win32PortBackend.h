#pragma once
// The Win32 communications implementation of IPortBackend: a COM port opened for exclusive,
// synchronous use.
//
// Errors: calls report failure through their result and TPortError (GetLastError taken at
// the failing call, with the system's text); nothing raises or prints. A failed Open also
// fills UserReason as on Linux: not found, busy, no access, or not a serial port (a folder,
// a drive, NUL, a file: anything without a line state). Threads: one caller at a time.
//
// Every call to the driver is a round trip to the Wine server under Wine, so a transfer makes
// few: the COMMTIMEOUTS are set once, not before every call (a read waits at most 20 ms for
// the last bytes of an answer; a write gives up at the callers' rate of so many milliseconds
// a byte), and a read looks at the receive queue, sleeps for the time the missing bytes need
// on the line and takes the whole answer in one ReadFile, letting the driver wait for its
// last bytes as they arrive. A read still returns at its deadline with what came.

#include "ComPortUnit.h"

#include <windows.h>

namespace kiv {

class TWin32PortBackend final : public IPortBackend {
public:
    TWin32PortBackend() = default;
    ~TWin32PortBackend() override;
    TWin32PortBackend(const TWin32PortBackend&) = delete;
    TWin32PortBackend& operator=(const TWin32PortBackend&) = delete;

    // The port's name without the device prefix (\\.\ or \\?\) and without the colon that
    // `mode` prints after it (COM5:).
    static std::string BareName(const std::string& PortName);
    // The bare name behind the device prefix \\.\, which COM10 and above need; another name
    // that starts with two backslashes is used as it stands.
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
    // Gone: the handle's line no longer answers ClearCommError (a pulled adapter).
    bool LineGone(std::string& Reason) override;

private:
    // Reads return once what they ask for is there or after a short wait for its last bytes;
    // writes give up after WriteMultiplier ms a byte. The driver keeps both: a call is made
    // only when the rate changes.
    bool ApplyTimeouts(DWORD WriteMultiplier);
    // The bytes waiting in the driver's receive queue; false when the driver cannot tell.
    bool Queued(DWORD& Count);
    // One ReadFile (Reading) or WriteFile of Count bytes; Moved is what went. False when the
    // line failed for good (traced).
    bool Transfer(bool Reading, unsigned char* Data, DWORD Count, DWORD& Moved);

    HANDLE Handle_ = INVALID_HANDLE_VALUE;
    std::chrono::nanoseconds ByteTime_{0};  // one character on the line; 0 before SetLine
    COMMTIMEOUTS Applied_{};  // what the driver holds now, so unchanged values cost no call
    bool AppliedKnown_ = false;
};

}  // namespace kiv
