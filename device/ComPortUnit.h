#pragma once
// TComPort: the program's only access to the serial line.
//
// Errors: every failure raises EPortException with a Russian message; the low layer never
// prints. The operating system's reason goes into a trace line beside the message; an open
// that fails also says why in the message itself, as a step the technician can take. A read or write that moves fewer bytes than asked returns the short count unless
// CheckCount is set, in which case it raises (after a read: also a trace line). A read
// whose other side hangs up returns at once with what it has, so callers see the same short
// count as on a time-out. After a failed read or write the port stays open and usable.
// Threads: the object has no lock of its own. It is used from the UI thread, a worker and the
// device's link thread; the device's LinkLock keeps those uses apart. Every call blocks at
// most for its own time-out (reads and writes) or a few milliseconds (the rest). The thread
// that holds the line may give its stop request (TStopScope): reads and the drain's pauses
// then end at once on a backend that can be woken (Linux), else within StopSlice of the
// request, with what they have, as on a time-out.

#include "CommonTypesUnit.h"
#include "LinkClock.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

namespace kiv {

KIV_DECLARE_EXCEPTION(EPortException, Exception);
// A read that had to get its whole count got fewer bytes before its time-out: the other end
// fell silent, or the line went away, in the middle of an exchange.
KIV_DECLARE_EXCEPTION(ENoAnswerException, EPortException);

// Windows-style line flag word bits that SetParams understands.
inline constexpr std::uint32_t PortFlagBinary = 0x01;       // fBinary
inline constexpr std::uint32_t PortFlagDtrEnable = 0x10;    // fDtrControl = DTR_CONTROL_ENABLE
inline constexpr std::uint32_t PortFlagRtsEnable = 0x1000;  // fRtsControl = RTS_CONTROL_ENABLE
inline constexpr std::uint32_t PortFlagDtrMask = 0x30;      // the two-bit fDtrControl field
inline constexpr std::uint32_t PortFlagRtsMask = 0x3000;    // the two-bit fRtsControl field

// Line settings as the platform layer receives them.
struct TPortLineParams {
    std::uint32_t BaudRate = 9600;
    std::uint8_t ByteSize = 8;
    std::uint8_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
    std::uint8_t Parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    bool Dtr = false;           // asserted
    bool Rts = false;           // asserted
};

// The UserReason of a port that is not there, on every platform: callers that must tell a
// missing adapter from a busy one (the station) compare with it.
inline constexpr const char* PortNotFoundReason = "порт не найден";

// A failed platform call: the system error code and its text, both taken at the call.
// UserReason, when the backend can tell it, is the step a technician can act on in Russian
// ("порт занят другой программой"); it follows the message after ": ".
struct TPortError {
    int Code = 0;
    std::string Reason;
    std::string UserReason;
};

// The seam to the operating system. One implementation per platform; the build picks the
// file (posix/ or win32/). Calls are made by one thread at a time, like TComPort's.
class IPortBackend {
public:
    virtual ~IPortBackend() = default;
    // Opens the named port for this program alone, as far as the platform keeps others out
    // (see TComPort::Open); false with Error filled when it cannot.
    virtual bool Open(const std::string& PortName, TPortError& Error) = 0;
    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;
    virtual bool SetLine(const TPortLineParams& Params, TPortError& Error) = 0;
    // Moves up to Count bytes, returning early only when Count is reached, the deadline
    // passes or the line hangs up. Returns the number moved.
    virtual std::uint32_t Read(void* Buffer, std::uint32_t Count,
                               std::chrono::steady_clock::time_point Deadline) = 0;
    virtual std::uint32_t Write(const void* Buffer, std::uint32_t Count,
                                std::chrono::steady_clock::time_point Deadline) = 0;
    // Discards both driver queues.
    virtual void Flush() = 0;
    // Holds the transmit line in the break state (On) or releases it. A line that carries
    // no break condition at all accepts both silently.
    virtual bool SetBreak(bool On, TPortError& Error) = 0;
    // True when the open line has gone for good: the adapter was pulled, the other end of a
    // pseudo-terminal closed, the node removed. Only opening the name again can bring it
    // back. Reason tells why. A backend that cannot tell answers false.
    virtual bool LineGone(std::string& Reason)
    {
        (void)Reason;
        return false;
    }
    // A backend that can be woken (CanWake) ends a Read in progress, or the next one, at once
    // with what has come when Wake is called from any thread, until ClearWake. One that cannot
    // is read in short slices instead, which costs wake-ups on every idle port.
    virtual bool CanWake() const { return false; }
    virtual void Wake() {}
    virtual void ClearWake() {}
    // Time the way to the device adds to every answer beyond the line's own (a network's
    // round trip); TComPort adds it to each read's and write's time-out.
    virtual std::chrono::milliseconds AnswerSlack() const { return {}; }
    // What broke off the line in the middle of an exchange, in Russian, naming the port (a
    // network connection that the server closed); empty when the backend has nothing to add.
    // TComPort raises it as the port's failure for a read or write that fell short.
    virtual std::string LostText() { return {}; }
};

// The backend of the platform this program was built for.
std::unique_ptr<IPortBackend> MakePlatformPortBackend();

// The key of PortName among the ports a program holds: a network port's own spelling
// (NetworkPortKey), else PlatformPortKey.
std::string PortKey(const std::string& PortName);

// What the platform opens for PortName, in one spelling: two names with the same key are one
// port (Linux: ttyUSB0, /dev/ttyUSB0 and a link to it; Windows: COM5, com5, \\.\COM5 and COM5:).
// Never raises; a name that cannot be resolved is its own key.
std::string PlatformPortKey(const std::string& PortName);

class TComPort {
public:
    // Opens local ports with the platform's backend and network ports ("rfc2217://HOST:PORT",
    // "socket://HOST:PORT") with the network one, chosen by the name at each Open.
    TComPort();
    // For tests and other platforms: any backend in place of the platform's own.
    explicit TComPort(std::unique_ptr<IPortBackend> Backend);
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // A name with a '/' is a path used as it stands ("./p1" too); a bare name such as
    // ttyUSB0 is the platform's port of that name (/dev/ttyUSB0; COM5 is \\.\COM5); a name
    // written as a URL is a network port (device/net/NetAddress.h), held by one connection.
    // Exclusive against programs that lock the port: on Linux a lock (flock) that every
    // later open here, and any program that locks serial ports, respects, and the terminal's
    // exclusive mode, which refuses later opens by unprivileged programs; a program that
    // already had the port open without a lock is not kept out. On Windows the system
    // refuses every second open. A failure raises "Невозможно открыть порт " + name, then
    // ": " and the reason when the platform tells one (TPortError).
    void Open(const std::string& PortName);
    // StopBits 0 = one stop bit, 2 = two; Parity 0 = none. Flags: the flag word above; only
    // its DTR and RTS fields matter, flow control is always off. Raw 8-bit transfer.
    void SetParams(std::uint32_t BaudRate, std::uint8_t ByteSize, std::uint8_t StopBits,
                   std::uint8_t Parity, std::uint32_t Flags);
    // Milliseconds. A read of N bytes gives up after ReadTotalTimeoutMultiplier * N +
    // ReadTotalTimeoutConstant in total; likewise for writes. The interval time-out is kept
    // but not used. Zero totals mean: take what is there and return.
    void SetTimeouts(std::uint32_t ReadIntervalTimeout, std::uint32_t ReadTotalTimeoutMultiplier,
                     std::uint32_t ReadTotalTimeoutConstant,
                     std::uint32_t WriteTotalTimeoutMultiplier,
                     std::uint32_t WriteTotalTimeoutConstant);
    // Reads until Count bytes came or the read time-out passed (or the holder's stop came);
    // CheckCount: a short count raises ENoAnswerException (an EPortException), or, when the
    // line broke off (IPortBackend::LostText), EPortException naming what happened first.
    std::uint32_t ReadBuffer(void* Buffer, std::uint32_t Count, bool CheckCount);
    std::uint32_t WriteBuffer(const void* Buffer, std::uint32_t Count, bool CheckCount);
    // Discards both queues; with Drain, also swallows up to 5 late bytes (20 ms pause, one
    // read of 5 bytes within the read time-out, 1 ms pause).
    void Purge(bool Drain);
    void SetBreak();
    void ClearBreak();

    bool IsOpen() const;
    void Close();
    // True when the port is open and its line has gone for good (see IPortBackend); Reason
    // tells why.
    bool LineGone(std::string& Reason);
    // Opens the name of the last Open again (a symbolic link is followed anew, so a udev
    // link or a simulator's link that now names another node is found) and sets the line
    // as the last SetParams did. Raises EPortException with the message of Open or
    // SetParams and the system's reason in brackets, and writes no trace line (a caller
    // that tries every second traces only the changes); the port is then closed.
    void Reopen();
    const std::string& Name() const { return Name_; }

    // The clock of the deadlines and of the drain's rest (the steady clock unless a test
    // gives a virtual one; see LinkClock.h). Set it before the port is used.
    void SetClock(std::shared_ptr<TLinkClock> Clock) { Clock_ = std::move(Clock); }
    TLinkClock& Clock() const { return *Clock_; }

    // How soon a wait notices the holder's stop request.
    static constexpr std::chrono::milliseconds StopSlice{20};

    // For its lifetime the waits of this port heed Stop: the holder of the line (the link
    // thread) must be able to end within a moment, also in the middle of a second-long read.
    class TStopScope {
    public:
        TStopScope(TComPort& Port, std::stop_token Stop) : Port_(Port) { Port_.Stop_ = std::move(Stop); }
        ~TStopScope() { Port_.Stop_ = {}; }
        TStopScope(const TStopScope&) = delete;
        TStopScope& operator=(const TStopScope&) = delete;

    private:
        TComPort& Port_;
    };

private:
    // A backend that can be woken reads once, woken by Stop_; any other reads in slices of
    // StopSlice, looking at Stop_ between them.
    std::uint32_t ReadHeedingStop(std::uint8_t* Buffer, std::uint32_t Count,
                                  std::chrono::steady_clock::time_point Deadline);

    std::unique_ptr<IPortBackend> Backend_;
    bool ChoosesBackend_ = false;  // the backend follows the name (the default constructor)
    bool NetworkBackend_ = false;
    std::shared_ptr<TLinkClock> Clock_ = TLinkClock::Steady();
    std::string Name_;
    bool HasLine_ = false;
    TPortLineParams Line_;
    std::uint32_t ReadIntervalTimeout_ = 0;
    std::uint32_t ReadTotalTimeoutMultiplier_ = 0;
    std::uint32_t ReadTotalTimeoutConstant_ = 0;
    std::uint32_t WriteTotalTimeoutMultiplier_ = 0;
    std::uint32_t WriteTotalTimeoutConstant_ = 0;
    std::array<std::uint8_t, 256> DrainBuffer_{};
    std::stop_token Stop_;  // the holder's; none outside a TStopScope
};

}  // namespace kiv
