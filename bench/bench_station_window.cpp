// The station's window (KivStation) against real-time simulated devices (9600 baud) that plug
// in by registering in the simulators' folder, as an adapter's by-id link appears. Figures
// only: nothing here fails because the machine is slow. Each figure comes with the load
// average at the time.
//
//   write  the window (TStationWindow, in this process) following --ports auto; 1 device,
//          then 32 devices plugged in at once: from the plug to the last tile showing
//          "готово", and meanwhile the window's thread's stalls (the gaps between the ticks
//          of a timer due every millisecond: the longest, the 99th percentile, the median)
//   idle   32 followed ports with no device behind them (pseudo-terminals whose other side
//          nobody reads), `KivStation` against `kivupdater-cli station`, each its own
//          process: CPU as % of one core and wake-ups a second over the same window of time,
//          the two programs taken in turn
//
// Usage: bench_station_window [write] [idle] [--runs N] [--seconds S]
//        (both by default; 3 runs; 30 s of idle per program and run)
// The simulators run in this process, each on its own thread at raised priority (a device
// is a machine of its own).

#include "ImageConverterUnit.h"
#include "KivApplicationUnit.h"
#include "SimDeviceUnit.h"
#include "StationBenchKit.h"
#include "StationTile.h"
#include "StationWindow.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kiv::cli::TPortState;
using kiv::stationwin::TStationTile;
using kiv::stationwin::TStationWindow;

double Seconds(Clock::duration D) { return std::chrono::duration<double>(D).count(); }

fs::path Folder;      // the benchmark's own, removed at the end
fs::path Simulators;  // $XDG_RUNTIME_DIR/kivsim

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return "load " + one + " " + five + " " + fifteen;
}

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values.empty() ? 0.0 : Values[Values.size() / 2];
}

kiv::sim::TSimOptions Device(std::int32_t Type, std::uint32_t MAC) { return kiv::bench::StationDevice(Type, MAC); }

std::string Firmware(std::int32_t Type, std::int32_t Count) { return kiv::bench::StationFirmware(Folder, Type, Count); }

// The window's thread runs its event loop with a timer due every millisecond; a gap between
// two ticks is how long the thread was kept from its events.
class TGapMeter {
public:
    TGapMeter()
    {
        Timer_.setTimerType(Qt::PreciseTimer);
        Timer_.setInterval(1);
        QObject::connect(&Timer_, &QTimer::timeout, [this] {
            const qint64 now = Clock_.nsecsElapsed();
            Gaps_.push_back(static_cast<double>(now - Last_) / 1e6);
            if (Gaps_.back() > Gaps_[LongestAt_])
                LongestAt_ = Gaps_.size() - 1, LongestEnd_ = static_cast<double>(now) / 1e9;
            Last_ = now;
        });
    }
    void Start()
    {
        Gaps_.clear();
        LongestAt_ = 0;
        LongestEnd_ = 0;
        Clock_.start();
        Last_ = 0;
        Timer_.start();
    }
    void Stop() { Timer_.stop(); }
    double At(double Share) const
    {
        if (Gaps_.empty())
            return 0.0;
        std::vector<double> sorted = Gaps_;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(Share * static_cast<double>(sorted.size())))];
    }
    double Longest() const { return Gaps_.empty() ? 0.0 : Gaps_[LongestAt_]; }
    // When the longest gap ended, in seconds from the start.
    double LongestEnd() const { return LongestEnd_; }
    std::size_t Ticks() const { return Gaps_.size(); }

private:
    QTimer Timer_;
    QElapsedTimer Clock_;
    qint64 Last_ = 0;
    std::vector<double> Gaps_;
    std::size_t LongestAt_ = 0;
    double LongestEnd_ = 0;
};

// Runs the window's event loop until Done holds (looked at every 5 ms) or Limit has passed.
bool Spin(const std::function<bool()>& Done, std::chrono::milliseconds Limit)
{
    const auto deadline = Clock::now() + Limit;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (Done() || Clock::now() >= deadline)
            loop.quit();
    });
    check.start(5);
    if (!Done())
        loop.exec();
    return Done();
}

struct TWriteRun {
    double Seconds = 0;  // plug to the last "готово"
    std::size_t Done = 0;
    double Longest = 0, P99 = 0, Median = 0;  // the window's thread's gaps, ms
    double LongestEnd = 0;                     // s after the plug
    std::size_t Ticks = 0;
    std::string Load;
};

// The window following --ports auto; Devices simulators plugged in at once.
TWriteRun WriteRun(std::size_t Devices, const std::string& File, int Run)
{
    kiv::cli::TStationOptions options;
    options.Files = {File};
    options.AutoPorts = true;
    options.Journal.Location =
        "sqlite:" + (Folder / ("window-" + std::to_string(Run) + "-" + std::to_string(Devices) + ".sqlite")).string();
    options.Journal.Station = "bench";
    TStationWindow::TQuestions questions;
    questions.ConfirmClose = [](QWidget*, const QStringList&) { return true; };
    questions.ConfirmSetupChange = [](QWidget*) { return false; };
    questions.ChooseSetup = [](QWidget*, kiv::cli::TStationOptions&) { return false; };
    TStationWindow window(options, nullptr, questions);
    window.show();
    Spin([] { return false; }, 1000ms);

    std::vector<std::unique_ptr<kiv::sim::TSimDevice>> sims;
    std::vector<fs::path> links;
    for (std::size_t i = 0; i < Devices; ++i) {
        auto sim = std::make_unique<kiv::sim::TSimDevice>(Device(101, 0x1000 + static_cast<std::uint32_t>(i)));
        sim->SetRealtime(true);
        sim->Start(true);
        sims.push_back(std::move(sim));
        links.push_back(Simulators / ("scale-" + std::to_string(i)));
    }
    // The tiles come as their ports are found; each one's "готово" is timed in the window's
    // thread, where the tile shows it.
    std::vector<std::optional<Clock::time_point>> done;
    std::size_t watched = 0;
    const auto watchNewTiles = [&] {
        for (; watched < window.Tiles().size(); ++watched) {
            done.emplace_back();
            QObject::connect(window.Tiles()[watched], &TStationTile::StateChanged, &window,
                             [&done, index = watched](TPortState State) {
                                 if (State == TPortState::Done && !done[index])
                                     done[index] = Clock::now();
                             });
        }
    };
    const auto doneCount = [&] {
        return static_cast<std::size_t>(std::count_if(done.begin(), done.end(), [](const auto& d) { return d.has_value(); }));
    };

    TGapMeter meter;
    meter.Start();
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < Devices; ++i)
        fs::create_symlink(sims[i]->SlavePath(), links[i]);
    Spin(
        [&] {
            watchNewTiles();
            return doneCount() == Devices;
        },
        300s);
    meter.Stop();

    TWriteRun result;
    result.Load = LoadAverage();
    result.Done = doneCount();
    Clock::time_point last = t0;
    for (const auto& d : done)
        if (d)
            last = std::max(last, *d);
    result.Seconds = Seconds(last - t0);
    result.Longest = meter.Longest();
    result.LongestEnd = meter.LongestEnd();
    result.P99 = meter.At(0.99);
    result.Median = meter.At(0.5);
    result.Ticks = meter.Ticks();

    window.close();
    Spin([&] { return window.EngineStopped() && !window.isVisible(); }, 30s);
    for (const auto& link : links)
        fs::remove(link);
    return result;
}

void PrintWrite(const char* What, const TWriteRun& R)
{
    std::printf("    %-10s %6.2f s (%zu done); window's thread: longest %.1f ms (ending %.2f s after the plug), "
                "p99 %.2f ms, median %.2f ms (%zu ticks)  [%s]\n",
                What, R.Seconds, R.Done, R.Longest, R.LongestEnd, R.P99, R.Median, R.Ticks, R.Load.c_str());
    std::fflush(stdout);
}

void BenchWrite(int Runs)
{
    std::printf("write: the window, 32 devices plugged in at once against one (4 KiB expander file, type 101)\n");
    const std::string file = Firmware(101, 4096);
    std::vector<double> ratios, longest, p99;
    for (int run = 1; run <= Runs; ++run) {
        std::printf("  run %d:\n", run);
        const TWriteRun one = WriteRun(1, file, run);
        PrintWrite("1 device", one);
        const TWriteRun many = WriteRun(32, file, run);
        PrintWrite("32 devices", many);
        const double ratio = one.Seconds > 0 ? many.Seconds / one.Seconds : 0.0;
        std::printf("    ratio %.3f\n", ratio);
        ratios.push_back(ratio);
        longest.push_back(many.Longest);
        p99.push_back(many.P99);
    }
    std::printf("  32 against 1: median ratio %.3f, best %.3f, worst %.3f\n", Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    std::printf("  window's thread with 32 writing: longest stall median %.1f ms, best %.1f ms, worst %.1f ms; "
                "p99 median %.2f ms  [%s]\n",
                Median(longest), *std::min_element(longest.begin(), longest.end()),
                *std::max_element(longest.begin(), longest.end()), Median(p99), LoadAverage().c_str());
    std::fflush(stdout);
}

// ------------------------------------------------------------------ idle, two programs

using kiv::bench::ContextSwitches;
using kiv::bench::CpuSeconds;

pid_t Spawn(const std::vector<std::string>& Args, const std::string& Name)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (Folder / (Name + ".out")).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (Folder / (Name + ".err")).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = Args;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

struct TIdleRun {
    double Share = 0;    // % of one core
    double WakeUps = 0;  // a second
    std::string Load;
};

TIdleRun IdleRun(const std::vector<std::string>& Args, const std::string& Name, std::chrono::seconds Window)
{
    const pid_t pid = Spawn(Args, Name);
    std::this_thread::sleep_for(5s);  // every port opened, its first cycle done, the window shown
    int early = 0;
    if (::waitpid(pid, &early, WNOHANG) == pid) {
        std::ifstream err(Folder / (Name + ".err"));
        std::printf("  %s ended before the measurement: %s\n", Name.c_str(),
                    std::string((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>()).c_str());
        std::exit(1);
    }
    const double before = CpuSeconds(pid);
    const unsigned long switchesBefore = ContextSwitches(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(Window);
    const double cpu = CpuSeconds(pid) - before;
    const unsigned long switches = ContextSwitches(pid) - switchesBefore;
    const double wall = Seconds(Clock::now() - t0);
    TIdleRun result{100.0 * cpu / wall, static_cast<double>(switches) / wall, LoadAverage()};
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return result;
}

void BenchIdle(int Runs, std::chrono::seconds Window)
{
    std::printf("idle: 32 followed ports, no device behind them; %lld s a run, the two programs in turn\n",
                static_cast<long long>(Window.count()));
    // Ports with nobody behind them, as adapters' cables with no device: a silent simulator
    // would poll its side and compete with the programs for the same cores.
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
    const std::string file = Firmware(56, 512);
    std::vector<double> cli, window, cliWake, windowWake;
    for (int run = 1; run <= Runs; ++run) {
        const std::string journal = "sqlite:" + (Folder / ("idle-" + std::to_string(run) + ".sqlite")).string();
        const TIdleRun c = IdleRun({KIV_CLI_PATH, "station", "--json", "--ports", "auto", "--file", file, "--journal",
                                    journal, "--station", "bench"},
                                   "cli-" + std::to_string(run), Window);
        std::printf("  run %d: kivupdater-cli station %5.2f %% of one core, %4.0f wake-ups a second  [%s]\n", run,
                    c.Share, c.WakeUps, c.Load.c_str());
        std::fflush(stdout);
        const TIdleRun w = IdleRun({KIV_STATION_PATH, "--ports", "auto", "--file", file, "--journal", journal,
                                    "--station", "bench"},
                                   "window-" + std::to_string(run), Window);
        std::printf("  run %d: KivStation              %5.2f %% of one core, %4.0f wake-ups a second  [%s]\n", run,
                    w.Share, w.WakeUps, w.Load.c_str());
        std::printf("         the window less the CLI: %+.2f %% of one core, %+.0f wake-ups a second\n",
                    w.Share - c.Share, w.WakeUps - c.WakeUps);
        std::fflush(stdout);
        cli.push_back(c.Share);
        window.push_back(w.Share);
        cliWake.push_back(c.WakeUps);
        windowWake.push_back(w.WakeUps);
    }
    std::printf("  median: CLI %.2f %%, window %.2f %% (difference of the medians %+.2f %%); best: CLI %.2f %%, "
                "window %.2f %%\n",
                Median(cli), Median(window), Median(window) - Median(cli), *std::min_element(cli.begin(), cli.end()),
                *std::min_element(window.begin(), window.end()));
    std::printf("  wake-ups a second, median: CLI %.0f, window %.0f  [%s]\n", Median(cliWake), Median(windowWake),
                LoadAverage().c_str());
    std::fflush(stdout);
    for (const auto& link : links)
        fs::remove(link);
    for (const int master : masters)
        ::close(master);
}

// The offscreen platform says at every tile's layout that it keeps no size hints.
void QuietOffscreen(QtMsgType Type, const QMessageLogContext& Context, const QString& Message)
{
    if (Message.contains(QLatin1String("propagateSizeHints")))
        return;
    std::fprintf(stderr, "%s\n", qFormatLogMessage(Type, Context, Message).toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> which;
    int runs = 3;
    int seconds = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++i]));
        else
            which.push_back(a);
    }
    if (which.empty())
        which = {"write", "idle"};
    Folder = fs::temp_directory_path() / ("kiv-bench-station-window-" + std::to_string(::getpid()));
    fs::create_directories(Folder / "runtime");
    ::chmod((Folder / "runtime").c_str(), 0700);
    Simulators = Folder / "runtime" / "kivsim";
    fs::create_directory(Simulators);
    ::chmod(Simulators.c_str(), 0700);
    // --ports auto sees this folder's simulators only (and any real adapter); the window's
    // settings (nicknames) are the run's own.
    ::setenv("XDG_RUNTIME_DIR", (Folder / "runtime").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (Folder / "config").c_str(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::printf("platform %s, %ld cores online, %s\n", qgetenv("QT_QPA_PLATFORM").constData(),
                ::sysconf(_SC_NPROCESSORS_ONLN), LoadAverage().c_str());
    qInstallMessageHandler(QuietOffscreen);
    kiv::TKivApplication app(argc, argv);
    for (const std::string& w : which) {
        if (w == "write")
            BenchWrite(runs);
        else if (w == "idle")
            BenchIdle(runs, std::chrono::seconds(seconds));
        else
            std::printf("unknown: %s (write, idle)\n", w.c_str());
    }
    fs::remove_all(Folder);
}
