#include "LocalDeviceUnit.h"

#include "Trace.h"

#include <algorithm>
#include <stdexcept>

namespace kiv {

using namespace std::chrono_literals;

namespace {

// Two half-periods between cycles, a stop heeded throughout.
constexpr auto HalfPeriod = 500ms;
constexpr auto ShutdownWait = 1500ms;

std::string TextOf(const std::exception& e) { return e.what(); }

// Raised between the reads of an identification when the link thread is asked to stop.
struct TIdentificationStopped {};

void CheckStop(const std::stop_token& Stop)
{
    if (Stop.stop_requested())
        throw TIdentificationStopped{};
}

bool IsRefused(std::int32_t AppDeviceID, std::int32_t AppVersion)
{
    return AppDeviceID == 56 && (AppVersion <= 13 || (AppVersion >= 131 && AppVersion <= 159));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TConnectionThread

TConnectionThread::TConnectionThread(std::shared_ptr<TComPort> LinePort,
                                     std::shared_ptr<TLinkHandOver> LineLock)
    : Port(std::move(LinePort)), Lock(std::move(LineLock))
{
}

bool TConnectionThread::Ping(TComPort& LinePort)
{
    try {
        std::uint8_t byte = 0x2C;
        LinePort.WriteBuffer(&byte, 1, true);
        LinePort.Clock().SleepFor(std::chrono::milliseconds(TBootProtocol::PingPauseMs));
        // The echo, then the answer into the same place.
        LinePort.ReadBuffer(&byte, 1, true);
        LinePort.ReadBuffer(&byte, 1, true);
        return byte == 0x2C;
    } catch (const EPortException&) {
        return false;
    }
}

bool TConnectionThread::SleepFor(std::chrono::milliseconds Duration, std::stop_token& Stop)
{
    return Port->Clock().SleepFor(Duration, Stop) && !Stop.stop_requested();
}

void TConnectionThread::Execute(std::stop_token Stop)
{
    try {
        while (!Stop.stop_requested()) {
            // One wait for both halves: a stop ends it at once all the same, and an idle
            // port wakes once less a second.
            if (!SleepFor(2 * HalfPeriod, Stop))
                break;
            ++Cycles_;
            if (!Lock->LockForLink(Stop))
                break;
            {
                // A stop ends the cycle's waits at once, a second-long read included.
                const TComPort::TStopScope stopScope(*Port, Stop);
                try {
                    RunCycle(Stop);
                } catch (const std::exception& e) {
                    Trace("Ошибка в цикле связи: " + TextOf(e));
                } catch (...) {
                    Trace("Ошибка в цикле связи");
                }
                // Between cycles the transmit line rests in the break state.
                try {
                    if (Port->IsOpen())
                        Port->SetBreak();
                } catch (const std::exception& e) {
                    Trace("Ошибка в цикле связи: " + TextOf(e));
                }
            }
            Lock->Unlock();
        }
    } catch (...) {
        // A failing mutex or condition variable: nothing sensible is left to do.
        Trace("Поток связи завершён из-за ошибки");
    }
}

bool TConnectionThread::ReopenPort()
{
    try {
        Port->Reopen();
    } catch (const std::exception& e) {
        if (!ReopenFailed_)
            Trace("Порт " + Port->Name() + " не открывается: " + TextOf(e));
        ReopenFailed_ = true;
        return false;
    }
    Trace("Порт " + Port->Name() + " открыт снова");
    PortLost_ = false;
    ReopenFailed_ = false;
    Lock->WakeUiThread();
    return true;
}

void TConnectionThread::LosePort(const std::string& Reason, std::stop_token& Stop)
{
    Trace("Порт " + Port->Name() + " потерян (" + Reason + "), он будет открыт снова, когда появится");
    Port->Close();
    PortLost_ = true;
    ReportDown(Stop);
    // A link that was down already raises no event: the UI side still hears of the port.
    Lock->WakeUiThread();
}

void TConnectionThread::RunCycle(std::stop_token& Stop)
{
    // A port whose line has gone (the adapter pulled) is closed and its name opened again on
    // later cycles; once it opens, this cycle goes on as any other.
    if (PortLost_ && !ReopenPort())
        return;
    std::string gone;
    if (Port->LineGone(gone)) {
        LosePort(gone, Stop);
        return;
    }
    bool alive = false;
    try {
        Port->SetBreak();
        Port->ClearBreak();
        Port->Purge(true);
        alive = Ping(*Port);
    } catch (const std::exception& e) {
        if (Port->LineGone(gone)) {
            LosePort(gone, Stop);
            return;
        }
        // The port refused a call but still stands: the device is out of reach, and
        // supervision goes on in case the line comes back.
        Trace("Ошибка в цикле связи: " + TextOf(e));
        alive = false;
    }

    if (ReportRequested_.exchange(false))
        LinkState_ = LinkUnknown;
    const std::uint8_t state = LinkState_.load();
    if (alive && state != LinkUp) {
        std::shared_ptr<TIdentity> identity;
        try {
            TBootProtocol protocol(*Port, Buffer_);
            identity = std::make_shared<TIdentity>(TLocalDevice::ReadIdentity(protocol, Stop));
        } catch (const TIdentificationStopped&) {
            return;
        } catch (const std::exception& e) {
            if (Stop.stop_requested())
                return;
            // Nothing usable is known of the device: show the link as down and identify it
            // again at the next successful ping.
            Trace("Не удалось опознать прибор: " + TextOf(e));
            ReportDown(Stop);
            return;
        }
        try {
            if (!DoLinkUp(Stop, std::move(identity)))
                return;
        } catch (const std::exception& e) {
            // The handler's own failure says nothing of the link: the device was identified,
            // and reporting the link down would only raise the same failure every second.
            Trace("Ошибка обработчика появления связи: " + TextOf(e));
        }
        LinkState_ = LinkUp;
    } else if (!alive && state != LinkDown) {
        ReportDown(Stop);
    }
}

bool TConnectionThread::ReportDown(std::stop_token& Stop)
{
    if (LinkState_.load() == LinkDown)
        return true;
    try {
        if (!DoLinkDown(Stop))
            return false;
    } catch (const std::exception& e) {
        Trace("Ошибка обработчика потери связи: " + TextOf(e));
    }
    LinkState_ = LinkDown;
    return true;
}

bool TConnectionThread::DoLinkUp(std::stop_token& Stop, std::shared_ptr<TIdentity> Identity)
{
    // Everything the call touches is owned by it: a stop may release this thread while the
    // UI thread is still inside the call.
    return Lock->CallInUiThread(
        [self = shared_from_this(), handler = OnLinkUp, Identity] {
            if (handler)
                handler(*self, *Identity);
        },
        Stop);
}

bool TConnectionThread::DoLinkDown(std::stop_token& Stop)
{
    return Lock->CallInUiThread(
        [self = shared_from_this(), handler = OnLinkDown] {
            if (handler)
                handler(*self);
        },
        Stop);
}

// ---------------------------------------------------------------------------------------
// TLocalDevice

TLocalDevice::TLocalDevice(const std::string& PortName) : Port(std::make_shared<TComPort>())
{
    OpenPort(PortName);
}

TLocalDevice::TLocalDevice(const std::string& PortName, std::unique_ptr<IPortBackend> Backend)
    : Port(std::make_shared<TComPort>(std::move(Backend)))
{
    OpenPort(PortName);
}

void TLocalDevice::OpenPort(const std::string& PortName)
{
    Port->Open(PortName);
    Port->SetParams(9600, 8, 0, 0, PortFlagBinary | PortFlagDtrEnable);
    Port->SetTimeouts(0, 10, 0, 10, 0);
    LinkLock = TLinkHandOver::Create();
}

TLocalDevice::~TLocalDevice()
{
    try {
        Shutdown();
    } catch (const std::exception& e) {
        Trace(TextOf(e));
    }
}

void TLocalDevice::SetWakeFunction(TWakeFunction Wake) { LinkLock->SetWake(std::move(Wake)); }

bool TLocalDevice::RunPendingLinkCall() { return LinkLock->RunPending(); }

void TLocalDevice::StartLink()
{
    if (LinkThread)
        return;
    auto thread = std::make_shared<TConnectionThread>(Port, LinkLock);
    thread->OnLinkUp = [this](TConnectionThread& Sender, TIdentity& Identity) {
        HandleLinkUp(Sender, Identity);
    };
    thread->OnLinkDown = [this](TConnectionThread& Sender) { HandleLinkDown(Sender); };
    LinkThread = thread;
    std::promise<void> ended;
    LinkEnded_ = ended.get_future();
    // The thread owns its share of the port and the locks, so a thread that outlives a
    // failed Shutdown never works on freed state.
    LinkRunner_ = std::jthread([thread, ended = std::move(ended), tag = CurrentTraceTag()](std::stop_token Stop) mutable {
        // Its lines name the port the thread that started it names (a station's).
        const TTraceTag traceTag(std::move(tag));
        thread->Execute(Stop);
        thread.reset();
        ended.set_value();
    });
}

void TLocalDevice::Shutdown()
{
    if (ShutdownDone_)
        return;
    ShutdownDone_ = true;
    // Drops a link event that waits for us: the link thread must not wait for the UI now.
    LinkLock->Stop();
    if (!LinkRunner_.joinable())
        return;
    LinkRunner_.request_stop();
    if (LinkEnded_.wait_for(ShutdownWait) != std::future_status::ready) {
        LinkRunner_.detach();
        throw EDeviceException("Невозможно разрушить поток локального устройства");
    }
    LinkRunner_.join();
}

void TLocalDevice::GetDeviceMessageLocked(std::string& Text)
{
    std::lock_guard lock(IdentifyLock);
    Text = DeviceMessage;
}

std::uint8_t TLocalDevice::GetLinkState() const
{
    return LinkThread ? LinkThread->LinkState() : LinkUnknown;
}

void TLocalDevice::ResetLinkState()
{
    if (LinkThread)
        LinkThread->RequestReport();
}

std::uint8_t TLocalDevice::GetAddress4b() const { return Family ? Family->GetAddress4b() : 0; }

TBootProtocol TLocalDevice::Protocol() { return TBootProtocol(*Port, CommandBuffer); }

TIdentity TLocalDevice::ReadIdentity()
{
    TBootProtocol protocol = Protocol();
    return ReadIdentity(protocol);
}

TIdentity TLocalDevice::ReadIdentity(TBootProtocol& Protocol, const std::stop_token& Stop)
{
    TIdentity identity;
    Identify(Protocol, identity);
    if (IsRefused(identity.AppDeviceID, identity.AppVersion)) {
        identity.DeviceMessage = "Версия прибора " + std::to_string(identity.AppVersion) +
                                 " не поддерживает обновление прошивки!";
        return identity;
    }
    // No boot area or wrong magic (EDeviceException), no answer to 0x06 (EPortException):
    // asking again gets the same answer, so the device is reported with this status.
    const auto unread = [&identity, &Stop](const Exception& e) {
        // A read cut short by a stop says nothing of the device.
        CheckStop(Stop);
        Trace("Ошибка чтения Boot параметров: " + e.Message());
        identity.DeviceMessage = e.Message();
        identity.BootAddress = 0;
        identity.BootHeader = TBootHeader{};
        identity.BootHeaderSource = TBootHeaderSource::None;
    };
    try {
        ReadBootParameters(Protocol, identity, Stop);
    } catch (const EDeviceException& e) {
        unread(e);
    } catch (const EPortException& e) {
        unread(e);
    }
    return identity;
}

void TLocalDevice::Identify(TBootProtocol& Protocol, TIdentity& Identity)
{
    Identity.AppDeviceID = Protocol.ReadRam(0x12, 0x00);
    Identity.AppVersion = Protocol.ReadRam(0x10, 0x00);
    Identity.Family = TKivFactory::CreateFamily(Identity.AppDeviceID, Identity.AppVersion);
}

void TLocalDevice::ReadBootParameters(TBootProtocol& Protocol, TIdentity& Identity,
                                      const std::stop_token& Stop)
{
    Identity.BootParBlock.fill(0);
    Identity.Address4b = Identity.Family ? Identity.Family->GetAddress4b() : 0;
    Identity.BootAddress =
        ReadBootArea(Protocol, Identity, Identity.BootParBlock, BootParBlockSize, Stop);
    const std::int32_t type = Identity.AppDeviceID;
    if (IsKiv11Extender(type) || IsKiv11keyboard(type) || IsRm17(type) || IsNetvik(type) ||
        Identity.Family) {
        std::copy_n(Identity.BootParBlock.begin(), Identity.ShortBootPar.size(),
                    Identity.ShortBootPar.begin());
        DecodeShortBootPar(Identity);
    } else {
        DecodeBootParInto(Identity.BootParBlock, Identity.BootHeader);
        Identity.BootHeaderSource = TBootHeaderSource::FullBlock;
    }
}

std::uint32_t TLocalDevice::ReadBootArea(TBootProtocol& Protocol, const TIdentity& Identity,
                                         TBootParBlock& Block, std::uint16_t Size,
                                         const std::stop_token& Stop)
{
    const std::int32_t type = Identity.AppDeviceID;
    if (IsKiv11Extender(type) || IsKiv11keyboard(type) || IsRm17(type)) {
        Protocol.ReadBootBuffer(Block);
        return 0x7000;
    }
    if (Identity.Family) {
        Protocol.ReadBootBuffer(Block);
        return Identity.Family->GetBootAddress();
    }
    if (IsNetvik(type)) {
        Protocol.ReadBootBuffer(Block);
        return 0xE000;
    }
    // The block lies 0x80 above the Boot area; the tries follow one another unflushed.
    try {
        Protocol.ReadPage16(0x80, 0xE0, Block, Size);
        return 0xE000;
    } catch (...) {
    }
    CheckStop(Stop);
    try {
        Protocol.ReadPage16(0x80, 0x70, Block, Size);
        return 0x7000;
    } catch (...) {
    }
    CheckStop(Stop);
    try {
        Protocol.ReadPage16(0x80, 0x38, Block, Size);
        return 0x3800;
    } catch (const EPortException&) {
        throw EDeviceException("Ошибка чтения Boot параметров. Не удалось считать Boot область.");
    }
}

void TLocalDevice::DecodeShortBootPar(TIdentity& Identity)
{
    const auto& block = Identity.ShortBootPar;
    const auto word = [&block](std::size_t Offset) {
        return static_cast<std::int32_t>(block[Offset] | (block[Offset + 1] << 8));
    };
    TBootHeader& header = Identity.BootHeader;
    header.DeviceID = word(0);
    header.AppDeviceID = word(0);
    header.AppVersion = word(2);
    header.AppConfigurator = word(4);
    header.ParAppBoot = word(10);
    header.BootID = word(12);
    Identity.BootHeaderSource = TBootHeaderSource::ShortBlock;
}

void TLocalDevice::HandleLinkUp(TConnectionThread&, TIdentity& Identity)
{
    {
        std::lock_guard lock(IdentifyLock);
        AppDeviceID = Identity.AppDeviceID;
        AppVersion = Identity.AppVersion;
        DeviceMessage = Identity.DeviceMessage;
    }
    Family = std::move(Identity.Family);
    Address4b = Identity.Address4b;
    BootAddress = Identity.BootAddress;
    BootParBlock = Identity.BootParBlock;
    ShortBootPar = Identity.ShortBootPar;
    BootHeader = Identity.BootHeader;
    BootHeaderSource = Identity.BootHeaderSource;
    if (BootHeaderSource != TBootHeaderSource::None)
        Notify(OnBootHeader);
    if (!DeviceMessage.empty())
        Notify(OnDeviceMessage);
    Notify(OnConnected);
}

void TLocalDevice::HandleLinkDown(TConnectionThread&) { Notify(OnDisconnected); }

void TLocalDevice::CheckPageSize(std::int32_t PageSize)
{
    if (PageSize < 0 || PageSize > static_cast<std::int32_t>(MaxPageSize))
        throw std::invalid_argument("page size " + std::to_string(PageSize) +
                                    " outside 0.." + std::to_string(MaxPageSize));
}

bool TLocalDevice::ReadMemory(std::int32_t PageCount, std::int32_t PageSize,
                              const TProgressEvent& OnProgress)
{
    CheckPageSize(PageSize);
    TDevice::ReadMemory(PageCount, PageSize, OnProgress);
    if (static_cast<std::int64_t>(PageCount) * PageSize > static_cast<std::int64_t>(Memory.size()))
        throw std::invalid_argument("read of " + std::to_string(PageCount) + " pages of " +
                                    std::to_string(PageSize) + " bytes beyond the memory image");

    // What the previous transfer reached is marked unknown again, so a shorter read cannot
    // pass old bytes off as fresh ones. A previous transfer with larger pages could reach
    // past the image; the mark stops at its end.
    const auto stale = std::min<std::int64_t>(static_cast<std::int64_t>(PageIndex) * PageSize,
                                              static_cast<std::int64_t>(Memory.size()));
    if (stale > 0)
        std::fill_n(Memory.begin(), stale, std::uint8_t{0xFF});

    TUiLinkLock lock(*LinkLock);
    Port->ClearBreak();
    Port->Purge(true);
    PageIndex = 0;
    bool Cancel = false;
    Trace("Начало считывания Address4b=" + std::to_string(Address4b));
    TBootProtocol protocol = Protocol();
    const std::span<std::uint8_t> page(PageBuffer_.data(), static_cast<std::size_t>(PageSize));
    while (PageIndex < PageCount && !Cancel) {
        const auto offset =
            static_cast<std::uint32_t>(PageIndex) * static_cast<std::uint32_t>(PageSize);
        if (Address4b == 1)
            protocol.ReadPage32(static_cast<std::uint16_t>(offset & 0xFFFF),
                                static_cast<std::uint16_t>(offset >> 16), page,
                                static_cast<std::uint32_t>(PageSize));
        else
            protocol.ReadPage16(static_cast<std::uint8_t>(offset & 0xFF),
                                static_cast<std::uint8_t>((offset >> 8) & 0xFF), page,
                                static_cast<std::uint16_t>(PageSize));
        std::copy(page.begin(), page.end(), Memory.begin() + offset);
        ++PageIndex;
        if (OnProgress)
            OnProgress(*this, PageIndex, PageCount, Cancel, std::string());
    }
    return !Cancel;
}

bool TLocalDevice::WriteMemory(std::span<const std::uint8_t> Data, std::int32_t PageCount,
                               std::int32_t PageSize, const TProgressEvent& OnProgress)
{
    CheckPageSize(PageSize);
    const std::int64_t needed = static_cast<std::int64_t>(std::max(PageCount, 0)) * PageSize;
    if (needed > static_cast<std::int64_t>(Data.size()))
        throw std::invalid_argument("write of " + std::to_string(needed) + " bytes from " +
                                    std::to_string(Data.size()) + " bytes of data");

    TUiLinkLock lock(*LinkLock);
    Port->ClearBreak();
    Port->Purge(true);
    bool Cancel = false;
    PageIndex = 0;
    Trace("Начало записи Address4b=" + std::to_string(Address4b));
    TBootProtocol protocol = Protocol();
    const std::span<const std::uint8_t> page(PageBuffer_.data(),
                                             static_cast<std::size_t>(PageSize));
    while (PageIndex < PageCount && !Cancel) {
        const auto offset =
            static_cast<std::uint32_t>(PageIndex) * static_cast<std::uint32_t>(PageSize);
        std::copy_n(Data.begin() + offset, PageSize, PageBuffer_.begin());
        if (Address4b == 1)
            protocol.WritePage32(static_cast<std::uint16_t>(offset & 0xFFFF),
                                 static_cast<std::uint16_t>(offset >> 16), page,
                                 static_cast<std::uint32_t>(PageSize));
        else
            protocol.WritePage16(static_cast<std::uint8_t>(offset & 0xFF),
                                 static_cast<std::uint8_t>((offset >> 8) & 0xFF), page,
                                 static_cast<std::uint16_t>(PageSize));
        ++PageIndex;
        if (OnProgress)
            OnProgress(*this, PageIndex, PageCount, Cancel, std::string());
    }
    // A cancel asked for at the last page's step comes too late to spare any page.
    return PageIndex == std::max(PageCount, 0);
}

}  // namespace kiv
