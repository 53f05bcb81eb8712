#pragma once
// A TKivUpdater bound to a simulated device on a pseudo-terminal, with its link events
// logged in the test's own thread, and small firmware files made by the project's writer.

#include "ImageConverterUnit.h"
#include "KivUpdaterUnit.h"
#include "SimDeviceUnit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kiv::test {

using namespace std::chrono_literals;

// A folder of its own under the system's temporary folder, removed with the object.
class TTempFolder {
public:
    TTempFolder()
    {
        Path_ = std::filesystem::temp_directory_path() /
                ("kiv-rel-" + std::to_string(::getpid()) + "-" + std::to_string(Next()++));
        std::filesystem::create_directories(Path_);
    }
    ~TTempFolder()
    {
        std::error_code ignored;
        std::filesystem::permissions(Path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(Path_, ignored);
    }
    std::string operator/(const std::string& Name) const { return (Path_ / Name).string(); }
    const std::filesystem::path& Path() const { return Path_; }

private:
    static int& Next()
    {
        static int n = 0;
        return n;
    }
    std::filesystem::path Path_;
};

// Type 62 (processor 4: 256-byte pages, Boot 0xE000) with `Pages` pages of a pattern.
inline std::string MakeFirmware(const TTempFolder& Folder, int Pages, std::int32_t Type = 62)
{
    auto image = std::make_unique<TImage>();
    for (std::size_t i = 0; i < image->size(); ++i)
        (*image)[i] = static_cast<std::uint8_t>((i * 13 + 5) & 0xFF);
    const TAttributeList attributes = {
        {"processor", "4"}, {"deviceID", std::to_string(Type)}, {"bootID", "1"},
        {"bootVer", "1"}, {"verSecF", "1"}, {"name", "Kiv-9"}, {"revision", "1"},
        {"modification", "0"}, {"keyID", "0"}, {"ParAppBoot", "1"}};
    pugi::xml_document document;
    TImageConverter converter(document);
    converter.SetImage(*image, Type, 20, 0, Pages * 256);
    const std::string path = Folder / "fw.kfu";
    converter.SaveToFile(path, attributes);
    return path;
}

inline sim::TSimOptions Kiv62()
{
    sim::TSimOptions o;
    o.DeviceType = 62;
    o.Processor = 4;
    o.ParAppBoot = 1;
    return o;
}

class TUpdaterOnSim {
public:
    explicit TUpdaterOnSim(const sim::TSimOptions& Options)
        : Sim(std::make_unique<sim::TSimDevice>(Options)), Updater(Document)
    {
        Sim->Start(true);
        Updater.SetWakeFunction(Loop.WakeFunction());
        Updater.SetPort(Sim->SlavePath());
        Updater.Connect([this](TDevice&) { Events.push_back("connected"); },
                        [this](TDevice&) { Events.push_back("disconnected"); },
                        [this](TDevice&) { Events.push_back("message"); });
    }
    bool WaitFor(const std::function<bool()>& Done, std::chrono::milliseconds Timeout = 15000ms)
    {
        return Loop.RunUntil(Done, Timeout);
    }
    std::size_t Count(const std::string& Name) const
    {
        return static_cast<std::size_t>(std::count(Events.begin(), Events.end(), Name));
    }
    bool WaitConnected(std::size_t Times = 1)
    {
        return WaitFor([&] { return Count("connected") >= Times; });
    }

    std::unique_ptr<sim::TSimDevice> Sim;  // declared first: outlives the device
    pugi::xml_document Document;
    TSimpleEventLoop Loop;
    std::vector<std::string> Events;
    TKivUpdater Updater;
};

// The message of the kiv::Exception an action raises, with its class name in front.
inline std::string FailureOf(const std::function<void()>& Action)
{
    try {
        Action();
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + ": " + e.Message();
    }
    return "(nothing raised)";
}

}  // namespace kiv::test
