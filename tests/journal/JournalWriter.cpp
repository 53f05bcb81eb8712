// journal_writer FILE URL ROWS STATION: a program that records ROWS finished writes as
// station STATION into the journal file FILE, also delivering them to the server URL unless
// URL is "-". For tests of several programs on one file, and stations on one server. Exit 0
// once every row is committed (and, with a server, delivered); 1 with the reason otherwise.

#include "JournalRecord.h"
#include "JournalService.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    using namespace kiv;
    if (argc != 5) {
        std::cerr << "usage: journal_writer FILE URL|- ROWS STATION\n";
        return 64;
    }
    try {
        TJournalLocation location;
        location.File = argv[1];
        if (std::string(argv[2]) != "-") {
            location.Kind = TJournalLocation::TKind::Server;
            location.ServerUrl = argv[2];
        }
        TJournalServiceOptions options;
        options.RetryInterval = std::chrono::milliseconds(200);
        options.FlushOnClose = std::chrono::seconds(60);
        TJournalService service(location, options);
        const std::unique_ptr<IJournal> journal = service.Open();
        const TJournalSource source{argv[4], "тест", "1.2.5"};
        const int rows = std::stoi(argv[3]);
        for (int i = 0; i < rows; ++i) {
            TJournalRecord record(journal.get(), source, "write", "COM" + std::to_string(i % 32 + 1));
            record.Entry().DeviceType = 56;
            record.Entry().MAC = static_cast<std::uint32_t>(i);
            record.Begin();
            record.Finish(JournalResult::Ok, {}, true);
        }
        if (service.HasServer() && !service.Flush(std::chrono::seconds(60))) {
            std::cerr << "rows wait: " << service.PendingCount() << " " << service.ServerProblem() << '\n';
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
