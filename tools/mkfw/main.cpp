// kivmkfw: makes a firmware file (.kfu) with TImageConverter, the same writer that saves
// a device's image, then loads it back with the loader to prove it verifies.
// Exit codes: 0 written and verified, 1 failure, 64 bad command line.

#include "CliPlatform.h"
#include "FileIOUnit.h"
#include "ImageConverterUnit.h"
#include "KivUpdaterUnit.h"

#include "RussianHelp.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The optional fields tell an option left out from one given as 0: without ParAppBoot the
// attribute is not written, without AppDeviceID the DeviceID is used, and without Count the image
// file's size.
struct TOptions {
    std::string Out;
    std::int32_t Processor = 0;
    std::int32_t DeviceID = 0;
    std::int32_t BootID = 0;
    std::int32_t BootVer = 0;
    std::int32_t VerSecF = 0;
    std::string Name;
    std::int32_t Revision = 0;
    std::int32_t Modification = 0;
    std::int32_t KeyID = 0;
    std::optional<std::int32_t> ParAppBoot;
    std::optional<std::int32_t> AppDeviceID;
    std::int32_t AppVersion = 0;
    std::int32_t AppConfigurator = 0;
    std::optional<std::int32_t> Count;
    std::string ImageFile;
};

// A recognisable content that is not all $FF, the same on every run.
void FillPattern(kiv::TImage& image)
{
    // The second byte of the index is mixed in so that neighbouring 256-byte blocks differ: byte 5
    // is 5, byte 261 (0x105) is 5 xor 1 = 4.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>((i ^ (i >> 8)) & 0xFF);
}

// Builds the image, saves it through TImageConverter and reads the file back through TKivUpdater.
// Returns 1 for an image file that is too large or a saved file that fails to load; other errors
// leave as exceptions for main. Count must be set when ImageFile is empty, since the pattern has
// no length of its own.
int Make(const TOptions& o)
{
    auto image = std::make_unique<kiv::TImage>();
    // Bytes past the end of a shorter image file keep this value.
    image->fill(0xFF);
    std::int32_t count = 0;
    if (!o.ImageFile.empty()) {
        const std::string content = kiv::ReadWholeFile(o.ImageFile);
        // std::copy does not check the destination's size, so this test must come first.
        if (content.size() > image->size()) {
            std::cerr << "Файл образа " << o.ImageFile << " больше " << kiv::ImageSize
                      << " байт\n";
            return 1;
        }
        std::copy(content.begin(), content.end(), image->begin());
        // --count overrides the file's size both ways: for a 100-byte file, --count 128 takes in
        // 28 filler bytes of 0xFF, and --count 64 counts just part of the content.
        count = o.Count.value_or(static_cast<std::int32_t>(content.size()));
    } else {
        FillPattern(*image);
        count = *o.Count;
    }

    kiv::TAttributeList attributes = {
        {"processor", std::to_string(o.Processor)},
        {"deviceID", std::to_string(o.DeviceID)},
        {"bootID", std::to_string(o.BootID)},
        {"bootVer", std::to_string(o.BootVer)},
        {"verSecF", std::to_string(o.VerSecF)},
        {"name", o.Name},
        {"revision", std::to_string(o.Revision)},
        {"modification", std::to_string(o.Modification)},
        {"keyID", std::to_string(o.KeyID)},
    };
    if (o.ParAppBoot)
        attributes.emplace_back("ParAppBoot", std::to_string(*o.ParAppBoot));

    pugi::xml_document document;
    kiv::TImageConverter converter(document);
    converter.SetImage(*image, o.AppDeviceID.value_or(o.DeviceID), o.AppVersion,
                       o.AppConfigurator, count);
    converter.SaveToFile(o.Out, attributes);

    // The loader shares the converter's document but is given the path, so the check goes through
    // the saved file.
    kiv::TKivUpdater loader(document);
    try {
        loader.LoadFromFile(o.Out);
    } catch (const std::exception& e) {
        // The writer pages by the application's device type, the loader by "deviceID".
        std::cerr << "Файл " << o.Out << " записан, но не проходит проверку: " << e.what()
                  << " (разные виды приборов у deviceID и AppDeviceID?)\n";
        // The file stays on disk; the message and the exit code are what tell that it failed.
        return 1;
    }
    std::cout << o.Out << ": " << loader.GetCountBytes() << " байт, "
              << converter.GetCountPages() << " страниц по " << converter.GetPageSize()
              << " байт, контрольная сумма " << static_cast<unsigned>(loader.GetChecksum())
              << '\n';
    // The product is taken in 64 bits. With 5 pages of 256 bytes at the loader it is 1280; a
    // padded count of 1152 then draws the warning, and the exit code is still 0.
    if (std::int64_t{loader.GetCountPages()} * loader.GetPageSize() != converter.GetPaddedCount())
        std::cerr << "Предупреждение: при записи в прибор будет отправлено "
                  << loader.GetCountPages() << " страниц по " << loader.GetPageSize()
                  << " байт, а данных в файле " << converter.GetPaddedCount()
                  << " байт (deviceID и AppDeviceID разных видов приборов)\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    kiv::cli::PrepareConsole();
    TOptions o;
    CLI::App app("Создать файл прошивки (.kfu) для образцов, имитатора и тестов. Без --image "
                 "данные - повторяемый узор: байт i = (i xor (i >> 8)) mod 256.",
                 "kivmkfw");
    // add_option keeps a reference to the field it fills, so o must outlive the parse.
    app.add_option("--out", o.Out, "файл прошивки, который создать")->required();
    app.add_option("--processor", o.Processor, "атрибут processor")->required();
    app.add_option("--deviceID", o.DeviceID, "атрибут deviceID")->required();
    app.add_option("--bootID", o.BootID, "атрибут bootID (0)");
    app.add_option("--bootVer", o.BootVer, "атрибут bootVer (0)");
    app.add_option("--verSecF", o.VerSecF, "атрибут verSecF (0)");
    app.add_option("--name", o.Name, "атрибут name (пусто)");
    app.add_option("--revision", o.Revision, "атрибут revision (0)");
    app.add_option("--modification", o.Modification, "атрибут modification (0)");
    app.add_option("--keyID", o.KeyID, "атрибут keyID (0)");
    app.add_option("--ParAppBoot", o.ParAppBoot, "атрибут ParAppBoot (без него не пишется)");
    app.add_option("--app-device-id", o.AppDeviceID, "AppDeviceID (как --deviceID)");
    app.add_option("--app-version", o.AppVersion, "AppVersion (0)");
    app.add_option("--app-configurator", o.AppConfigurator, "AppConfigurator (0)");
    auto* count = app.add_option("--count", o.Count, "размер прошивки в байтах (CountBytes)")
                      ->check(CLI::Range(0, static_cast<int>(kiv::ImageSize))
                                 .description("от 0 до " + std::to_string(kiv::ImageSize)));
    auto* image = app.add_option("--image", o.ImageFile,
                                 "двоичный файл с данными прошивки; без --count берётся весь");
    app.footer("Коды завершения: 0 файл создан и проверен, 1 ошибка, 64 неверная командная "
               "строка.");
    kiv::tools::MakeHelpRussian(app);
    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> args = kiv::cli::Utf8Arguments(argc, argv);
        std::reverse(args.begin(), args.end());
        app.parse(args);
        // Thrown inside the try so that it is reported like the parser's own errors; the
        // constructor adds " is required", which RussianUsageError translates. A call for --help
        // leaves through parse before this test.
        if (count->count() == 0 && image->count() == 0)
            throw CLI::RequiredError("--count (или --image)");
    } catch (const CLI::ParseError& e) {
        // exit prints the help or the error and returns the library's own code; the nonzero ones
        // all become 64.
        return app.exit(e) == 0 ? 0 : 64;
    }
    try {
        return Make(o);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
