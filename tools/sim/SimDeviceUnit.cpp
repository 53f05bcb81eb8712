/*
 * Runs the simulated device on one thread that moves bytes between the serial line and the
 * protocol. Run waits on the line, Receive feeds what arrives to Protocol_ and queues the answers
 * in Output_, and SendDue writes them out, either as fast as the line takes them or at the pace of
 * 9600 baud. Mutex_ guards the protocol's frames, memory and counters against callers on other
 * threads, atomics steer the sending, and Output_ belongs to the thread alone. When the program
 * closes its end, HangUp drops the queue and any half-received frame.
 */
#include "SimDeviceUnit.h"

#include <algorithm>
#include <cstdio>

namespace kiv::sim {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto PollPeriod = 20ms;

std::string Hex(unsigned Value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X", Value);
    return text;
}

}  // namespace

// Protocol_ is declared before Line_ and so built first: if the options are refused, no line has
// been taken yet.
TSimDevice::TSimDevice(TSimOptions Options) : Protocol_(std::move(Options)), Line_(std::make_unique<TSimLine>()) {}

TSimDevice::~TSimDevice() { Stop(); }

const std::string& TSimDevice::SlavePath() const { return Line_->ProgramPort(); }

void TSimDevice::Start(bool HighPriority)
{
    // A second Start while the thread runs does nothing. Stop joins the thread, so the device can
    // be started again afterwards.
    if (Thread_.joinable())
        return;
    Thread_ = std::jthread([this, HighPriority](std::stop_token stop) {
        if (HighPriority)
            RaiseThreadPriority();
        Run(stop);
    });
}

void TSimDevice::Stop()
{
    if (!Thread_.joinable())
        return;
    Thread_.request_stop();
    Thread_.join();
}

void TSimDevice::SetRealtime(bool On) { Realtime_ = On; }

void TSimDevice::HoldOutputAfterPages(std::uint32_t Pages)
{
    // The release is cleared before the new threshold is set. The other way round, the thread
    // could pair the new threshold with an old release and go on sending.
    OutputReleased_ = false;
    HoldAfterPages_ = Pages;
}

void TSimDevice::ReleaseOutput() { OutputReleased_ = true; }

// Takes Mutex_ through PagesWritten, so it must not be called with the lock held. While no hold is
// set, the lock is not touched.
bool TSimDevice::OutputHeld() const
{
    const std::uint32_t pages = HoldAfterPages_;
    return pages != 0 && !OutputReleased_ && PagesWritten() >= pages;
}

void TSimDevice::SetSilent(bool Silent)
{
    std::lock_guard lock(Mutex_);
    Protocol_.SetSilent(Silent);
}

void TSimDevice::SetLogger(std::function<void(const std::string&)> Logger)
{
    std::lock_guard lock(Mutex_);
    Logger_ = std::move(Logger);
}

std::vector<std::uint8_t> TSimDevice::Memory(std::uint32_t Address, std::uint32_t Count) const
{
    std::lock_guard lock(Mutex_);
    return Protocol_.Memory(Address, Count);
}

void TSimDevice::SetMemory(std::uint32_t Address, const std::vector<std::uint8_t>& Bytes)
{
    std::lock_guard lock(Mutex_);
    Protocol_.SetMemory(Address, Bytes);
}

std::chrono::steady_clock::time_point TSimDevice::FirstWriteByte() const
{
    std::lock_guard lock(Mutex_);
    return FirstWriteByte_;
}

void TSimDevice::ForgetFirstWrite()
{
    std::lock_guard lock(Mutex_);
    FirstWriteByte_ = {};
}

std::uint64_t TSimDevice::ReceivedBytes() const
{
    std::lock_guard lock(Mutex_);
    return Protocol_.ReceivedBytes();
}

std::uint32_t TSimDevice::PagesWritten() const
{
    std::lock_guard lock(Mutex_);
    return Protocol_.PagesWritten();
}

std::uint32_t TSimDevice::PageSize() const { return Protocol_.PageSize(); }
bool TSimDevice::Address4b() const { return Protocol_.Address4b(); }
std::uint32_t TSimDevice::BootArea() const { return Protocol_.BootArea(); }

void TSimDevice::Run(std::stop_token Stop)
{
    bool hungUp = false;
    while (!Stop.stop_requested()) {
        const auto now = Clock::now();
        const bool held = !Output_.empty() && OutputHeld();
        const bool due = !held && !Output_.empty() && (!Realtime_ || NextByteDue_ <= now);
        // For a paced byte the wait lasts until its deadline, kept between 1 ms and PollPeriod:
        // 0.3 ms left becomes 1 ms, so the loop does not spin on a zero timeout.
        auto timeout = PollPeriod;
        if (held)
            timeout = 1ms;  // a test's release is soon
        else if (!due && !Output_.empty())
            timeout = std::clamp(
                std::chrono::ceil<std::chrono::milliseconds>(NextByteDue_ - now), 1ms, PollPeriod);
        // Room to send is asked for only when a byte is due; otherwise an idle line with room
        // would end the wait at once.
        const unsigned ready = Line_->Wait(due, timeout);
        if (ready == TSimLine::None) {
            SendDue();  // a paced byte may have come due
            continue;
        }
        // Tested before HungUp, so bytes that arrived before the program closed its end are still
        // read.
        if (ready & TSimLine::Readable) {
            if (Receive()) {
                if (hungUp)
                    Line_->Reset();
                hungUp = false;
            } else {
                hungUp = true;
                HangUp();
                continue;
            }
        } else if (ready & TSimLine::HungUp) {
            hungUp = true;
            HangUp();
            continue;
        }
        SendDue();
    }
}

// Nobody holds the slave: whatever was queued has no reader, and the next program starts a
// fresh conversation. Wait instead of spinning on the hang-up.
void TSimDevice::HangUp()
{
    Output_.clear();
    {
        std::lock_guard lock(Mutex_);
        Protocol_.ResetFrame();
    }
    std::this_thread::sleep_for(PollPeriod);
}

bool TSimDevice::Receive()
{
    std::uint8_t buffer[4096];
    const long n = Line_->Read(buffer, sizeof buffer);
    if (n <= 0)
        return n == 0;  // -1: the program's end is closed
    std::vector<std::uint8_t> out;
    std::vector<std::string> log;
    std::function<void(const std::string&)> logger;
    {
        std::lock_guard lock(Mutex_);
        // Copied under the lock but called after it is released, so a logger can use the public
        // methods that take Mutex_ without deadlock.
        logger = Logger_;
        const auto now = Clock::now();
        if (Protocol_.InFrame() && now - LastByte_ > FrameTimeout)
            Protocol_.ResetFrame();
        LastByte_ = now;
        for (long i = 0; i < n; ++i) {
            const std::size_t before = out.size();
            const bool fed = Protocol_.Feed(buffer[i], out);
            if (FirstWriteByte_ == Clock::time_point{} && Protocol_.InWriteFrame())
                FirstWriteByte_ = now;
            if (fed && logger)
                log.push_back("command " + Hex(Protocol_.LastCommand()) + ": " +
                              std::to_string(out.size() - before) + " bytes back");
        }
        // If the queue is empty but the last byte's time is not yet over, NextByteDue_ lies ahead
        // and is kept, so a new answer cannot overtake it.
        if (Output_.empty() && NextByteDue_ < now)
            NextByteDue_ = now;  // the line was idle: pacing restarts from now
    }
    Output_.insert(Output_.end(), out.begin(), out.end());
    for (const auto& line : log)
        logger(line);
    return true;
}

void TSimDevice::SendDue()
{
    if (OutputHeld())
        return;
    // Read once, so a switch during the loop cannot separate the choice of count from the deadline
    // update that belongs to it.
    const bool realtime = Realtime_;
    while (!Output_.empty()) {
        std::size_t count = Output_.size();
        if (realtime) {
            // Waking 5 ms after the deadline, 5 / 1.041667 gives 4 whole byte times, so 5 bytes go
            // out. The deadline then moves on by about 5.2 ms and lies 0.2 ms ahead.
            const auto now = Clock::now();
            if (NextByteDue_ > now)
                return;
            // Every byte whose time has come, each ByteTime after the one before: absolute
            // deadlines, so a late wake-up does not make the line slower.
            count = std::min<std::size_t>(
                Output_.size(), 1 + static_cast<std::size_t>((now - NextByteDue_) / ByteTime));
        }
        std::uint8_t chunk[4096];
        count = std::min(count, sizeof chunk);
        std::copy_n(Output_.begin(), count, chunk);
        const long n = Line_->Write(chunk, count);
        if (n <= 0) {
            if (n < 0)
                Output_.clear();  // nobody listens
            return;  // else wait for room
        }
        Output_.erase(Output_.begin(), Output_.begin() + n);
        if (realtime)
            NextByteDue_ += ByteTime * n;
    }
}

}  // namespace kiv::sim
