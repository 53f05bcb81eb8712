#pragma once
// Helpers shared by the device tests: a TLocalDevice on a fake line with its bootloader
// model, a recorder of the device's events, and builders of boot parameter blocks.

#include "FakeLine.h"
#include "LocalDeviceUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kiv::test {

// The four events in the order they came; handlers run in the test's own thread.
struct TEventLog {
    std::vector<std::string> Events;
    std::vector<std::string> Messages;  // the device message at each "message" event

    void Bind(TLocalDevice& Device)
    {
        Device.SetOnConnected([this](TDevice&) { Events.push_back("connected"); });
        Device.SetOnDisconnected([this](TDevice&) { Events.push_back("disconnected"); });
        Device.SetOnBootHeader([this](TDevice&) { Events.push_back("header"); });
        Device.SetOnDeviceMessage([this, &Device](TDevice&) {
            Events.push_back("message");
            std::string text;
            Device.GetDeviceMessageLocked(text);
            Messages.push_back(text);
        });
    }
    std::size_t Count(const std::string& Name) const
    {
        return static_cast<std::size_t>(std::count(Events.begin(), Events.end(), Name));
    }
    // Link events only (connected, disconnected, message), without the header events.
    std::vector<std::string> LinkEvents() const
    {
        std::vector<std::string> out;
        for (const auto& e : Events)
            if (e != "header")
                out.push_back(e);
        return out;
    }
};

// A TLocalDevice whose port is a fake line answered by a bootloader model. The model may
// be changed while the link thread runs (Modify).
class TFakeDevice {
public:
    TFakeDevice() : Line(std::make_shared<TLineState>())
    {
        auto boot = Boot_;
        auto mutex = Mutex_;
        Line->Respond = [boot, mutex](const TBytes& Frame) {
            std::lock_guard lock(*mutex);
            return (*boot)(Frame);
        };
        Device = std::make_unique<TLocalDevice>("fake", std::make_unique<TFakeLine>(Line));
        TakeCalls();  // the open
    }

    void Modify(const std::function<void(TFakeBootloader&)>& Change)
    {
        std::lock_guard lock(*Mutex_);
        Change(*Boot_);
    }
    // Frames written since the last call, and the line calls since the last call.
    std::vector<TBytes> Frames() { return Line->TakeFrames(); }
    std::vector<std::string> TakeCalls()
    {
        std::lock_guard lock(Line->Mutex);
        return std::exchange(Line->Calls, {});
    }

    std::shared_ptr<TLineState> Line;

private:
    std::shared_ptr<TFakeBootloader> Boot_ = std::make_shared<TFakeBootloader>();
    std::shared_ptr<std::mutex> Mutex_ = std::make_shared<std::mutex>();

public:
    std::unique_ptr<TLocalDevice> Device;
};

// A full boot parameter block with magic words and the given fields.
struct TBlockFields {
    std::uint8_t Processor = 7;
    std::uint16_t DeviceID = 62, BootID = 3, BootVer = 4, VerSecF = 5;
    std::vector<std::uint8_t> Name = {'K', 'i', 'v'};  // padded with 0xFF to 16 bytes
    std::uint16_t Revision = 2, Modification = 1, KeyID = 9, ParAppBoot = 12;
    std::array<std::uint8_t, 8> MacDigits = {1, 2, 3, 4, 5, 6, 7, 8};  // byte 40 first
};

inline TBootParBlock MakeBlock(const TBlockFields& f = {})
{
    TBootParBlock b{};
    const auto put = [&](std::size_t at, std::uint16_t v) {
        b[at] = static_cast<std::uint8_t>(v & 0xFF);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put(0, 0x4747);
    put(2, 0x1234);
    b[4] = f.Processor;
    put(6, f.DeviceID);
    put(8, f.BootID);
    put(10, f.BootVer);
    put(12, f.VerSecF);
    for (std::size_t i = 0; i < 16; ++i)
        b[14 + i] = i < f.Name.size() ? f.Name[i] : 0xFF;
    put(30, f.Revision);
    put(32, f.Modification);
    put(36, f.KeyID);
    put(38, f.ParAppBoot);
    for (std::size_t k = 0; k < 8; ++k)
        b[40 + k] = f.MacDigits[k];
    return b;
}

// The 128-byte answer to 0x06 carrying a short block.
inline TBytes MakeShortAnswer(std::uint16_t DeviceType, std::uint16_t Version,
                              std::uint16_t Configurator, std::uint16_t ParAppBoot,
                              std::uint16_t BootID)
{
    TBytes b(128, 0xFF);
    const auto put = [&](std::size_t at, std::uint16_t v) {
        b[at] = static_cast<std::uint8_t>(v & 0xFF);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put(0, DeviceType);
    put(2, Version);
    put(4, Configurator);
    put(10, ParAppBoot);
    put(12, BootID);
    return b;
}

template <class E>
std::string MessageOf(const std::function<void()>& Action)
{
    try {
        Action();
    } catch (const E& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

}  // namespace kiv::test
