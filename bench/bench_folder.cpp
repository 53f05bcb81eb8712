// The firmware folder's index: a folder of 1,000 firmware files in subfolders, made by the
// project's own writer with images of 16 to 128 KiB, indexed from nothing, rescanned with
// nothing changed, rescanned after ten files were replaced, and asked for one device's
// choice. Prints each time, the longest gap of another thread during the first scan, and the
// process's peak memory. Built with the window, it then opens the real main window on the
// folder and prints the longest stall of the window's thread while the window indexes it
// from nothing, and while it follows the folder as ten files are replaced.
//
// Usage: bench_folder [FILES]   (1000 without an argument)

#include "FirmwareFolderUnit.h"
#include "ImageConverterUnit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#ifdef KIV_BENCH_WINDOW
#include "MainFormUnit.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point Start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
}

const kiv::TAttributeList Attributes = {
    {"processor", "8"}, {"deviceID", "56"}, {"bootID", "1"}, {"bootVer", "1"},
    {"verSecF", "1"}, {"name", "Kiv-9"}, {"revision", "1"}, {"modification", "0"},
    {"keyID", "0"}, {"ParAppBoot", "1"}};

void WriteFile(const fs::path& Path, int Index, int Version)
{
    auto image = std::make_unique<kiv::TImage>();
    for (std::size_t i = 0; i < image->size(); ++i)
        (*image)[i] = static_cast<std::uint8_t>((i * 31 + Index) & 0xFF);
    // 16 to 128 KiB, as the panels' and peripherals' firmware runs.
    const std::int32_t length = 16384 * (1 + Index % 8);
    pugi::xml_document document;
    kiv::TImageConverter converter(document);
    converter.SetImage(*image, 56, Version, 0, length);
    kiv::TAttributeList attributes = Attributes;
    // A tenth of the files for another device type.
    if (Index % 10 == 9)
        attributes[1].second = "62";
    converter.SaveToFile(Path.string(), attributes);
}

double PeakMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

#ifdef KIV_BENCH_WINDOW

// No boxes: an error is counted, every question answered "no".
class TSilentDialogs : public kiv::IUserDialogs {
public:
    int Errors = 0;
    QString Folder;
    void Information(QWidget*, const QString&, const QString&) override {}
    void Error(QWidget*, const QString&, const QString&) override { ++Errors; }
    bool Question(QWidget*, const QString&, const QString&) override { return false; }
    QString OpenFile(QWidget*, const QString&) override { return {}; }
    QString SaveFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override { return Folder; }
    int Exec(QDialog&) override { return QDialog::Rejected; }
    bool OpenDocument(const QString&) override { return false; }
};

// The window's thread runs its event loop with a timer due every millisecond; the longest gap
// between two ticks is how long the thread was kept from its events.
class TGapMeter {
public:
    TGapMeter()
    {
        Timer_.setTimerType(Qt::PreciseTimer);
        Timer_.setInterval(1);
        QObject::connect(&Timer_, &QTimer::timeout, [this] {
            const qint64 now = Clock_.nsecsElapsed();
            Longest_ = std::max(Longest_, now - Last_);
            Last_ = now;
        });
    }
    void Start()
    {
        Clock_.start();
        Last_ = 0;
        Longest_ = 0;
        Timer_.start();
    }
    double StopMs()
    {
        Timer_.stop();
        return static_cast<double>(Longest_) / 1e6;
    }

private:
    QTimer Timer_;
    QElapsedTimer Clock_;
    qint64 Last_ = 0;
    qint64 Longest_ = 0;
};

// Runs the event loop until Done, or for at most LimitMs.
template <typename TDone>
bool Spin(TDone Done, int LimitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!Done() && clock.elapsed() < LimitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return Done();
}

void MeasureWindow(int argc, char** argv, const fs::path& Root, int Count)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    auto store = std::make_shared<kiv::TMemoryUserValueStore>();
    store->KeyExists = true;
    kiv::TMainFormEnvironment environment;
    auto dialogs = std::make_shared<TSilentDialogs>();
    dialogs->Folder = QString::fromStdString(Root.string());
    environment.Dialogs = dialogs;
    environment.Store = store;
    environment.Ports = std::make_shared<kiv::TFixedPortLister>();  // no port: no link
    environment.ProgramFile = (Root / "KivUpdater").string();

    // The window up and settled first: its own start is not the folder's doing.
    kiv::TMainForm window(environment);
    window.show();
    Spin([] { return false; }, 1000);

    // The technician chooses the folder: from here the worker lists and loads every file.
    TGapMeter meter;
    meter.Start();
    const auto start = Clock::now();
    window.firmwareFolderButton->click();
    const auto indexed = [&] {
        const kiv::TFolderSnapshot* index = window.Folder().Index();
        return index && static_cast<int>(index->Files().size()) == Count;
    };
    const bool complete = Spin(indexed, 120000);
    const double indexMs = MillisecondsSince(start);
    const double stall = meter.StopMs();
    std::printf("window: folder indexed by its worker in %.0f ms%s\n", indexMs,
                complete ? "" : " (INCOMPLETE)");
    std::printf("window: longest stall of the window's thread meanwhile: %.1f ms\n", stall);

    // Following: ten files replaced (before the meter starts: writing them is not the
    // window's work), seen by the watcher or the periodic rescan.
    for (int i = 10; i < 20; ++i)
        WriteFile(Root / ("type" + std::to_string(i % 20)) / ("kiv_" + std::to_string(i) + ".kfu"), i + 1,
                  70 + i);
    meter.Start();
    const bool followed = Spin(
        [&] {
            for (const kiv::TFolderFile& file : window.Folder().Index()->Files())
                if (file.Name == "type10/kiv_10.kfu")
                    return file.Loaded && file.Header.AppVersion == 80;
            return false;
        },
        30000);
    Spin([] { return false; }, 3000);  // and a periodic rescan of the unchanged folder
    std::printf("window: longest stall while it follows 10 files replaced%s: %.1f ms\n",
                followed ? "" : " (NOT SEEN)", meter.StopMs());
}

#endif

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const fs::path root =
        fs::temp_directory_path() / ("kiv-bench-folder-" + std::to_string(::getpid()));
    std::int64_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        const fs::path path = root / ("type" + std::to_string(i % 20)) /
                              ("kiv_" + std::to_string(i) + ".kfu");
        fs::create_directories(path.parent_path());
        WriteFile(path, i, 1 + i % 50);
        bytes += static_cast<std::int64_t>(fs::file_size(path));
    }
    std::printf("folder: %d files in 20 subfolders, %.1f MiB\n", count,
                static_cast<double>(bytes) / (1024.0 * 1024.0));

    // The first scan runs in a worker, as the window runs it, while this thread wakes every
    // millisecond as an event loop would: its longest gap shows what the scan takes from it.
    kiv::TFirmwareFolder folder(root.string());
    auto start = Clock::now();
    std::atomic<bool> done{false};
    double scanMs = 0;
    std::thread worker([&] {
        folder.Rescan();
        scanMs = MillisecondsSince(start);
        done = true;
    });
    double longestGap = 0;
    for (auto last = Clock::now(); !done;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto now = Clock::now();
        longestGap = std::max(longestGap, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    worker.join();
    std::printf("first scan (every file loaded and checked): %.0f ms\n", scanMs);
    std::printf("meanwhile, longest gap of a thread waking every 1 ms: %.1f ms\n", longestGap);

    start = Clock::now();
    const bool changed = folder.Rescan();
    std::printf("rescan, nothing changed: %.1f ms (changed: %s)\n", MillisecondsSince(start),
                changed ? "yes" : "no");

    for (int i = 0; i < 10; ++i) {
        const fs::path path = root / ("type" + std::to_string(i % 20)) /
                              ("kiv_" + std::to_string(i) + ".kfu");
        WriteFile(path, i + 1, 60 + i);
    }
    start = Clock::now();
    folder.Rescan();
    std::printf("rescan, 10 files replaced: %.1f ms\n", MillisecondsSince(start));

    kiv::TFolderDevice device;
    for (const kiv::TFolderFile& file : folder.Files())
        if (file.Loaded && file.Header.DeviceID == 56) {
            device.Header = file.Header;
            break;
        }
    device.BootAddress = 131072;
    start = Clock::now();
    const kiv::TFolderChoice choice = folder.ChooseFor(device, {});
    std::printf("choice for one device: %.1f ms (%zu ready, %zu others, %zu broken)\n",
                MillisecondsSince(start), choice.Ready.size(), choice.Unsuitable.size(),
                choice.Broken.size());
    std::printf("peak memory: %.1f MiB\n", PeakMiB());
#ifdef KIV_BENCH_WINDOW
    MeasureWindow(argc, argv, root, count);
#endif

    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
