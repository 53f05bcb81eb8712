// read --port PORT --out FILE [--json]: reads the device's application area and saves it as
// a firmware file with the device's header, as the window's "Сделать образ" does.
// Exit 0 saved, 1 the output cannot be written (checked before the device is read),
// 3 link down or device message, 130 cancelled with Ctrl-C.
// Each run is one journal entry; its file is the image saved, with that file's SHA-256.

#include "CliCommon.h"
#include "CliJournal.h"
#include "CliSession.h"
#include "Commands.h"
#include "DeviceCommand.h"
#include "ImageConverterUnit.h"
#include "OutputCheckUnit.h"

#include <iostream>
#include <memory>
#include <string>

namespace kiv::cli {
namespace {

// The attribute list of an image: the device header's ten values under the settings
// document's field names, by header field index.
TAttributeList HeaderAttributes(const TCliSession& session, const TBootHeader& header)
{
    const std::vector<std::string> values = BootHeaderToList(header);
    const std::vector<std::string>& names = session.FieldNames();
    TAttributeList attributes;
    for (std::size_t i = 0; i < values.size() && i < names.size(); ++i)
        attributes.emplace_back(names[i], values[i]);
    return attributes;
}

int RunRead(const TDeviceCommandOptions& options, const TJournalOptions& journalOptions)
{
    // Before the port: a read takes a minute and more, and would be thrown away.
    CheckOutputWritable(options.File);
    TCliJournal journal(journalOptions, "read", std::cerr);
    const std::unique_ptr<IJournal> connection = journal.Open();
    TJournalRecord record(connection.get(), journal.Source(), "read", options.Port);
    record.SetProblemSink(journal.ProblemSink());
    return RunRecordedOnLink(options, "", record, [&](TCliSession& session, TProgressPrinter& progress) -> int {
        if (!session.LinkUsable()) {
            record.Finish(JournalResult::NotReady, VerdictText(session.LinkProblems()));
            if (options.Json) {
                nlohmann::ordered_json json;
                json["read"] = false;
                json["lines"] = session.LinkProblems();
                PrintJson(std::cout, json);
            } else {
                PrintLines(std::cout, session.LinkProblems());
            }
            return ExitNotReady;
        }

        TInterruptGuard interrupt;
        record.Begin();
        TKivUpdater& updater = session.Updater();
        bool saved = false;
        std::int32_t bytes = 0;
        updater.ReadImage(
            [&](TKivUpdater& sender, const TImage& image) {
                const TBootHeader& header = sender.GetDeviceHeader();
                bytes = sender.GetBootAddress();
                pugi::xml_document document;
                TImageConverter converter(document);
                converter.SetImage(image, header.AppDeviceID, header.AppVersion,
                                   header.AppConfigurator, bytes);
                converter.SaveToFile(options.File, HeaderAttributes(session, header));
                saved = true;
                record.SetFile(options.File, header.AppVersion);
            },
            progress.Start("Идет считывание. Пожалуйста подождите..."));
        progress.Finish();
        if (!saved) {
            std::cerr << "Считывание прервано\n";
            return ExitInterrupted;
        }
        if (options.Json) {
            nlohmann::ordered_json json;
            json["read"] = true;
            json["file"] = options.File;
            json["bytes"] = bytes;
            json["deviceHeader"] = HeaderToJson(updater.GetDeviceHeader());
            PrintJson(std::cout, json);
        } else {
            std::cout << "Образ прибора (" << bytes << " байт) сохранён в файл "
                      << Printable(options.File) << '\n';
        }
        return ExitOk;
    });
}

}  // namespace

void RegisterRead(CLI::App& app, TCommandAction& action)
{
    auto options = std::make_shared<TDeviceCommandOptions>();
    auto journal = std::make_shared<TJournalOptions>();
    CLI::App* command = app.add_subcommand(
        "read", "Считать прошивку из прибора и сохранить её образ в файл прошивки (.kfu). " +
                    ExitCodeNotes({{ExitOk, "образ сохранён"},
                                   {ExitNotReady, "нет связи или прибор сообщает о проблеме"}}));
    AddLinkOptions(*command, *options);
    command->add_option("--out", options->File, "файл, в который сохранить образ")
        ->required()
        ->check(FileNameGiven());
    AddJournalOptions(*command, *journal);
    command->callback([options, journal, &action] {
        action = {[options, journal] { return RunRead(*options, *journal); }, options->Json};
    });
}

}  // namespace kiv::cli
