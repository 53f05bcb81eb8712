// journal [--journal J] [--since T] [--until T] [--mac M] [--port P] [--result R] [--csv|--json]:
// lists the journal's rows (this computer's file; with a server, its local copy), oldest
// first. journal --sync: delivers the rows waiting for the server and says how many went.
// Exit 0; 1 when the journal cannot be read or the server cannot take the rows; 64 usage.

#include "CliCommon.h"
#include "CliJournal.h"
#include "Commands.h"
#include "JournalListing.h"
#include "JournalRows.h"
#include "JournalTime.h"
#include "SqliteJournal.h"

#include <iostream>
#include <memory>
#include <string>

namespace kiv::cli {
namespace {

struct TListOptions {
    TJournalOptions Journal;
    std::string Since, Until, Mac;
    TJournalFilter Filter;
    bool Csv = false;
    bool Json = false;
    bool Sync = false;
};

std::uint32_t ParseMac(const std::string& Text)
{
    std::string digits = Text;
    if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0)
        digits = digits.substr(2);
    if (digits.empty() || digits.size() > 8 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw CLI::ValidationError("--mac", "MAC \"" + Text + "\": ожидается до 8 шестнадцатеричных цифр");
    return static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
}

int RunSync(TListOptions& options)
{
    TJournalServiceOptions serviceOptions;
    serviceOptions.Sender = false;
    TJournalService service(ChooseJournalLocation(options.Journal.Location), serviceOptions);
    if (!service.HasServer()) {
        std::cout << "Журнал ведётся без сервера (" << Printable(DescribeJournalLocation(service.Location()))
                  << "): отправлять нечего\n";
        return ExitOk;
    }
    const std::size_t sent = service.Sync();
    std::cout << "Отправлено строк: " << sent << " (" << Printable(service.ServerName()) << ")\n";
    return ExitOk;
}

int RunList(TListOptions& options)
{
    TJournalServiceOptions serviceOptions;
    serviceOptions.Sender = false;
    // The listing is this computer's file, also a server's local copy: no login is needed.
    TJournalLocation location = ChooseJournalLocation(options.Journal.Location);
    if (location.Kind == TJournalLocation::TKind::Server)
        location.Kind = TJournalLocation::TKind::Sqlite;
    // Opening it marks the rows of killed programs, so the listing shows them as such.
    TJournalService service(location, serviceOptions);
    if (!service.Enabled())
        throw EJournalError("Журнал не ведётся (--journal none или KIV_JOURNAL=none): показывать нечего");
    TSqliteJournal journal(service.Location().File);
    const std::vector<TJournalEntry> rows = journal.Select(options.Filter);
    if (options.Json)
        PrintJson(std::cout, JournalToJson(rows));
    else if (options.Csv)
        PrintJournalCsv(std::cout, rows);
    else
        PrintJournalTable(std::cout, rows);
    return ExitOk;
}

}  // namespace

void RegisterJournal(CLI::App& app, TCommandAction& action)
{
    auto options = std::make_shared<TListOptions>();
    CLI::App* command = app.add_subcommand(
        "journal", "Показать журнал операций (записи, сравнения, считывания) или выгрузить его в CSV "
                   "или JSON; --sync отправляет на сервер строки, которые ждут отправки. " +
                       ExitCodeNotes({{ExitOk}, {ExitFailure, "журнал недоступен или сервер не принял строки"}}));
    AddJournalLocationOption(*command, options->Journal);
    auto* since = command->add_option("--since", options->Since,
                                      "с этого времени: ГГГГ-ММ-ДД[ ЧЧ:ММ[:СС]], местное время или с Z/+03:00");
    auto* until = command->add_option("--until", options->Until, "до этого времени (не включая), как --since");
    auto* mac = command->add_option("--mac", options->Mac, "только прибор с этим MAC (шестнадцатеричный)");
    auto* port = command->add_option("--port", options->Filter.Port, "только этот порт");
    auto* result = command->add_option("--result", options->Filter.Result,
                                       "только этот результат (ok, different, not ready, ..., начата, прервана)");
    auto* csv = command->add_flag("--csv", options->Csv, "выгрузить в CSV (UTF-8, для электронных таблиц)");
    auto* json = command->add_flag("--json", options->Json, "выгрузить в JSON");
    csv->excludes(json);
    auto* sync = command->add_flag("--sync", options->Sync, "отправить на сервер строки, которые ждут отправки");
    for (CLI::Option* listing : {since, until, mac, port, result, csv, json})
        sync->excludes(listing);
    command->callback([options, &action] {
        const auto time = [](const std::string& Name, const std::string& Text) {
            try {
                return journal::ParseUserTime(Text);
            } catch (const EJournalError& e) {
                throw CLI::ValidationError(Name, e.what());
            }
        };
        if (!options->Since.empty())
            options->Filter.Since = time("--since", options->Since);
        if (!options->Until.empty())
            options->Filter.Until = time("--until", options->Until);
        if (!options->Mac.empty())
            options->Filter.MAC = ParseMac(options->Mac);
        action = {[options] { return options->Sync ? RunSync(*options) : RunList(*options); }, options->Json};
    });
}

}  // namespace kiv::cli
