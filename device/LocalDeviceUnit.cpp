#include "LocalDeviceUnit.h"

#include "Trace.h"

#include <algorithm>
#include <stdexcept>

namespace kiv {

using namespace std::chrono_literals;

namespace {

constexpr auto HalfPeriod = 500ms;
constexpr auto ShutdownWait = 1500ms;

std::string TextOf(const std::exception& e) { return e.what(); }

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
        std::this_thread::sleep_for(std::chrono::milliseconds(TBootProtocol::PingPauseMs));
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
    std::unique_lock lock(SleepMutex_);
    SleepWake_.wait_for(lock, Stop, Duration, [] { return false; });
    return !Stop.stop_requested();
}

void TConnectionThread::Execute(std::stop_token Stop)
{
    try {
        while (!Stop.stop_requested()) {
            if (!SleepFor(HalfPeriod, Stop) || !SleepFor(HalfPeriod, Stop))
                break;
            if (!Lock->LockForLink(Stop))
                break;
            try {
                RunCycle(Stop);
            } catch (const std::exception& e) {
                Trace("Ошибка в цикле связи: " + TextOf(e));
            } catch (...) {
                Trace("Ошибка в цикле связи");
            }
            // Between cycles the transmit line rests in the break state.
            try {
                Port->SetBreak();
            } catch (const std::exception& e) {
                Trace("Ошибка в цикле связи: " + TextOf(e));
            }
            Lock->Unlock();
        }
    } catch (...) {
        // A failing mutex or condition variable: nothing sensible is left to do.
        Trace("Поток связи завершён из-за ошибки");
    }
}

void TConnectionThread::RunCycle(std::stop_token& Stop)
{
    bool alive = false;
    try {
        Port->SetBreak();
        Port->ClearBreak();
        Port->Purge(true);
        alive = Ping(*Port);
    } catch (const std::exception& e) {
        // The port itself failed (it may have vanished): the device is out of reach, and
        // supervision goes on in case the line comes back.
        Trace("Ошибка в цикле связи: " + TextOf(e));
        alive = false;
    }

    if (ReportRequested_.exchange(false))
        LinkState_ = LinkUnknown;
    const std::uint8_t state = LinkState_.load();
    if (alive && state != LinkUp) {
        bool identified = false;
        try {
            if (!DoLinkUp(Stop, identified))
                return;
            LinkState_ = identified ? LinkUp : LinkUnknown;
        } catch (const std::exception& e) {
            // Nothing usable is known of the device: show the link as down and identify it
            // again at the next successful ping.
            Trace("Не удалось опознать прибор: " + TextOf(e));
            ReportDown(Stop);
        }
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

bool TConnectionThread::DoLinkUp(std::stop_token& Stop, bool& Identified)
{
    // Everything the call touches is owned by it: a stop may release this thread while the
    // UI thread is still inside the call.
    auto result = std::make_shared<bool>(true);
    const bool ran = Lock->CallInUiThread(
        [self = shared_from_this(), handler = OnLinkUp, result] {
            if (handler)
                *result = handler(*self);
        },
        Stop);
    Identified = *result;
    return ran;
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
    thread->OnLinkUp = [this](TConnectionThread& Sender) { return HandleLinkUp(Sender); };
    thread->OnLinkDown = [this](TConnectionThread& Sender) { HandleLinkDown(Sender); };
    LinkThread = thread;
    std::promise<void> ended;
    LinkEnded_ = ended.get_future();
    // The thread owns its share of the port and the locks, so a thread that outlives a
    // failed Shutdown never works on freed state.
    LinkRunner_ = std::jthread([thread, ended = std::move(ended)](std::stop_token Stop) mutable {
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

void TLocalDevice::SetDeviceMessage(const std::string& Text)
{
    std::lock_guard lock(IdentifyLock);
    DeviceMessage = Text;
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

bool TLocalDevice::HandleLinkUp(TConnectionThread&)
{
    Identify();
    if (AppDeviceID == 56 && (AppVersion <= 13 || (AppVersion >= 131 && AppVersion <= 159))) {
        SetDeviceMessage("Версия прибора " + std::to_string(AppVersion) +
                         " не поддерживает обновление прошивки!");
        Notify(OnDeviceMessage);
        return true;
    }

    bool failed = false;
    bool lineFailure = false;
    std::string failure;
    try {
        ReadBootParameters();
    } catch (const EDeviceException& e) {
        failed = true;
        failure = e.Message();
    } catch (const EPortException& e) {
        failed = true;
        lineFailure = true;
        failure = e.Message();
    }
    if (failed) {
        // Whatever the previous device left must not pass for this one: the error stands
        // as its status, and no transfer passes CheckSize until a clean identification.
        Trace("Ошибка чтения Boot параметров: " + failure);
        SetDeviceMessage(failure);
        BootAddress = 0;
        Notify(OnDeviceMessage);
    }
    Notify(OnConnected);
    return !lineFailure;
}

void TLocalDevice::HandleLinkDown(TConnectionThread&) { Notify(OnDisconnected); }

void TLocalDevice::Identify()
{
    std::lock_guard lock(IdentifyLock);
    // A status message belongs to the device that earned it, not to its successor.
    DeviceMessage.clear();
    TBootProtocol protocol = Protocol();
    AppDeviceID = protocol.ReadRam(0x12, 0x00);
    AppVersion = protocol.ReadRam(0x10, 0x00);
    Family = TKivFactory::CreateFamily(AppDeviceID, AppVersion);
}

void TLocalDevice::ReadBootParameters()
{
    BootParBlock.fill(0);
    Address4b = GetAddress4b();
    BootAddress = ReadBootArea(BootParBlock, BootParBlockSize);
    if (IsKiv11Extender(AppDeviceID) || IsKiv11keyboard(AppDeviceID) || IsRm17(AppDeviceID) ||
        IsNetvik(AppDeviceID) || Family) {
        std::copy_n(BootParBlock.begin(), ShortBootPar.size(), ShortBootPar.begin());
        DecodeShortBootPar();
    } else {
        DecodeBootPar(BootParBlock);
    }
}

std::uint32_t TLocalDevice::ReadBootArea(TBootParBlock& Block, std::uint16_t Size)
{
    TBootProtocol protocol = Protocol();
    if (IsKiv11Extender(AppDeviceID) || IsKiv11keyboard(AppDeviceID) || IsRm17(AppDeviceID)) {
        protocol.ReadBootBuffer(Block);
        return 0x7000;
    }
    if (Family) {
        protocol.ReadBootBuffer(Block);
        return Family->GetBootAddress();
    }
    if (IsNetvik(AppDeviceID)) {
        protocol.ReadBootBuffer(Block);
        return 0xE000;
    }
    // The block lies 0x80 above the Boot area; the tries follow one another unflushed.
    try {
        protocol.ReadPage16(0x80, 0xE0, Block, Size);
        return 0xE000;
    } catch (...) {
    }
    try {
        protocol.ReadPage16(0x80, 0x70, Block, Size);
        return 0x7000;
    } catch (...) {
    }
    try {
        protocol.ReadPage16(0x80, 0x38, Block, Size);
        return 0x3800;
    } catch (const EPortException&) {
        throw EDeviceException("Ошибка чтения Boot параметров. Не удалось считать Boot область.");
    }
}

void TLocalDevice::DecodeShortBootPar()
{
    const auto word = [this](std::size_t Offset) {
        return static_cast<std::int32_t>(ShortBootPar[Offset] | (ShortBootPar[Offset + 1] << 8));
    };
    BootHeader.DeviceID = word(0);
    BootHeader.AppDeviceID = word(0);
    BootHeader.AppVersion = word(2);
    BootHeader.AppConfigurator = word(4);
    BootHeader.ParAppBoot = word(10);
    BootHeader.BootID = word(12);
    Notify(OnBootHeader);
}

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
    return !Cancel;
}

}  // namespace kiv
