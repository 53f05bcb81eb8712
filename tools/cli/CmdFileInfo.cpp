// inspect FILE [--json] [--image-out BIN]: loads and verifies a firmware file and shows
// its header and counts.

#include "CliCommon.h"
#include "Commands.h"
#include "FileIOUnit.h"
#include "KivUpdaterUnit.h"

#include <iomanip>
#include <iostream>
#include <memory>
#include <string>

namespace kiv::cli {
namespace {

// Builds a subcommand that loads a firmware file into an updater, can save its payload as a binary
// file, and prints the header and counts as text or JSON. Parsing only stores an action; the work
// happens when that action is later run. The options sit in a shared_ptr copied into both lambdas,
// so they outlive the registration call. Both printers declare the file valid without testing
// anything, so they may run only after the load has returned normally.
struct TInspectOptions {
    std::string FileName;
    bool Json = false;
    std::string ImageOut;
};

void PrintHuman(const TKivUpdater& updater, const std::string& fileName)
{
    const TBootHeader& h = updater.GetFileHeader();
    // setw holds for the next item only, so it is set again for each row; std::left stays set on
    // std::cout afterwards.
    auto row = [](const char* name, const auto& value) {
        std::cout << std::left << std::setw(17) << name << ' ' << value << '\n';
    };
    std::cout << "Файл прошивки " << Printable(fileName) << ": контрольная сумма верна\n";
    // The cast makes the stream print a number even where the field is a character-sized integer;
    // Checksum below is treated alike.
    row("processor", static_cast<unsigned>(h.Processor));
    row("deviceID", h.DeviceID);
    row("bootID", h.BootID);
    row("bootVer", h.BootVer);
    row("verSecF", h.VerSecF);
    row("name", Printable(h.Name));
    row("revision", h.Revision);
    row("modification", h.Modification);
    row("keyID", h.KeyID);
    // Both branches must yield std::string: -1 prints as "-1 (нет)", 2 as "2".
    row("ParAppBoot", h.ParAppBoot == -1 ? std::string("-1 (нет)") : std::to_string(h.ParAppBoot));
    row("AppDeviceID", h.AppDeviceID);
    row("AppVersion", h.AppVersion);
    row("AppConfigurator", h.AppConfigurator);
    row("CountBytes", updater.GetCountBytes());
    row("CountPages", updater.GetCountPages());
    row("CompareBlocks", updater.GetCompareBlocks());
    row("PageSize", updater.GetPageSize());
    row("PayloadLength", updater.GetPayloadLength());
    row("Checksum", static_cast<unsigned>(updater.GetChecksum()));
}

nlohmann::ordered_json ToJson(const TKivUpdater& updater)
{
    nlohmann::ordered_json json;
    json["valid"] = true;
    json["header"] = HeaderToJson(updater.GetFileHeader());
    json["CountBytes"] = updater.GetCountBytes();
    json["CountPages"] = updater.GetCountPages();
    json["CompareBlocks"] = updater.GetCompareBlocks();
    json["Checksum"] = updater.GetChecksum();
    json["PageSize"] = updater.GetPageSize();
    json["PayloadLength"] = updater.GetPayloadLength();
    return json;
}

int RunInspect(const TInspectOptions& options)
{
    // Declared before the updater that is built on it, so it is destroyed after it.
    pugi::xml_document document;
    TKivUpdater updater(document);
    updater.LoadFromFile(options.FileName);
    // The image is written before the report, so an exception from saving leaves standard output
    // without a success report.
    if (!options.ImageOut.empty()) {
        const auto& image = updater.GetImage();
        SaveFile(options.ImageOut,
                 std::string_view(reinterpret_cast<const char*>(image.data()),
                                  static_cast<std::size_t>(updater.GetPayloadLength())),
                 options.FileName);
    }
    if (options.Json)
        PrintJson(std::cout, ToJson(updater));
    else
        PrintHuman(updater, options.FileName);
    return ExitOk;
}

}  // namespace

void RegisterInspect(CLI::App& app, TCommandAction& action)
{
    auto options = std::make_shared<TInspectOptions>();
    CLI::App* command = app.add_subcommand(
        "inspect", "Проверить файл прошивки (.kfu) и показать его заголовок, размеры и "
                   "контрольную сумму. " +
                       ExitCodeNotes({{ExitOk, "файл верен"}, {ExitInvalidFile}}));
    command->add_option("FILE", options->FileName, "файл прошивки")->required()->check(FileNameGiven());
    command->add_flag("--json", options->Json, "вывести результат в JSON");
    command->add_option("--image-out", options->ImageOut,
                        "записать данные прошивки (PayloadLength байт) в двоичный файл")
        ->check(FileNameGiven());
    // The action is captured by reference and must still exist when the command line is parsed.
    command->callback([options, &action] {
        action = {[options] { return RunInspect(*options); }, options->Json};
    });
}

}  // namespace kiv::cli
