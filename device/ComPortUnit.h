#pragma once
// TComPort: the program's only access to the serial line.
//
// Errors: every failure raises EPortException with a Russian message; the low layer never
// prints. A read or write that moves fewer bytes than asked returns the short count unless
// CheckCount is set, in which case it raises (after a read: also a trace line).
// Threads: the object has no lock of its own. It is used from the UI thread and from the
// device's link thread; the device's LinkLock keeps those uses apart.

#include "CommonTypesUnit.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace kiv {

KIV_DECLARE_EXCEPTION(EPortException, Exception);

// Platform calls live behind this seam; the POSIX termios backend is the only one today.
class IPortBackend;

// Windows-style line flag word bits that SetParams understands.
inline constexpr std::uint32_t PortFlagBinary = 0x01;       // fBinary
inline constexpr std::uint32_t PortFlagDtrEnable = 0x10;    // fDtrControl = DTR_CONTROL_ENABLE
inline constexpr std::uint32_t PortFlagRtsEnable = 0x1000;  // fRtsControl = RTS_CONTROL_ENABLE

class TComPort {
public:
    TComPort();
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // An absolute path is used as it stands; a bare name such as ttyUSB0 means /dev/ttyUSB0.
    // Exclusive: a second open of the same port fails with "Невозможно открыть порт " + name.
    void Open(const std::string& PortName);
    // StopBits 0 = one stop bit; Parity 0 = none. Flags: the flag word above.
    void SetParams(std::uint32_t BaudRate, std::uint8_t ByteSize, std::uint8_t StopBits,
                   std::uint8_t Parity, std::uint32_t Flags);
    // Milliseconds. A read of N bytes gives up after ReadTotalTimeoutMultiplier * N +
    // ReadTotalTimeoutConstant in total; likewise for writes.
    void SetTimeouts(std::uint32_t ReadIntervalTimeout, std::uint32_t ReadTotalTimeoutMultiplier,
                     std::uint32_t ReadTotalTimeoutConstant,
                     std::uint32_t WriteTotalTimeoutMultiplier,
                     std::uint32_t WriteTotalTimeoutConstant);
    std::uint32_t ReadBuffer(void* Buffer, std::uint32_t Count, bool CheckCount);
    std::uint32_t WriteBuffer(const void* Buffer, std::uint32_t Count, bool CheckCount);
    void Purge(bool Drain);
    void SetBreak();
    void ClearBreak();

    bool IsOpen() const;

private:
    std::unique_ptr<IPortBackend> Backend_;
    std::uint32_t ReadIntervalTimeout_ = 0;
    std::uint32_t ReadTotalTimeoutMultiplier_ = 0;
    std::uint32_t ReadTotalTimeoutConstant_ = 0;
    std::uint32_t WriteTotalTimeoutMultiplier_ = 0;
    std::uint32_t WriteTotalTimeoutConstant_ = 0;
    std::array<std::uint8_t, 256> DrainBuffer_{};
};

}  // namespace kiv
