#pragma once
// TLocalDevice: the device on a serial port of this computer. It owns the port, watches the
// link with its thread TConnectionThread, identifies the device whenever the link comes up,
// finds and decodes its boot parameters, and carries out the page transfers.
//
// Errors:
//  - the constructor raises EPortException when the port cannot be opened or set up;
//  - ReadMemory raises EDeviceException "Количество N байт больше адреса Boot B байт"
//    before any traffic when the pages would pass the Boot address;
//  - transfers raise EPortException on a short read or write and EDeviceException on a
//    write that is not acknowledged; the line is released, PageIndex tells the pages done;
//  - a page size outside 1..2048 or data shorter than the pages raises
//    std::invalid_argument before any traffic;
//  - Shutdown raises EDeviceException "Невозможно разрушить поток локального устройства"
//    when the link thread does not end within 1500 ms; the port and locks then stay alive
//    until the thread ends. The destructor calls Shutdown and only traces that failure.
//  - Nothing that happens in the link thread is raised to the owner: a failed link-up or a
//    port error inside a cycle is traced and reported through the events (see HandleLinkUp).
//
// Threads: construction, the event setters, SetWakeFunction, StartLink, transfers, the
// queries, Shutdown and destruction belong to one thread, called the UI thread. The link
// thread only sleeps, uses the port while it holds LinkLock and hands its link events to the
// UI thread synchronously; HandleLinkUp/HandleLinkDown and therefore every event run in the
// UI thread. The UI thread gets the hand-over through the wake function (the window's event
// loop or a TSimpleEventLoop) and also while a transfer waits for the line. Event handlers
// must not start a transfer: the link thread holds the line while it waits for them.
// Calling order: construct; SetWakeFunction; the four event setters; StartLink; transfers
// at any time; Shutdown or destruction.

#include "BootProtocolUnit.h"
#include "ComPortUnit.h"
#include "DeviceUnit.h"
#include "KivClassUnit.h"
#include "LinkHandOver.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace kiv {

// Link states of the supervision.
inline constexpr std::uint8_t LinkUnknown = 0;
inline constexpr std::uint8_t LinkUp = 1;
inline constexpr std::uint8_t LinkDown = 2;

// The link supervision: about once a second it takes the line, pings the bootloader and,
// when the link state changes, hands the link event to the UI thread and waits for it.
// States: LinkUnknown at first and after an identification that should be tried again
// (the next successful ping identifies anew), LinkUp, LinkDown. A link-up handler that
// raises, or a port that fails inside a cycle, counts as the link down: traced, reported
// once, and supervision goes on.
class TConnectionThread : public std::enable_shared_from_this<TConnectionThread> {
public:
    // Returns true when the device was identified for good; false makes the next
    // successful ping identify it again.
    using TLinkUpEvent = std::function<bool(TConnectionThread& Sender)>;
    using TLinkDownEvent = std::function<void(TConnectionThread& Sender)>;

    TConnectionThread(std::shared_ptr<TComPort> Port, std::shared_ptr<TLinkHandOver> Lock);

    // 0x2C: true when the device answers with 0x2C. Any EPortException (no echo, no answer,
    // a port that cannot be written) gives false; other exceptions pass.
    static bool Ping(TComPort& Port);

    // The thread body: runs cycles until Stop is requested. Never raises.
    void Execute(std::stop_token Stop);

    std::uint8_t LinkState() const { return LinkState_.load(); }
    // Any thread: the next cycle forgets the state it settled on and reports the link as
    // it finds it (up or down), as the first cycle does.
    void RequestReport() { ReportRequested_ = true; }

    TLinkUpEvent OnLinkUp;
    TLinkDownEvent OnLinkDown;

private:
    bool SleepFor(std::chrono::milliseconds Duration, std::stop_token& Stop);
    void RunCycle(std::stop_token& Stop);
    // Hand the events over; false when the hand-over was dropped by a stop.
    bool DoLinkUp(std::stop_token& Stop, bool& Identified);
    bool DoLinkDown(std::stop_token& Stop);
    // Reports the link down unless it already is.
    bool ReportDown(std::stop_token& Stop);

    std::shared_ptr<TComPort> Port;
    std::shared_ptr<TLinkHandOver> Lock;
    std::atomic<std::uint8_t> LinkState_{LinkUnknown};
    std::atomic<bool> ReportRequested_{false};
    std::mutex SleepMutex_;
    std::condition_variable_any SleepWake_;
};

class TLocalDevice : public TDevice {
public:
    // Opens the port at 9600 baud, 8 data bits, one stop bit, no parity, DTR on, RTS off,
    // 10 ms per byte for reads and writes.
    explicit TLocalDevice(const std::string& PortName);
    // The same on a port of the given backend (tests, other platforms).
    TLocalDevice(const std::string& PortName, std::unique_ptr<IPortBackend> Backend);
    ~TLocalDevice() override;

    // How the link thread wakes the UI thread; set before StartLink. Without one, link
    // events wait until the UI thread calls RunPendingLinkCall or starts a transfer.
    void SetWakeFunction(TWakeFunction Wake);
    // UI thread: runs a link event that waits for it. True when one ran.
    bool RunPendingLinkCall();

    bool ReadMemory(std::int32_t PageCount, std::int32_t PageSize,
                    const TProgressEvent& OnProgress) override;
    bool WriteMemory(std::span<const std::uint8_t> Data, std::int32_t PageCount,
                     std::int32_t PageSize, const TProgressEvent& OnProgress) override;
    // Starts the link thread; call once. The first link event comes about 1 s later.
    void StartLink() override;
    // Stops the link thread, waiting up to 1500 ms. Does nothing the second time.
    void Shutdown();

    void GetDeviceMessageLocked(std::string& Text);
    // The link state the supervision last settled on (LinkUnknown before StartLink).
    std::uint8_t GetLinkState() const;
    // UI thread: the link supervision reports the link state on its next cycle even when
    // it has not changed (the window showed the link as lost after an operation failed
    // while the device may still be there). Does nothing before StartLink.
    void ResetLinkState();
    const TKiv* GetFamily() const { return Family.get(); }
    std::uint8_t GetAddress4b() const;

    // Steps of a link-up; they run in the UI thread while the link thread holds the line,
    // and use the port without taking LinkLock.
    //
    // HandleLinkUp identifies the device and reads its boot parameters. A device of type 56
    // with a refused version gets its refusal as DeviceMessage and only OnDeviceMessage.
    // When the boot parameters cannot be read, the error text becomes DeviceMessage,
    // BootAddress becomes 0 (so no transfer passes CheckSize), and OnDeviceMessage then
    // OnConnected are raised; when that was a line failure (no answer to 0x06) the result is
    // false, so the next successful ping tries again. A failed RAM read raises
    // EDeviceException: nothing is known of the device, and the link thread reports the link
    // down and tries again on its next successful ping.
    bool HandleLinkUp(TConnectionThread& Sender);
    void HandleLinkDown(TConnectionThread& Sender);
    void Identify();
    void ReadBootParameters();
    std::uint32_t ReadBootArea(TBootParBlock& Block, std::uint16_t Size);
    void DecodeShortBootPar();
    // The wire primitives on this device's port and CommandBuffer.
    TBootProtocol Protocol();

    // The short boot parameter block of the devices that answer 0x06.
    std::array<std::uint8_t, ShortBootParSize> ShortBootPar{};
    // 1: memory transfers use 32-bit addresses.
    std::uint8_t Address4b = 0;
    std::unique_ptr<TKiv> Family;

private:
    void OpenPort(const std::string& PortName);
    static void CheckPageSize(std::int32_t PageSize);
    void SetDeviceMessage(const std::string& Text);

    std::mutex IdentifyLock;
    // Shared with the link thread, which keeps them alive until it ends.
    std::shared_ptr<TComPort> Port;
    std::shared_ptr<TLinkHandOver> LinkLock;
    std::shared_ptr<TConnectionThread> LinkThread;
    std::jthread LinkRunner_;
    std::future<void> LinkEnded_;
    bool ShutdownDone_ = false;
    std::array<std::uint8_t, MaxPageSize> PageBuffer_{};
};

}  // namespace kiv
