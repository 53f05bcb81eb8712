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
//  - Nothing that happens in the link thread is raised to the owner: a failed
//    identification or a port error inside a cycle is traced and reported through the
//    events (see TConnectionThread).
//
// Threads: construction, the event setters, SetWakeFunction, StartLink, the queries,
// Shutdown and destruction belong to one thread, called the UI thread. Transfers run in the
// UI thread or in one worker thread at a time (the window's), which holds the line for them
// (TLineHold). The link thread does all the line work of the supervision, identification
// included, while it holds LinkLock, and hands the UI thread only the finished result:
// HandleLinkUp/HandleLinkDown, and therefore every event, run in the UI thread and never
// touch the line. The UI thread gets the hand-over through the wake function (the window's
// event loop or a TSimpleEventLoop) and also while a transfer of its own waits for the line.
// Event handlers must not start a transfer: the link thread holds the line while it waits
// for them, so a transfer started there raises std::logic_error at once (LinkHandOver.h).
// Shutdown is prompt: the link thread's waits on the line, an identification's second-long
// read included, end within TComPort::StopSlice of the request.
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

// What one identification learnt of the device on the line, starting from nothing. Made
// in the link thread, handed whole to the UI thread (TLocalDevice::HandleLinkUp).
struct TIdentity {
    std::int32_t AppDeviceID = 0;
    std::int32_t AppVersion = 0;
    std::unique_ptr<TKiv> Family;
    std::uint8_t Address4b = 0;
    // 0 while no boot area was found: no transfer passes CheckSize then.
    std::uint32_t BootAddress = 0;
    TBootParBlock BootParBlock{};
    std::array<std::uint8_t, ShortBootParSize> ShortBootPar{};
    TBootHeader BootHeader;
    TBootHeaderSource BootHeaderSource = TBootHeaderSource::None;
    // The refusal, or why the boot parameters are unknown; empty when all is well.
    std::string DeviceMessage;
};

// The link supervision: about once a second it takes the line, pings the bootloader and,
// when the link state changes, identifies the device (on the line, in this thread), hands
// the result or the link-down to the UI thread and waits for it there.
// States: LinkUnknown at first and after RequestReport, LinkUp, LinkDown. A device is
// identified once per link-up: a failure that a retry cannot mend (a refused version, no
// boot area, wrong magic words, no answer to 0x06) is handed over as the device's status
// and the link counts as up; only a RAM read that fails (a link fault) counts as the link
// down, and the next successful ping tries again. A handler that raises on a link-up is
// traced and the link still counts as up: its failure is not the device's. A port that
// fails inside a cycle counts as the link down too: traced, reported once, and supervision
// goes on. When its line has gone
// for good (a pulled adapter, a closed pseudo-terminal, the node removed) the port is closed
// and its name opened again on each later cycle, quietly (a trace line per change of state,
// not per try); once it opens, supervision and identification go on as usual.
class TConnectionThread : public std::enable_shared_from_this<TConnectionThread> {
public:
    using TLinkUpEvent = std::function<void(TConnectionThread& Sender, TIdentity& Identity)>;
    using TLinkDownEvent = std::function<void(TConnectionThread& Sender)>;

    TConnectionThread(std::shared_ptr<TComPort> Port, std::shared_ptr<TLinkHandOver> Lock);

    // 0x2C: true when the device answers with 0x2C. Any EPortException (no echo, no answer,
    // a port that cannot be written) gives false; other exceptions pass.
    static bool Ping(TComPort& Port);

    // The thread body: runs cycles until Stop is requested. Never raises.
    void Execute(std::stop_token Stop);

    std::uint8_t LinkState() const { return LinkState_.load(); }
    // Cycles begun so far (each about a second of the port's clock after the last).
    std::uint64_t Cycles() const { return Cycles_.load(); }
    // Any thread: the next cycle forgets the state it settled on and reports the link as
    // it finds it (up or down), as the first cycle does.
    void RequestReport() { ReportRequested_ = true; }

    TLinkUpEvent OnLinkUp;
    TLinkDownEvent OnLinkDown;

private:
    bool SleepFor(std::chrono::milliseconds Duration, std::stop_token& Stop);
    void RunCycle(std::stop_token& Stop);
    // Hand the events over; false when the hand-over was dropped by a stop.
    bool DoLinkUp(std::stop_token& Stop, std::shared_ptr<TIdentity> Identity);
    bool DoLinkDown(std::stop_token& Stop);
    // Reports the link down unless it already is.
    bool ReportDown(std::stop_token& Stop);
    // The port's line has gone: close it, report the link down, reopen on later cycles.
    void LosePort(const std::string& Reason, std::stop_token& Stop);
    // True when the lost port opened again.
    bool ReopenPort();

    std::shared_ptr<TComPort> Port;
    std::shared_ptr<TLinkHandOver> Lock;
    std::atomic<std::uint8_t> LinkState_{LinkUnknown};
    std::atomic<bool> ReportRequested_{false};
    // The port was closed because its line had gone; ReopenFailed_: the last try failed
    // (traced once, until the state changes). This thread's only.
    bool PortLost_ = false;
    bool ReopenFailed_ = false;
    std::atomic<std::uint64_t> Cycles_{0};
    // The identification's frames; used only by this thread while it holds the line.
    TCommandBuffer Buffer_{};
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
    // True when every page was written: a cancel asked for at the last page's step comes
    // too late to spare a page and does not count.
    bool WriteMemory(std::span<const std::uint8_t> Data, std::int32_t PageCount,
                     std::int32_t PageSize, const TProgressEvent& OnProgress) override;
    // Starts the link thread; call once. The first link event comes about 1 s later.
    void StartLink() override;
    // Stops the link thread, waiting up to 1500 ms. Does nothing the second time.
    void Shutdown();

    void GetDeviceMessageLocked(std::string& Text);
    // The clock of the port and of the link thread (see LinkClock.h); before StartLink.
    void SetClock(std::shared_ptr<TLinkClock> Clock) { Port->SetClock(std::move(Clock)); }
    // Supervision cycles begun so far; 0 before StartLink.
    std::uint64_t LinkCycles() const { return LinkThread ? LinkThread->Cycles() : 0; }
    // The link state the supervision last settled on (LinkUnknown before StartLink).
    std::uint8_t GetLinkState() const;
    // UI thread: the link supervision reports the link state on its next cycle even when
    // it has not changed (the window showed the link as lost after an operation failed
    // while the device may still be there). Does nothing before StartLink.
    void ResetLinkState();
    const TKiv* GetFamily() const { return Family.get(); }
    std::uint8_t GetAddress4b() const;

    // Holds the line for the calling thread across several transfers, so that no link event
    // falls between them; transfers inside it in the same thread take the line again without
    // waiting. The write and its verification take it this way (WriteVerifyUnit.h). The UI
    // thread must not wait for a worker that holds it or waits for it without running the
    // pending link call meanwhile (TLinkHandOver::RunPending).
    class TLineHold {
    public:
        explicit TLineHold(TLocalDevice& Device) : HandOver_(Device.LinkLock) { HandOver_->LockForUi(); }
        ~TLineHold() { HandOver_->Unlock(); }
        TLineHold(const TLineHold&) = delete;
        TLineHold& operator=(const TLineHold&) = delete;

    private:
        std::shared_ptr<TLinkHandOver> HandOver_;
    };

    // Identification on the line; the caller holds the line (the link thread, or a test
    // without one). Each starts from nothing. Stop is looked at between the reads, so a
    // stopping link thread does not finish a search of several seconds.
    //
    // ReadIdentity: the two RAM reads and the family; then a device of type 56 with a
    // refused version gets its refusal as DeviceMessage and nothing more is read; any other
    // gets its boot parameters. When they cannot be read (no boot area, wrong magic words,
    // no answer to 0x06), the error text becomes DeviceMessage, BootAddress stays 0 and the
    // header is left unread. A failed RAM read raises EDeviceException "Ошибка чтения ОЗУ. "
    // + port message: a link fault, nothing is known of the device.
    static TIdentity ReadIdentity(TBootProtocol& Protocol, const std::stop_token& Stop = {});
    TIdentity ReadIdentity();
    static void Identify(TBootProtocol& Protocol, TIdentity& Identity);
    static void ReadBootParameters(TBootProtocol& Protocol, TIdentity& Identity,
                                   const std::stop_token& Stop = {});
    static std::uint32_t ReadBootArea(TBootProtocol& Protocol, const TIdentity& Identity,
                                      TBootParBlock& Block, std::uint16_t Size,
                                      const std::stop_token& Stop = {});
    static void DecodeShortBootPar(TIdentity& Identity);

    // UI thread: takes over what an identification found and raises, in this order,
    // OnBootHeader (when a block was decoded), OnDeviceMessage (when there is a status
    // message) and OnConnected. Touches no line.
    void HandleLinkUp(TConnectionThread& Sender, TIdentity& Identity);
    void HandleLinkDown(TConnectionThread& Sender);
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
