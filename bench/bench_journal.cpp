// bench_journal: the journal's two figures.
//  1. How long committing a row takes in the SQLite file (WAL, synchronous=FULL, so every
//     commit waits for the disk): Begin (the row "начата") and Finish (its result), each
//     timed alone, as a write does them. Median, 90th and 99th percentile, maximum.
//     And the running write's page count (Progress), stored at the first page and then at most
//     once a second: its commit time, what it adds to a write.
//  2. How many rows a second the sender delivers to a PostgreSQL server: rows left waiting in
//     the local file, then delivered in batches as the background sender does it.
//  3. `kivupdater-cli journal` (table, --csv, --json) on a journal of 100,000, 300,000 and
//     LISTING_ROWS rows, output to /dev/null: its time (wall and CPU) and its peak memory (the
//     process's maximum resident set, from wait4).
// Usage: bench_journal FOLDER [ROWS] [--server URL [SERVER_ROWS]] [--listing [LISTING_ROWS]]
//   FOLDER: where the journal file goes (its file system is the one measured).

#include "JournalRecord.h"
#include "JournalService.h"
#include "JournalTime.h"
#include "SqliteJournal.h"
#include "SqliteStore.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <string>
#include <vector>

namespace {

using namespace kiv;
using TClock = std::chrono::steady_clock;

double Milliseconds(TClock::duration Duration) { return std::chrono::duration<double, std::milli>(Duration).count(); }

void PrintFigures(const char* What, std::vector<double> Times)
{
    std::sort(Times.begin(), Times.end());
    const auto at = [&Times](double Share) { return Times[static_cast<std::size_t>(Share * static_cast<double>(Times.size() - 1))]; };
    std::printf("%-28s n=%zu  median %.2f ms  p90 %.2f ms  p99 %.2f ms  max %.2f ms\n", What, Times.size(), at(0.5),
                at(0.9), at(0.99), Times.back());
}

void BenchCommits(const std::string& Folder, int Rows)
{
    const std::string file = Folder + "/bench-journal.sqlite";
    std::filesystem::remove(file);
    TSqliteJournal journal(file);
    std::vector<double> begins, finishes, progresses;
    const TJournalSource source{"bench", "bench", "bench"};
    for (int i = 0; i < Rows; ++i) {
        TJournalRecord record(&journal, source, "write", "COM1");
        record.Entry().DeviceType = 56;
        record.Entry().MAC = static_cast<std::uint32_t>(i);
        record.Entry().FileSha256 = std::string(64, 'a');
        auto start = TClock::now();
        record.Begin();
        begins.push_back(Milliseconds(TClock::now() - start));
        TJournalEntry running = record.Entry();
        running.PagesWritten = 1;
        running.Complete = false;
        start = TClock::now();
        journal.Progress(running);
        progresses.push_back(Milliseconds(TClock::now() - start));
        start = TClock::now();
        record.Finish(JournalResult::Ok, {}, true);
        finishes.push_back(Milliseconds(TClock::now() - start));
    }
    std::printf("SQLite %s, WAL, synchronous=FULL, file %s\n", sqlite3_libversion(), file.c_str());
    PrintFigures("commit of Begin (начата)", begins);
    PrintFigures("commit of Progress (pages)", progresses);
    PrintFigures("commit of Finish (result)", finishes);
    std::filesystem::remove(file);
    std::filesystem::remove(file + "-wal");
    std::filesystem::remove(file + "-shm");
}

void BenchSender(const std::string& Folder, const std::string& Url, int Rows)
{
    TJournalLocation location;
    location.Kind = TJournalLocation::TKind::Server;
    location.ServerUrl = Url;
    location.File = Folder + "/bench-outbox.sqlite";
    std::filesystem::remove(location.File);
    const std::string server = ParseServerAddress(Url).Display;
    {
        TSqliteJournal create(location.File);
        journal::TConnection connection(location.File, std::chrono::milliseconds(5000));
        journal::TTransaction transaction(connection);
        journal::TStatement insert = connection.Prepare(
            "INSERT INTO journal (id, started, ended, station, operator, program_version, port, device_type, "
            "device_name, version_before, mac, file_name, file_sha256, file_app_version, operation, result, "
            "pages_written, seconds, message, complete, server) VALUES (?1, '2026-05-01T10:00:00.000Z', "
            "'2026-05-01T10:03:00.000Z', 'bench', 'bench', '1.2.5', 'COM1', 56, 'Кив-9Р охранно-пожарный (56)', "
            "20, ?2, 'fw.kfu', ?3, 21, 'write', 'ok', 448, 170.9, '', 1, ?4)");
        for (int i = 0; i < Rows; ++i) {
            insert.Bind(1, journal::NewUuid()).Bind(2, std::int64_t{i}).Bind(3, std::string(64, 'b')).Bind(4, server);
            insert.Run();
        }
        transaction.Commit();
    }
    TJournalServiceOptions options;
    options.Sender = false;
    TJournalService service(location, options);
    const auto start = TClock::now();
    const std::size_t sent = service.Sync();
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    std::printf("sender to %s: %zu rows in %.2f s = %.0f rows/s (batches of %zu, each marked sent after the "
                "server's commit)\n",
                server.c_str(), sent, seconds, static_cast<double>(sent) / seconds, TJournalServiceOptions{}.Batch);
    std::filesystem::remove(location.File);
    std::filesystem::remove(location.File + "-wal");
    std::filesystem::remove(location.File + "-shm");
}

// Appends finished rows, as a line of stations leaves them, until File holds Rows.
void FillJournal(const std::string& File, int From, int Rows)
{
    TSqliteJournal create(File);
    journal::TConnection connection(File, std::chrono::milliseconds(5000));
    journal::TTransaction transaction(connection);
    journal::TStatement insert = connection.Prepare(
        "INSERT INTO journal (id, started, ended, station, operator, program_version, port, device_type, "
        "device_name, version_before, mac, file_name, file_sha256, file_app_version, operation, result, "
        "pages_written, seconds, message, complete) VALUES (?1, ?2, ?2, 'Линия-2', 'Петров', '1.2.5', "
        "'/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K4XYZ-if00-port0', 56, "
        "'Кив-9Р охранно-пожарный (56)', 20, ?3, 'kiv9r-2.1.kfu', ?4, 21, 'write', 'ok', 448, 170.9, '', 1)");
    const auto start = journal::ParseUtcText("2026-01-01T00:00:00.000Z");
    for (int i = From; i < Rows; ++i) {
        insert.Bind(1, journal::NewUuid())
            .Bind(2, journal::UtcText(start + std::chrono::seconds(30) * i))
            .Bind(3, std::int64_t{i})
            .Bind(4, std::string(64, 'b'));
        insert.Run();
    }
    transaction.Commit();
}

struct TListingRun {
    double Seconds = 0;
    double CpuSeconds = 0;  // user and system: what the run cost, whatever else the machine ran
    double PeakMiB = 0;
    int Status = -1;
};

// Runs the CLI's listing with stdout to /dev/null.
TListingRun RunListing(const std::string& File, const char* Format)
{
    std::vector<std::string> args{KIV_CLI_PATH, "journal", "--journal", "sqlite:" + File};
    if (Format)
        args.push_back(Format);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = TClock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    TListingRun run;
    int status = 0;
    rusage usage{};
    if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
        run.Seconds = std::chrono::duration<double>(TClock::now() - start).count();
        run.PeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
        run.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
}

void BenchListing(const std::string& Folder, int Rows)
{
    const std::string file = Folder + "/bench-listing.sqlite";
    const auto removeJournal = [&file] {
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(file + suffix);
    };
    removeJournal();
    std::printf("kivupdater-cli journal, output to /dev/null (time; peak resident memory of the process)\n");
    int filled = 0;
    for (const int rows : {std::min(Rows, 100000), std::min(Rows, 300000), Rows}) {
        if (rows <= filled)
            continue;
        FillJournal(file, filled, rows);
        filled = rows;
        const double fileMiB = static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
        for (const auto& [name, format] : {std::pair<const char*, const char*>{"table", nullptr},
                                           {"--csv", "--csv"},
                                           {"--json", "--json"}}) {
            const TListingRun run = RunListing(file, format);
            std::printf("  %8d rows (file %5.0f MiB)  %-7s %6.2f s (CPU %6.2f s, %4.2f µs a row)  peak %5.1f MiB%s\n",
                        rows, fileMiB, name, run.Seconds, run.CpuSeconds, run.CpuSeconds * 1e6 / rows, run.PeakMiB,
                        run.Status == 0 ? "" : "  (FAILED)");
        }
    }
    removeJournal();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_journal FOLDER [ROWS] [--server URL [SERVER_ROWS]] [--listing [ROWS]]\n");
        return 64;
    }
    const std::string folder = argv[1];
    int rows = 500;
    std::string url;
    int serverRows = 5000;
    int listingRows = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--listing") {
            listingRows = 1000000;
            if (i + 1 < argc && argv[i + 1][0] != '-')
                listingRows = std::stoi(argv[++i]);
        } else if (arg == "--server" && i + 1 < argc) {
            url = argv[++i];
            if (i + 1 < argc)
                serverRows = std::stoi(argv[++i]);
        } else {
            rows = std::stoi(arg);
        }
    }
    try {
        BenchCommits(folder, rows);
        if (!url.empty())
            BenchSender(folder, url, serverRows);
        if (listingRows > 0)
            BenchListing(folder, listingRows);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
