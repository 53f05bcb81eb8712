// Production station benchmark: kivupdater-cli station --ports auto against real-time
// simulated devices (9600 baud) that "plug in" by registering in the simulators' folder, as
// an adapter's by-id link appears, or by starting to answer behind a port that is already
// there, as a device is connected to an adapter's cable.
//
//   plug      from a device plugging in to the first byte of its first page, median and
//             worst of several plugs, both ways (the pseudo-terminal carries the program's
//             frame at once: only the device's answers are paced)
//   scale     32 devices plugged in at once on a 32-port station, against one device:
//             from the plug to the last "written" event
//   idle      32 followed ports and no device: the station's CPU share of one core
//   skip      what telling "уже прошит" costs: a device the journal shows written is compared
//             with the file before it is skipped; the comparison's time against the write's,
//             for a small and a larger file
//
// Usage: bench_station [plug] [scale] [idle] [skip]   (the first three without arguments)
// The simulators run in this process, each on its own thread at raised priority (a device
// is a machine of its own); the station is its own process.

#include "ImageConverterUnit.h"
#include "SimDeviceUnit.h"
#include "StationBenchKit.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Seconds(Clock::duration D) { return std::chrono::duration<double>(D).count(); }

fs::path Folder;        // the benchmark's own, removed at the end
fs::path Simulators;    // $XDG_RUNTIME_DIR/kivsim

kiv::sim::TSimOptions Device(std::int32_t Type, std::uint32_t MAC) { return kiv::bench::StationDevice(Type, MAC); }

std::string Firmware(std::int32_t Type, std::int32_t Count) { return kiv::bench::StationFirmware(Folder, Type, Count); }

// The station as a process, its JSON events read as they come: each "written" event's
// arrival is kept by port.
class TStation {
public:
    explicit TStation(const std::string& File, const std::vector<std::string>& More = {})
    {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (Folder / "station.err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> args{KIV_CLI_PATH, "station", "--json", "--ports", "auto", "--file", File};
        args.insert(args.end(), More.begin(), More.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&Pid_, KIV_CLI_PATH, &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("posix_spawn");
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        Reader_ = std::thread([this, fd = pipeFds[0]] {
            std::string pending;
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
                pending.append(buffer, static_cast<std::size_t>(n));
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    if (const auto at = line.find("\"event\":\""); at != std::string::npos) {
                        const auto from = at + 9;
                        std::lock_guard lock(Mutex_);
                        Seen_[line.substr(from, line.find('"', from) - from)] = Clock::now();
                    }
                    if (line.find("\"event\":\"written\"") == std::string::npos)
                        continue;
                    const auto at = line.find("\"port\":\"") + 8;
                    std::lock_guard lock(Mutex_);
                    Written_[line.substr(at, line.find('"', at) - at)] = Clock::now();
                }
            }
            ::close(fd);
        });
    }
    ~TStation()
    {
        ::kill(Pid_, SIGINT);
        int status = 0;
        ::waitpid(Pid_, &status, 0);
        Reader_.join();
    }
    pid_t Pid() const { return Pid_; }
    std::size_t WrittenCount()
    {
        std::lock_guard lock(Mutex_);
        return Written_.size();
    }
    Clock::time_point LastWritten()
    {
        std::lock_guard lock(Mutex_);
        Clock::time_point last{};
        for (const auto& [port, at] : Written_)
            last = std::max(last, at);
        return last;
    }
    void Forget()
    {
        std::lock_guard lock(Mutex_);
        Written_.clear();
        Seen_.clear();
    }
    // When the last event of that name came; nullopt before the first.
    std::optional<Clock::time_point> Seen(const std::string& Event)
    {
        std::lock_guard lock(Mutex_);
        const auto it = Seen_.find(Event);
        return it == Seen_.end() ? std::nullopt : std::optional(it->second);
    }

private:
    pid_t Pid_ = -1;
    std::thread Reader_;
    std::mutex Mutex_;
    std::map<std::string, Clock::time_point> Written_;
    std::map<std::string, Clock::time_point> Seen_;
};

struct TPlugged {
    std::unique_ptr<kiv::sim::TSimDevice> Sim;
    fs::path Link;
};

TPlugged Plug(const kiv::sim::TSimOptions& Options, const std::string& Name, bool Silent = false)
{
    TPlugged p{std::make_unique<kiv::sim::TSimDevice>(Options), Simulators / Name};
    p.Sim->SetRealtime(true);
    p.Sim->SetSilent(Silent);
    p.Sim->Start(true);
    fs::create_symlink(p.Sim->SlavePath(), p.Link);
    return p;
}

bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout)
{
    const auto deadline = Clock::now() + Timeout;
    while (!Done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void Summary(const char* What, std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    std::printf("  %-44s median %.3f s, worst %.3f s, best %.3f s (%zu plugs)\n", What,
                Values[Values.size() / 2], Values.back(), Values.front(), Values.size());
}

void BenchPlug()
{
    std::printf("plug: a real-time device to its first page (type 56, 128-byte pages)\n");
    const std::string file = Firmware(56, 512);  // 4 pages
    TStation station(file);
    std::this_thread::sleep_for(500ms);
    std::vector<double> firstByte, standingByte;
    constexpr int Plugs = 8;
    for (int i = 0; i < Plugs; ++i) {
        // A new port: the adapter (with its device) appears.
        TPlugged p = Plug(Device(56, 0x100 + static_cast<std::uint32_t>(i)), "plug-" + std::to_string(i));
        const auto t0 = Clock::now();
        if (!WaitUntil([&] { return p.Sim->PagesWritten() >= 1; }, 10s)) {
            std::printf("  plug %d: no page within 10 s\n", i);
            continue;
        }
        firstByte.push_back(Seconds(p.Sim->FirstWriteByte() - t0));
        WaitUntil([&] { return station.WrittenCount() == 1; }, 30s);
        station.Forget();
        fs::remove(p.Link);
        p.Sim.reset();
        std::this_thread::sleep_for(300ms);
    }
    // A standing port: the device starts answering behind an adapter already followed, at a
    // moment that falls anywhere in the link's one-second cycle.
    TPlugged standing = Plug(Device(56, 0x200), "standing", true);
    std::this_thread::sleep_for(2500ms);
    for (int i = 0; i < Plugs; ++i) {
        standing.Sim->ForgetFirstWrite();
        std::this_thread::sleep_for(std::chrono::milliseconds(137 * i % 1000));
        const auto before = standing.Sim->PagesWritten();
        const auto t0 = Clock::now();
        standing.Sim->SetSilent(false);
        if (!WaitUntil([&] { return standing.Sim->PagesWritten() > before; }, 10s)) {
            std::printf("  standing plug %d: no page within 10 s\n", i);
            break;
        }
        standingByte.push_back(Seconds(standing.Sim->FirstWriteByte() - t0));
        WaitUntil([&] { return station.WrittenCount() == 1; }, 30s);
        station.Forget();
        standing.Sim->SetSilent(true);  // unplugged: the next plug comes after the port saw it go
        std::this_thread::sleep_for(4000ms);
    }
    Summary("new port, to the first byte of page 1:", firstByte);
    Summary("standing port, to the first byte of page 1:", standingByte);
}

double BenchScaleRun(std::size_t Devices, const std::string& File)
{
    TStation station(File);
    std::this_thread::sleep_for(1000ms);
    std::vector<TPlugged> plugged;
    for (std::size_t i = 0; i < Devices; ++i) {
        auto options = Device(101, 0x1000 + static_cast<std::uint32_t>(i));
        auto sim = std::make_unique<kiv::sim::TSimDevice>(options);
        sim->SetRealtime(true);
        sim->Start(true);
        plugged.push_back({std::move(sim), Simulators / ("scale-" + std::to_string(i))});
    }
    // Every adapter at once: the links appear together.
    const auto t0 = Clock::now();
    for (auto& p : plugged)
        fs::create_symlink(p.Sim->SlavePath(), p.Link);
    if (!WaitUntil([&] { return station.WrittenCount() == Devices; }, 300s))
        std::printf("  %zu devices: only %zu written\n", Devices, station.WrittenCount());
    const double seconds = Seconds(station.LastWritten() - t0);
    for (auto& p : plugged)
        fs::remove(p.Link);
    return seconds;
}

void BenchScale()
{
    std::printf("scale: 32 devices plugged in at once on a 32-port station (4 KiB expander file)\n");
    const std::string file = Firmware(101, 4096);
    const double one = BenchScaleRun(1, file);
    const double many = BenchScaleRun(32, file);
    std::printf("  1 device %.2f s, 32 devices %.2f s, ratio %.3f\n", one, many, many / one);
}

using kiv::bench::ContextSwitches;
using kiv::bench::CpuSeconds;

void BenchIdle()
{
    std::printf("idle: 32 followed ports, no device\n");
    // Ports with nobody behind them: pseudo-terminals whose other side is held open and never
    // read, as an adapter's cable with no device on it. (A silent simulator would poll its
    // side and compete with the station for the same cores.)
    std::vector<int> masters;
    std::vector<fs::path> links;
    for (int i = 0; i < 32; ++i) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            std::perror("posix_openpt");
            std::exit(1);
        }
        masters.push_back(master);
        links.push_back(Simulators / ("idle-" + std::to_string(i)));
        fs::create_symlink(::ptsname(master), links.back());
    }
    TStation station(Firmware(56, 512));
    std::this_thread::sleep_for(5s);  // every port opened, its first cycle done
    constexpr auto Window = 60s;
    const double before = CpuSeconds(station.Pid());
    const unsigned long switchesBefore = ContextSwitches(station.Pid());
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(Window);
    const double cpu = CpuSeconds(station.Pid()) - before;
    const unsigned long switches = ContextSwitches(station.Pid()) - switchesBefore;
    const double wall = Seconds(Clock::now() - t0);
    std::printf("  CPU %.3f s in %.1f s: %.2f %% of one core\n", cpu, wall, 100.0 * cpu / wall);
    // Steadier than the CPU share on a busy or virtual machine: what the idle ports cost in
    // wake-ups.
    std::printf("  wake-ups: %.0f a second (%.1f a port)\n", static_cast<double>(switches) / wall,
                static_cast<double>(switches) / wall / 32.0);
    for (const auto& link : links)
        fs::remove(link);
    for (const int master : masters)
        ::close(master);
}

// A device written once, unplugged and plugged back: the second time the journal says it holds
// the file, and the station compares it before it skips it.
void BenchSkipFile(std::int32_t Bytes)
{
    const std::string file = Firmware(56, Bytes);
    const std::string journal = "sqlite:" + (Folder / ("skip-" + std::to_string(Bytes) + ".sqlite")).string();
    TStation station(file, {"--journal", journal});
    std::this_thread::sleep_for(1000ms);
    std::vector<double> writes, compares, plugToSkip;
    constexpr int Plugs = 3;
    for (int i = 0; i < Plugs; ++i) {
        TPlugged p = Plug(Device(56, 0x300 + static_cast<std::uint32_t>(i)), "skip");
        if (!WaitUntil([&] { return station.Seen("written").has_value(); }, 120s)) {
            std::printf("  %d bytes: not written\n", Bytes);
            return;
        }
        writes.push_back(Seconds(*station.Seen("written") - *station.Seen("writing")));
        fs::remove(p.Link);
        WaitUntil([&] { return station.Seen("port gone").has_value(); }, 30s);
        station.Forget();
        const auto t0 = Clock::now();
        fs::create_symlink(p.Sim->SlavePath(), p.Link);
        if (!WaitUntil([&] { return station.Seen("already written").has_value(); }, 120s)) {
            std::printf("  %d bytes: not skipped\n", Bytes);
            return;
        }
        compares.push_back(Seconds(*station.Seen("already written") - *station.Seen("verifying")));
        plugToSkip.push_back(Seconds(*station.Seen("already written") - t0));
        fs::remove(p.Link);
        WaitUntil([&] { return station.Seen("port gone").has_value(); }, 30s);
        station.Forget();
    }
    const int pages = (Bytes + 127) / 128;
    std::printf("  %d bytes (%d pages):\n", Bytes, pages);
    Summary("write and its verification:", writes);
    Summary("comparison before skipping (\"already written\"):", compares);
    Summary("plug to \"already written\":", plugToSkip);
}

void BenchSkip()
{
    std::printf("skip: comparing a device the journal shows written before skipping it (type 56, 9600 baud)\n");
    BenchSkipFile(512);
    BenchSkipFile(4096);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> which(argv + 1, argv + argc);
    if (which.empty())
        which = {"plug", "scale", "idle"};
    Folder = fs::temp_directory_path() / ("kiv-bench-station-" + std::to_string(::getpid()));
    fs::create_directories(Folder / "runtime");
    ::chmod((Folder / "runtime").c_str(), 0700);
    Simulators = Folder / "runtime" / "kivsim";
    fs::create_directory(Simulators);
    ::chmod(Simulators.c_str(), 0700);
    // The station's --ports auto sees this folder's simulators only (and any real adapter).
    ::setenv("XDG_RUNTIME_DIR", (Folder / "runtime").c_str(), 1);
    for (const std::string& w : which) {
        if (w == "plug")
            BenchPlug();
        else if (w == "scale")
            BenchScale();
        else if (w == "idle")
            BenchIdle();
        else if (w == "skip")
            BenchSkip();
        std::fflush(stdout);
    }
    fs::remove_all(Folder);
}
