/*
 * Drives one updater and its device through an operation picked by number, over a line the caller
 * supplies. Both entry points share two steps: Prepare ties the device to the line and its boot
 * header events to the updater, then Run performs the operation, so Prepare has to come first. The
 * callbacks check what the updater reports and abort on a broken rule, while a kiv Exception just
 * ends the run.
 */
#include "DeviceScenario.h"

#include "InstantSleep.h"
#include "KivUpdaterUnit.h"
#include "SampleFirmware.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace kiv::fuzz {

// The static is filled by the first call and later calls return the same list. The process id in
// the folder name keeps processes running side by side from writing over each other's files. Entry
// i is made from SampleKinds[i], so an index into one fits the other.
const std::vector<std::string>& SampleFiles()
{
    static const std::vector<std::string> files = [] {
        const auto folder = std::filesystem::temp_directory_path() /
                            ("kiv-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        std::vector<std::string> out;
        for (std::size_t i = 0; i < std::size(SampleKinds); ++i) {
            const std::string path = (folder / ("sample" + std::to_string(i) + ".kfu")).string();
            WriteSampleFirmware(path, SampleKinds[i]);
            out.push_back(path);
        }
        return out;
    }();
    return files;
}

namespace {

void Prepare(TKivUpdater& Updater, const TLineFactory& MakeLine)
{
    Updater.SetDeviceFactory([&MakeLine](const std::string& PortName) {
        return std::make_unique<TLocalDevice>(PortName, MakeLine());
    });
    // The factory is already set here, so the device fetched next sits on a line from MakeLine.
    Updater.SetPort("fuzz");
    TLocalDevice& device = *Updater.GetDevice();
    device.SetOnBootHeader([&Updater, &device](TDevice&) { Updater.BootHeaderReceived(device); });
}

void Run(TKivUpdater& updater, std::uint8_t Op, std::uint8_t Shape, std::uint8_t Boot,
         const TLineFactory& MakeLine)
{
    const std::vector<std::string>& samples = SampleFiles();
    TInstantSleep instant;
    TLocalDevice& device = *updater.GetDevice();

    // Without a link thread the link-up gets a sender that never runs.
    const auto sender = std::make_shared<TConnectionThread>(nullptr, nullptr);
    // Shape 9 gives 9 >> 1 = 4 and 4 % 3 = 1, so sample1.kfu is loaded, while its low bit sets
    // Address4b to 1.
    const auto loadSample = [&] { updater.LoadFromFile(samples[(Shape >> 1) % samples.size()]); };
    const auto shapeDevice = [&] {
        device.BootAddress = static_cast<std::uint32_t>(Boot) * 256;
        device.Address4b = Shape & 1;
    };
    // Positions count from 1 up to and including Total, so a report with a Total of 0 aborts too.
    const TProgressEvent progress = [](TDevice&, std::int32_t Position, std::int32_t Total,
                                       bool&, const std::string&) {
        if (Position > Total || Position < 1)
            std::abort();
    };
    // Differences come as groups of three strings; an empty list passes.
    const TCompareEvent compared = [](TKivUpdater&, const std::vector<std::string>& Differences) {
        if (Differences.size() % 3 != 0)
            std::abort();
    };

    try {
        switch (Op % 6) {
        case 0: {
            // The ping gets a port and line of its own, so MakeLine is called again here and the
            // updater's device is not used.
            TComPort port(MakeLine());
            port.SetTimeouts(0, 10, 0, 10, 0);
            (void)TConnectionThread::Ping(port);
            break;
        }
        case 1:
            {
                TIdentity identity = device.ReadIdentity();
                device.HandleLinkUp(*sender, identity);
            }
            updater.SetConnected(true);
            (void)updater.CheckCompatibility();
            break;
        case 2:
            loadSample();
            shapeDevice();
            updater.Compare(compared, progress);
            break;
        case 3:
            shapeDevice();
            updater.ReadImage([](TKivUpdater&, const TImage&) {}, progress);
            break;
        case 4:
            loadSample();
            shapeDevice();
            (void)updater.Write([](TKivUpdater&) {}, progress);
            break;
        default:
            loadSample();
            {
                TIdentity identity = device.ReadIdentity();
                device.HandleLinkUp(*sender, identity);
            }
            updater.SetConnected(true);
            // The comparison runs only after the file was accepted for the device and Write
            // returned true.
            if (updater.CheckCompatibility() && updater.Write({}, progress))
                updater.Compare(compared, progress);
            break;
        }
    } catch (const Exception&) {
    }
}

}  // namespace

void RunDeviceScenario(std::uint8_t Op, std::uint8_t Shape, std::uint8_t Boot,
                       const TLineFactory& MakeLine)
{
    pugi::xml_document document;
    TKivUpdater updater(document);
    Prepare(updater, MakeLine);
    Run(updater, Op, Shape, Boot, MakeLine);
}

void RunDeviceScenarioReused(std::uint8_t Op, std::uint8_t Shape, std::uint8_t Boot,
                             const TLineFactory& MakeLine)
{
    static pugi::xml_document document;
    static TKivUpdater updater(document);
    // The static's initializer makes Prepare run on the first call only; later calls keep that
    // device and its line.
    static const bool prepared = (Prepare(updater, MakeLine), true);
    (void)prepared;
    TLocalDevice& device = *updater.GetDevice();
    // What a fresh device would start with, apart from its memory image.
    device.Family.reset();
    device.AppDeviceID = 0;
    device.AppVersion = 0;
    device.Address4b = 0;
    device.BootAddress = 0;
    device.PageIndex = 0;
    device.BootHeader = TBootHeader{};
    device.DeviceMessage.clear();
    // Passing on the emptied header replaces what the updater was last told, so the previous
    // input's header does not carry over.
    updater.BootHeaderReceived(device);
    updater.SetConnected(false);
    Run(updater, Op, Shape, Boot, MakeLine);
}

}  // namespace kiv::fuzz
