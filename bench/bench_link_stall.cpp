// How long the UI thread is kept from its events by the device link, printed as figures
// (never a pass/fail test). Against simulated devices on pseudo-terminals, with the line's
// real time-outs:
//   engine  the tasks the link thread hands to the UI thread (its wake function's calls):
//           how many ran and the longest, while a device is identified, unplugged and
//           plugged back;
//   window  the main window with a 20 ms timer: how late each tick came (median, 90th
//           percentile, worst) while a device is identified, unplugged, plugged back, and
//           all through a write with its verification, a comparison and a read.
// Devices: the boot area at E000, 7000, 3800, none, and a keypad that echoes 0x06 but
// never sends its block.
// Usage: bench_link_stall [engine|window]   (both by default)

#include "LinkHandOver.h"
#include "LocalDeviceUnit.h"
#include "SimDeviceUnit.h"
#include "SimFirmwareUnit.h"

#ifdef KIV_BENCH_WINDOW
#include "ImageConverterUnit.h"
#include "KivApplicationUnit.h"
#include "MainFormUnit.h"
#include "SettingsUpdaterUnit.h"
#include "UserDialogsUnit.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#endif

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kiv;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Two measurements share one table of device cases; each case edits a fresh set of simulator
// options before the simulator starts. The first half wraps the work handed to the device's wake
// function, so each task is timed where the loop runs it. The second half drives the main form
// through nested Qt event loops and looks at the gaps between timer ticks, so it sees delays from
// whatever else that thread does. Unplugging is played by silencing the simulator, which lives on.
// Printing a phase's figures also empties their store, so each phase must be printed before the
// next one starts.
struct TCase {
    const char* Name;
    std::function<void(sim::TSimOptions&)> Setup;
};

// The list is built on the first call and returned by reference, so both halves run the same cases
// in the same order.
const std::vector<TCase>& Cases()
{
    static const std::vector<TCase> cases = {
        {"area E000", [](sim::TSimOptions& o) { o.BootArea = 0xE000; }},
        {"area 7000", [](sim::TSimOptions& o) { o.BootArea = 0x7000; }},
        {"area 3800", [](sim::TSimOptions& o) { o.BootArea = 0x3800; }},
        {"no area", [](sim::TSimOptions& o) { o.BootArea = 0; }},
        {"keypad, no 0x06 block",
         [](sim::TSimOptions& o) {
             // BootArea stays at the simulator's default here; only the type and the muted block
             // differ from a plain device.
             o.DeviceType = 91;
             o.MuteBootBuffer = true;
         }},
    };
    return cases;
}

double Ms(Clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

// ---- engine

struct TTaskLog {
    // Guards Durations, so Add and TakeCountAndMax may run on different threads.
    std::mutex Mutex;
    std::vector<double> Durations;
    void Add(double Ms)
    {
        std::lock_guard lock(Mutex);
        Durations.push_back(Ms);
    }
    // Reads and clears under one lock, so a task is counted in exactly one phase. An empty log
    // gives {0, 0.0}: max_element would return end() there, which must not be dereferenced.
    std::pair<std::size_t, double> TakeCountAndMax()
    {
        std::lock_guard lock(Mutex);
        const double max =
            Durations.empty() ? 0.0 : *std::max_element(Durations.begin(), Durations.end());
        const std::size_t count = Durations.size();
        Durations.clear();
        return {count, max};
    }
};

// Each case gets its own simulator, loop and device, so no state carries over. The loop is
// declared before the device because the wake function keeps a reference to it: the device is
// destroyed first.
void RunEngine()
{
    std::printf("engine: the wake function's tasks (UI thread)\n");
    std::printf("%-24s %-8s %6s %10s %10s\n", "device", "phase", "tasks", "max ms", "connected");
    for (const TCase& c : Cases()) {
        sim::TSimOptions options;
        c.Setup(options);
        sim::TSimDevice sim(options);
        sim.Start(true);

        TSimpleEventLoop loop;
        // Shared, because the wake function and each posted task hold a copy: a task still queued
        // keeps the log alive.
        auto log = std::make_shared<TTaskLog>();
        TLocalDevice device(sim.SlavePath());
        // Only queues the work. The clock starts when the loop begins the task, so time spent
        // waiting in the queue is not part of the figure.
        device.SetWakeFunction([&loop, log](std::function<void()> RunPending) {
            loop.Post([RunPending = std::move(RunPending), log] {
                const auto start = Clock::now();
                RunPending();
                log->Add(Ms(Clock::now() - start));
            });
        });
        int connected = 0;
        // Set before StartLink, so that the first connection is counted too.
        device.SetOnConnected([&](TDevice&) { ++connected; });
        device.StartLink();
        const auto phase = [&](const char* Name, std::chrono::milliseconds Length) {
            connected = 0;
            // The condition never holds, so a phase lasts its full Length instead of ending at the
            // first connection.
            loop.RunUntil([] { return false; }, Length);
            const auto [count, max] = log->TakeCountAndMax();
            std::printf("%-24s %-8s %6zu %10.3f %10d\n", c.Name, Name, count, max, connected);
            std::fflush(stdout);
        };
        phase("plug", 5000ms);
        sim.SetSilent(true);
        phase("unplug", 3000ms);
        sim.SetSilent(false);
        phase("replug", 5000ms);
        device.Shutdown();
    }
}

#ifdef KIV_BENCH_WINDOW

// ---- window

class TAnsweringDialogs : public IUserDialogs {
public:
    QString FirmwarePath;
    QString ImagePath;
    // Collected instead of shown, since nobody is there to close a box; RunWindow prints them at
    // the end.
    std::vector<QString> Errors;

    void Information(QWidget*, const QString&, const QString&) override {}
    void Error(QWidget*, const QString& Caption, const QString& Text) override
    {
        Errors.push_back(Caption + QStringLiteral(": ") + Text);
    }
    bool Question(QWidget*, const QString&, const QString&) override { return true; }
    QString OpenFile(QWidget*, const QString&) override { return FirmwarePath; }
    QString SaveFile(QWidget*, const QString&, const QString&, const QString&) override { return ImagePath; }
    // The zero timer is queued before exec() and fires inside the dialog's own loop, which closes
    // it as rejected. Without it exec() would wait for a user.
    int Exec(QDialog& Dialog) override
    {
        QPointer<QDialog> dialog(&Dialog);
        QTimer::singleShot(0, &Dialog, [dialog] {
            if (dialog)
                dialog->done(QDialog::Rejected);
        });
        return Dialog.exec();
    }
    bool OpenDocument(const QString&) override { return true; }
};

// Lateness of a 20 ms timer's ticks: how long past its period each tick came.
class TPinger {
public:
    TPinger()
    {
        // Qt's default coarse timer may be off by 5 % of the interval, 1 ms here, which would blur
        // the figures.
        Timer_.setTimerType(Qt::PreciseTimer);
        Timer_.setInterval(20);
        QObject::connect(&Timer_, &QTimer::timeout, [this] {
            const qint64 now = Clock_.nsecsElapsed();
            // The first tick has no predecessor and only sets Last_. After that, ticks 95 ms apart
            // count as 75 ms late, and ticks 19 ms apart as 0.
            if (Last_ >= 0)
                Late_.push_back(std::max(0.0, static_cast<double>(now - Last_) / 1e6 - 20.0));
            Last_ = now;
        });
        Clock_.start();
        Timer_.start();
    }
    void Print(const char* Device, const char* Phase)
    {
        // Empties the list for the next phase but keeps Last_, so a gap that spans this call
        // counts in the next phase.
        std::vector<double> late = std::exchange(Late_, {});
        std::sort(late.begin(), late.end());
        const auto at = [&](double Share) {
            // Index into the sorted list: of 101 ticks, the median is 0.5 x 101 = 50.5, cut to
            // index 50. The clamp below keeps the index inside the list.
            const auto at = static_cast<std::size_t>(Share * static_cast<double>(late.size()));
            return late.empty() ? 0.0 : late[std::min(late.size() - 1, at)];
        };
        std::printf("%-24s %-10s %6zu %10.1f %10.1f %10.1f\n", Device, Phase, late.size(), at(0.5),
                    at(0.9), late.empty() ? 0.0 : late.back());
        std::fflush(stdout);
    }

private:
    QTimer Timer_;
    QElapsedTimer Clock_;
    qint64 Last_ = -1;
    std::vector<double> Late_;
};

// Runs a nested event loop, so the window and TPinger go on working; a plain sleep would itself
// hold up the ticks.
void Wait(int Ms)
{
    QEventLoop loop;
    QTimer::singleShot(Ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Settings live in memory and the lister knows just the simulator's port, so the user's own
// settings and ports stay out of the run.
std::unique_ptr<TMainForm> OpenWindow(const std::string& Port, std::shared_ptr<TAnsweringDialogs> Dialogs,
                                      const std::string& Folder)
{
    auto store = std::make_shared<TMemoryUserValueStore>();
    store->KeyExists = true;
    store->Values = {{"COM", Port}};
    TMainFormEnvironment environment;
    environment.Dialogs = Dialogs;
    environment.Store = store;
    environment.Ports = std::make_shared<TFixedPortLister>(std::vector<std::string>{Port});
    environment.ProgramFile = Folder + "/KivUpdater";
    environment.ProgressDelayMs = 20;
    auto window = std::make_unique<TMainForm>(environment);
    window->show();
    return window;
}

// A type-56 firmware of Count bytes on processor 2 (128-byte pages).
void MakeFirmware(const std::string& Path, std::int32_t Count)
{
    auto image = std::make_unique<TImage>();
    // The pattern wraps at 256: byte 36 is 255, byte 37 is 262 - 256 = 6.
    for (std::size_t i = 0; i < image->size(); ++i)
        (*image)[i] = static_cast<std::uint8_t>(i * 7 + 3);
    pugi::xml_document document;
    TImageConverter converter(document);
    converter.SetImage(*image, 56, 20, 0, Count);
    converter.SaveToFile(Path, {{"processor", "2"}, {"deviceID", "56"}, {"bootID", "1"},
                                {"bootVer", "1"}, {"verSecF", "1"}, {"name", "Kiv-9"},
                                {"revision", "1"}, {"modification", "0"}, {"keyID", "0"},
                                {"ParAppBoot", "1"}});
}

void RunWindow()
{
    // The process id keeps two simultaneous runs out of each other's files.
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("kiv-bench-stall-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder);
    auto dialogs = std::make_shared<TAnsweringDialogs>();
    dialogs->FirmwarePath = QString::fromStdString(folder + "/firmware.kfu");
    dialogs->ImagePath = QString::fromStdString(folder + "/image.kfu");
    MakeFirmware(folder + "/firmware.kfu", 6000);

    std::printf("window: lateness of a 20 ms timer in the UI thread, ms\n");
    std::printf("%-24s %-10s %6s %10s %10s %10s\n", "device", "phase", "ticks", "median", "p90", "max");
    for (const TCase& c : Cases()) {
        sim::TSimOptions options;
        c.Setup(options);
        sim::TSimDevice sim(options);
        sim.Start(true);
        // The window's own start is not the link's doing: the timer starts after it.
        auto window = OpenWindow(sim.SlavePath(), dialogs, folder);
        TPinger pinger;
        Wait(5000);
        pinger.Print(c.Name, "plug");
        sim.SetSilent(true);
        Wait(3000);
        pinger.Print(c.Name, "unplug");
        sim.SetSilent(false);
        Wait(5000);
        pinger.Print(c.Name, "replug");
        window.reset();
    }

    // The long operations against a device at line speed; its area at 3800 keeps the read
    // of the whole application area to 224 pages.
    sim::TSimOptions options;
    sim::LoadFirmware(folder + "/firmware.kfu", options);
    // Set after LoadFirmware, so this value stands whatever the loading put into the options.
    options.BootArea = 0x3800;
    sim::TSimDevice sim(options);
    sim.SetRealtime(true);
    sim.Start(true);
    auto window = OpenWindow(sim.SlavePath(), dialogs, folder);
    // Leaves time to identify the device before the buttons are used; no pinger exists yet, so
    // this is not measured.
    Wait(5000);
    window->openFileButton->click();
    TPinger pinger;
    // click() runs its handler before returning, and the figures are printed straight after. Ticks
    // are therefore counted only if the handler runs events while it works.
    window->writeButton->click();
    pinger.Print("6000 bytes, area 3800", "write+cmp");
    // Must follow the write, which put the file's contents into the device.
    window->compareButton->click();
    pinger.Print("6000 bytes, area 3800", "compare");
    window->makeImageButton->click();
    pinger.Print("6000 bytes, area 3800", "read");
    window.reset();
    for (const QString& error : dialogs->Errors)
        std::printf("error box: %s\n", error.toUtf8().constData());
    // With an error code, a failed removal does not throw and end the benchmark.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

#endif

}  // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    // A word other than the two known ones runs neither part and still returns 0.
    if (what.empty() || what == "engine")
        RunEngine();
#ifdef KIV_BENCH_WINDOW
    if (what.empty() || what == "window") {
        // Must come before the application is constructed, which is when Qt picks its platform; a
        // value set by the user is kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        TKivApplication app(argc, argv);
        RunWindow();
    }
#endif
    return 0;
}
