// bench_journal: the journal's two figures.
//  1. How long committing a row takes in the SQLite file (WAL, synchronous=FULL, so every
//     commit waits for the disk): Begin (the row "начата") and Finish (its result), each
//     timed alone, as a write does them. Median, 90th and 99th percentile, maximum.
//     And the running write's page count (Progress), stored at the first page and then at most
//     once a second: its commit time, what it adds to a write.
//  2. How many rows a second the sender delivers to a PostgreSQL server: rows left waiting in
//     the local file, then delivered in batches as the background sender does it.
// Usage: bench_journal FOLDER [ROWS] [--server URL [SERVER_ROWS]]
//   FOLDER: where the journal file goes (its file system is the one measured).

#include "JournalRecord.h"
#include "JournalService.h"
#include "SqliteJournal.h"
#include "SqliteStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_journal FOLDER [ROWS] [--server URL [SERVER_ROWS]]\n");
        return 64;
    }
    const std::string folder = argv[1];
    int rows = 500;
    std::string url;
    int serverRows = 5000;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--server" && i + 1 < argc) {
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
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
