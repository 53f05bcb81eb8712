#pragma once
// A scripted serial line for protocol tests: each frame the port writes goes to a
// responder, whose answer the port then reads. Reads never wait, so a missing answer shows
// at once as a short count; unless the line is given a clock (WaitClock): then a short read
// waits out its deadline on it, as a real line does, in virtual time with a virtual clock.
// A small bootloader model answers the whole command set, with faults to inject.

#include "ComPortUnit.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <thread>
#include <vector>

namespace kiv::test {

using TBytes = std::vector<std::uint8_t>;

struct TLineState {
    std::mutex Mutex;
    std::function<TBytes(const TBytes& Frame)> Respond;
    std::vector<TBytes> Frames;      // every write, in order
    std::vector<std::string> Calls;  // "open", "close", "write", "flush", "break on", "break off"
    std::deque<std::uint8_t> Incoming;
    bool BreakFails = false;
    bool Gone = false;       // the adapter is pulled: the open line has gone for good
    bool OpenFails = false;  // the port's node is absent
    std::vector<std::thread::id> WriteThreads;  // the thread of every write, in order
    std::shared_ptr<kiv::TLinkClock> WaitClock;  // set: short reads wait out their deadline

    std::vector<TBytes> TakeFrames()
    {
        std::lock_guard lock(Mutex);
        return std::exchange(Frames, {});
    }
};

class TFakeLine final : public IPortBackend {
public:
    explicit TFakeLine(std::shared_ptr<TLineState> State) : State_(std::move(State)) {}

    bool Open(const std::string&, TPortError& Error) override
    {
        std::lock_guard lock(State_->Mutex);
        State_->Calls.push_back("open");
        if (State_->OpenFails) {
            Error.Code = 2;
            Error.Reason = "No such file or directory";
            return false;
        }
        State_->Gone = false;  // a new node, a new line
        return Open_ = true;
    }
    bool IsOpen() const override { return Open_; }
    void Close() override
    {
        if (!Open_)
            return;
        std::lock_guard lock(State_->Mutex);
        State_->Calls.push_back("close");
        Open_ = false;
    }
    bool LineGone(std::string& Reason) override
    {
        std::lock_guard lock(State_->Mutex);
        if (State_->Gone)
            Reason = "line hung up";
        return State_->Gone;
    }
    bool SetLine(const TPortLineParams&, TPortError&) override { return true; }

    std::uint32_t Read(void* Buffer, std::uint32_t Count,
                       std::chrono::steady_clock::time_point Deadline) override
    {
        std::shared_ptr<kiv::TLinkClock> clock;
        std::uint32_t n = 0;
        {
            std::lock_guard lock(State_->Mutex);
            n = static_cast<std::uint32_t>(std::min<std::size_t>(Count, State_->Incoming.size()));
            auto* out = static_cast<std::uint8_t*>(Buffer);
            for (std::uint32_t i = 0; i < n; ++i) {
                out[i] = State_->Incoming.front();
                State_->Incoming.pop_front();
            }
            clock = State_->WaitClock;
        }
        if (n < Count && clock && clock->Now() < Deadline)
            clock->SleepFor(Deadline - clock->Now());
        return n;
    }

    std::uint32_t Write(const void* Buffer, std::uint32_t Count,
                        std::chrono::steady_clock::time_point) override
    {
        const auto* in = static_cast<const std::uint8_t*>(Buffer);
        TBytes frame(in, in + Count);
        std::function<TBytes(const TBytes&)> respond;
        {
            std::lock_guard lock(State_->Mutex);
            State_->Frames.push_back(frame);
            State_->Calls.push_back("write");
            State_->WriteThreads.push_back(std::this_thread::get_id());
            respond = State_->Respond;
        }
        const TBytes answer = respond ? respond(frame) : TBytes{};
        std::lock_guard lock(State_->Mutex);
        State_->Incoming.insert(State_->Incoming.end(), answer.begin(), answer.end());
        return Count;
    }

    void Flush() override
    {
        std::lock_guard lock(State_->Mutex);
        State_->Incoming.clear();
        State_->Calls.push_back("flush");
    }

    bool SetBreak(bool On, TPortError& Error) override
    {
        std::lock_guard lock(State_->Mutex);
        State_->Calls.push_back(On ? "break on" : "break off");
        if (State_->BreakFails) {
            Error.Code = 5;
            Error.Reason = "Input/output error";
            return false;
        }
        return true;
    }

private:
    std::shared_ptr<TLineState> State_;
    bool Open_ = false;
};

// The device end of the line: echoes every frame, then answers it.
struct TFakeBootloader {
    std::uint8_t DeviceType = 56;
    std::uint8_t Version = 20;
    std::vector<std::uint8_t> Flash = std::vector<std::uint8_t>(0x60000, 0xFF);
    // 16-bit addresses at which a 0x04 read is answered; none: every address answers.
    std::optional<std::set<std::uint32_t>> Answering16;
    std::optional<TBytes> BootBuffer;  // the 128-byte answer to 0x06; none: silence
    std::uint8_t Ack = 0x53;
    std::optional<std::uint32_t> NakAtAddress;
    std::uint8_t PingAnswer = 0x2C;
    bool Silent = false;    // unplugged: no echo, no answer
    bool RamMute = false;   // 0x01 answered with the echo only
    std::uint32_t ReadLength = 64;  // bytes a page read answers with

    TBytes operator()(const TBytes& Frame)
    {
        if (Silent || Frame.empty())
            return {};
        TBytes out = Frame;  // the line interface echoes everything
        const auto word = [&](std::size_t i) {
            return static_cast<std::uint32_t>(Frame[i] | (Frame[i + 1] << 8));
        };
        switch (Frame[0]) {
        case 0x2C:
            out.push_back(PingAnswer);
            break;
        case 0x01:
            if (!RamMute)
                out.push_back(Frame[1] == 0x12 ? DeviceType : Frame[1] == 0x10 ? Version : 0);
            break;
        case 0x04: {
            const std::uint32_t address = Frame[1] | (Frame[2] << 8);
            if (!Answering16 || Answering16->count(address))
                out.insert(out.end(), Flash.begin() + address,
                           Flash.begin() + address + ReadLength);
            break;
        }
        case 0x08: {
            const std::uint32_t address = word(1) | (word(3) << 16);
            out.insert(out.end(), Flash.begin() + address, Flash.begin() + address + ReadLength);
            break;
        }
        case 0x05:
        case 0x09: {
            const std::size_t header = Frame[0] == 0x05 ? 3 : 5;
            const std::uint32_t address =
                Frame[0] == 0x05 ? (Frame[1] | (Frame[2] << 8)) : (word(1) | (word(3) << 16));
            std::copy(Frame.begin() + static_cast<std::ptrdiff_t>(header), Frame.end(),
                      Flash.begin() + address);
            out.push_back(NakAtAddress && *NakAtAddress == address ? 0x00 : Ack);
            break;
        }
        case 0x06:
            if (BootBuffer)
                out.insert(out.end(), BootBuffer->begin(), BootBuffer->end());
            break;
        default:
            break;
        }
        return out;
    }
};

}  // namespace kiv::test
