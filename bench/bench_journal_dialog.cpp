// bench_journal_dialog: how long the window's "Журнал" dialog takes to open on a large journal,
// printed as figures (never a pass/fail test). A journal of ROWS finished rows (default
// 100,000) over 100 devices is made in FOLDER; then, each RUNS times (default 5), the dialog is
// made and shown and the time is taken until its rows are in the view and drawn: every row
// ("Все приборы"), and the rows of one device (1 % of them). Meanwhile a 10 ms timer on the
// window's thread measures how late it ever came: the reading runs in the thread pool. Also
// the process's peak memory.
// Usage: bench_journal_dialog [FOLDER] [ROWS] [RUNS]   (QT_QPA_PLATFORM=offscreen by default)

#include "JournalDialog.h"
#include "JournalTime.h"
#include "SqliteJournal.h"
#include "SqliteStore.h"
#include "UserDialogsUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTableView>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace kiv;

void FillJournal(const std::string& File, int Rows)
{
    TSqliteJournal create(File);
    journal::TConnection connection(File, std::chrono::milliseconds(5000));
    journal::TTransaction transaction(connection);
    journal::TStatement insert = connection.Prepare(
        "INSERT INTO journal (id, started, ended, station, operator, program_version, port, device_type, "
        "device_name, version_before, mac, file_name, file_sha256, file_app_version, operation, result, "
        "pages_written, seconds, message, complete) VALUES (?1, ?2, ?2, 'Линия-2', 'Петров', '1.2.5', "
        "'/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K4XYZ-if00-port0', 56, "
        "'Кив-9Р охранно-пожарный (56)', 20, ?3, 'kiv9r_v21.kfu', ?4, 21, 'write', ?5, 448, 170.9, ?6, ?7)");
    const auto start = journal::ParseUtcText("2026-01-01T00:00:00.000Z");
    for (int i = 0; i < Rows; ++i) {
        const bool ok = i % 10 != 0;
        insert.Bind(1, journal::NewUuid())
            .Bind(2, journal::UtcText(start + std::chrono::seconds(30) * i))
            .Bind(3, std::int64_t{0x10000 + i % 100})
            .Bind(4, std::string(64, 'b'))
            .Bind(5, std::string_view(ok ? "ok" : "device error"))
            .Bind(6, std::string_view(ok ? "" : "Запись не удалась: прибор не подтвердил страницу 12"))
            .Bind(7, std::int64_t{ok ? 1 : 0});
        insert.Run();
    }
    transaction.Commit();
}

struct TRun {
    double Ms = 0;
    double CpuMs = 0;  // every thread of the process: what the opening cost, whatever else ran
    int Rows = 0;
};

double ProcessCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Makes and shows the dialog; the time until its rows are in and drawn.
TRun OpenDialog(const std::string& File, bool OneDevice, TQtUserDialogs& Dialogs)
{
    QElapsedTimer clock;
    clock.start();
    const double cpu = ProcessCpuMs();
    TJournalDialogSource source;
    source.File = File;
    if (OneDevice) {
        source.DeviceMAC = 0x10000 + 7;
        source.DeviceText = QStringLiteral("Кив-9Р (56), MAC 00010007");
    }
    TJournalDialog dialog(source, Dialogs);
    dialog.show();
    if (dialog.Busy()) {
        QEventLoop loop;
        QObject::connect(&dialog, &TJournalDialog::Loaded, &loop, &QEventLoop::quit);
        loop.exec();
    }
    dialog.table->viewport()->repaint();
    return {static_cast<double>(clock.nsecsElapsed()) / 1e6, ProcessCpuMs() - cpu, dialog.Model().rowCount()};
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const std::string folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    const int rows = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    const std::string file = folder + "/bench-journal-dialog.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(file + suffix);
    FillJournal(file, rows);

    // How late a 10 ms timer on the window's thread comes while the dialogs open.
    QElapsedTimer sinceTick;
    double worstLate = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worstLate = std::max(worstLate, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6 - 10);
        sinceTick.restart();
    });
    TQtUserDialogs dialogs;
    for (const bool oneDevice : {false, true}) {
        std::vector<double> times, cpuTimes;
        int shown = 0;
        for (int run = 0; run < runs; ++run) {
            sinceTick.start();
            tick.start(10);
            const TRun result = OpenDialog(file, oneDevice, dialogs);
            tick.stop();
            times.push_back(result.Ms);
            cpuTimes.push_back(result.CpuMs);
            shown = result.Rows;
        }
        std::sort(times.begin(), times.end());
        std::sort(cpuTimes.begin(), cpuTimes.end());
        std::printf("journal dialog, %-12s %7d of %d rows: median %.0f ms, worst %.0f ms; CPU median %.0f ms "
                    "(%d runs)\n",
                    oneDevice ? "one device:" : "every row:", shown, rows, times[times.size() / 2], times.back(),
                    cpuTimes[cpuTimes.size() / 2], runs);
    }
    double loadAverage = 0;
    if (FILE* load = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(load, "%lf", &loadAverage) != 1)
            loadAverage = -1;
        std::fclose(load);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("load average of the machine at the end: %.1f\n", loadAverage);
    std::printf("window's thread: a 10 ms timer came at most %.0f ms late while the rows were read\n", worstLate);
    std::printf("peak memory of the process: %.0f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024);
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(file + suffix);
    return 0;
}
