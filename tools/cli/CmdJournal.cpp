// journal [--journal J] [--since T] [--until T] [--mac M] [--port P] [--result R] [--csv|--json]:
// lists the journal's rows (this computer's file; with a server, its local copy), oldest
// first, each row written as it is read. Reading needs no right to write, and creates
// nothing: a journal that does not exist is "журнал не найден". journal --sync: delivers the
// rows waiting for the server and says how many went.
// Exit 0; 1 when the journal cannot be read or the server cannot take the rows; 64 usage
// (also an unknown --result name).

#include "CliCommon.h"
#include "CliJournal.h"
#include "Commands.h"
#include "CliFailure.h"
#include "JournalListing.h"
#include "JournalReader.h"
#include "JournalRecord.h"
#include "JournalRows.h"
#include "JournalTime.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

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

// Every result a row can hold, for --result.
std::vector<std::string> ResultNames()
{
    std::vector<std::string> names;
    const auto add = [&names](std::string Name) {
        if (std::find(names.begin(), names.end(), Name) == names.end())
            names.push_back(std::move(Name));
    };
    for (const TExitCodeRow& row : ExitCodeTable)
        add(std::string(row.Result));
    for (const char* name : {JournalResult::Ok, JournalResult::Different, JournalResult::NotReady,
                             JournalResult::NoAnswer, JournalResult::Cancelled, JournalResult::PortError,
                             JournalResult::DeviceError, JournalResult::InvalidFile, JournalResult::Error,
                             JournalStartedResult, JournalInterruptedResult})
        add(name);
    return names;
}

int RunList(TListOptions& options)
{
    const TJournalLocation location = ChooseJournalLocation(options.Journal.Location);
    if (location.Kind == TJournalLocation::TKind::None)
        throw EJournalError("Журнал не ведётся (--journal none или KIV_JOURNAL=none): показывать нечего");
    // The listing is this computer's file, also a server's local copy: no login is needed.
    TJournalReader reader(location.File);
    reader.MarkInterrupted();
    const auto printer = MakeJournalPrinter(options.Json  ? TListingFormat::Json
                                            : options.Csv ? TListingFormat::Csv
                                                          : TListingFormat::Table,
                                            std::cout);
    // A reader that went away (`| head`) ends the listing.
    reader.Each(options.Filter, [&printer](const TJournalEntry& Row) {
        printer->Row(Row);
        return std::cout.good();
    });
    printer->End();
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
        if (options->Filter.Result) {
            const std::vector<std::string> names = ResultNames();
            if (std::find(names.begin(), names.end(), *options->Filter.Result) == names.end()) {
                std::string list;
                for (const std::string& name : names)
                    list += (list.empty() ? "" : ", ") + name;
                throw CLI::ValidationError("--result", "неизвестный результат \"" + *options->Filter.Result +
                                                           "\"; возможные: " + list);
            }
        }
        action = {[options] { return options->Sync ? RunSync(*options) : RunList(*options); }, options->Json};
    });
}

}  // namespace kiv::cli
