// Writes the seed corpus of every fuzz target into OUT/<target>/:
//   kfu_loader      firmware files made by the project's writer (the kinds of SampleKinds)
//   settings        the embedded default settings document
//   bootpar         full boot parameter blocks as the simulated devices keep them
//   short_bootpar   short blocks as devices answering 0x06 send them
//   device_answers  recordings of every scenario run against the simulated devices
//   telnet_stream   a serial device server's side of an RFC 2217 session: its negotiation,
//                   its answers, and echoes of erased pages with 0xFF doubled
// Usage: make_fuzz_seeds OUT

#include "DeviceScenario.h"
#include "FileIOUnit.h"
#include "SampleFirmware.h"
#include "SettingsUnit.h"
#include "SimProtocolUnit.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<std::uint8_t>;

void Save(const fs::path& Folder, const std::string& Name, const TBytes& Bytes)
{
    fs::create_directories(Folder);
    kiv::SaveFile((Folder / Name).string(),
                  std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
}

// The simulated device behind a line that records what the program reads. A read that
// would come back short is filled up with 0xFF: the fuzz line serves a plain byte string,
// and a drain that found nothing must not swallow the next answer on replay.
class TRecordingLine final : public kiv::IPortBackend {
public:
    TRecordingLine(kiv::sim::TSimProtocol& Device, TBytes& Record)
        : Device_(Device), Record_(Record) {}
    bool Open(const std::string&, kiv::TPortError&) override { return true; }
    bool IsOpen() const override { return true; }
    void Close() override {}
    bool SetLine(const kiv::TPortLineParams&, kiv::TPortError&) override { return true; }
    std::uint32_t Read(void* Buffer, std::uint32_t Count,
                       std::chrono::steady_clock::time_point) override
    {
        auto* out = static_cast<std::uint8_t*>(Buffer);
        for (std::uint32_t i = 0; i < Count; ++i) {
            std::uint8_t b = 0xFF;
            if (Pending_ < Answers_.size())
                b = Answers_[Pending_++];
            out[i] = b;
            Record_.push_back(b);
        }
        return Count;
    }
    std::uint32_t Write(const void* Buffer, std::uint32_t Count,
                        std::chrono::steady_clock::time_point) override
    {
        const auto* in = static_cast<const std::uint8_t*>(Buffer);
        for (std::uint32_t i = 0; i < Count; ++i)
            Device_.Feed(in[i], Answers_);
        return Count;
    }
    void Flush() override {}
    bool SetBreak(bool, kiv::TPortError&) override { return true; }

private:
    kiv::sim::TSimProtocol& Device_;
    TBytes& Record_;
    TBytes Answers_;
    std::size_t Pending_ = 0;
};

kiv::sim::TSimOptions DeviceFor(const kiv::fuzz::TSampleKind& Kind)
{
    kiv::sim::TSimOptions o;
    o.DeviceType = Kind.DeviceID;
    o.Processor = Kind.Processor;
    o.ParAppBoot = 1;
    return o;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_fuzz_seeds OUT\n";
        return 64;
    }
    const fs::path out = argv[1];
    try {
        const auto& samples = kiv::fuzz::SampleFiles();
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const std::string text = kiv::ReadWholeFile(samples[i]);
            Save(out / "kfu_loader", "sample" + std::to_string(i) + ".kfu",
                 TBytes(text.begin(), text.end()));
        }
        // The loader target's markers for a named pipe and for a file past the size bound.
        for (const std::string_view marker : {"FIFO", "HUGE"})
            Save(out / "kfu_loader", std::string(marker), TBytes(marker.begin(), marker.end()));

        const std::string_view settings = kiv::DefaultSettingsDocument();
        Save(out / "settings", "default.xml", TBytes(settings.begin(), settings.end()));

        for (const std::int32_t type : {56, 62, 68, 87}) {
            kiv::sim::TSimOptions o;
            o.DeviceType = type;
            const auto block = kiv::sim::BuildFullBootBlock(o);
            Save(out / "bootpar", "type" + std::to_string(type), TBytes(block.begin(), block.end()));
            o.BadMagic = true;
            const auto bad = kiv::sim::BuildFullBootBlock(o);
            Save(out / "bootpar", "badmagic" + std::to_string(type), TBytes(bad.begin(), bad.end()));
        }
        for (const std::int32_t type : {101, 91, 113, 115, 130}) {
            kiv::sim::TSimOptions o;
            o.DeviceType = type;
            const auto answer = kiv::sim::BuildShortBootAnswer(o);
            Save(out / "short_bootpar", "type" + std::to_string(type),
                 TBytes(answer.begin(), answer.begin() + 14));
        }

        // Boot × 256 as each kind's device would report it (TKiv9C18's lies above 64 KiB:
        // the largest that fits stands in).
        const std::uint8_t boots[] = {0xE0, 0x70, 0xFF};
        for (std::size_t kind = 0; kind < std::size(kiv::fuzz::SampleKinds); ++kind) {
            const auto& k = kiv::fuzz::SampleKinds[kind];
            for (std::uint8_t op = 0; op < 6; ++op) {
                kiv::sim::TSimProtocol device(DeviceFor(k));
                TBytes record;
                const auto shape =
                    static_cast<std::uint8_t>((kind << 1) | (device.Address4b() ? 1 : 0));
                const std::uint8_t boot = boots[kind];
                kiv::fuzz::RunDeviceScenario(op, shape, boot, [&] {
                    return std::make_unique<TRecordingLine>(device, record);
                });
                TBytes seed{op, shape, boot};
                seed.insert(seed.end(), record.begin(), record.end());
                Save(out / "device_answers",
                     "kind" + std::to_string(kind) + "-op" + std::to_string(op), seed);
            }
        }

        // The first byte is the split point of the fuzz target.
        const TBytes opening = {0x05, 255, 253, 44, 255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3};
        const TBytes answers = {0x20, 255, 250, 44, 101, 0, 0, 37, 128, 255, 240, 255, 250, 44, 102, 8,
                                255, 240, 255, 250, 44, 105, 6, 255, 240, 255, 250, 44, 112, 3, 255, 240};
        TBytes echo = {0x07, 0x09, 0x00, 0x01, 0x00, 0x00};
        for (int i = 0; i < 64; ++i)
            echo.insert(echo.end(), {255, 255});
        echo.insert(echo.end(), {255, 250, 44, 107, 0x30, 255, 240, 0x53});
        Save(out / "telnet_stream", "opening", opening);
        Save(out / "telnet_stream", "answers", answers);
        Save(out / "telnet_stream", "erased-page-echo", echo);
    } catch (const std::exception& e) {
        std::cerr << "make_fuzz_seeds: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
