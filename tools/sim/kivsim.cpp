// kivsim: a simulated Kiv device on a pseudo-terminal, for trying the updater without
// hardware. See --help for the output it promises.
#include "KivUpdaterUnit.h"
#include "RussianHelp.h"
#include "SimDeviceUnit.h"
#include "SimFirmwareUnit.h"
#include "SimRuntimeLinkUnit.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

namespace {

using namespace kiv::sim;

constexpr int ExitFailure = 1;
constexpr int ExitInvalidFirmware = 2;
constexpr int ExitUsage = 64;

const char* const Description =
    "kivsim - имитатор загрузчика прибора Kiv на псевдотерминале.\n"
    "\n"
    "Вывод: первая строка в стандартном выводе всегда\n"
    "  kivsim: port <путь к подчинённой стороне псевдотерминала>\n"
    "затем, если они созданы, \"kivsim: registered <ссылка>\" и \"kivsim: link <путь>\".\n"
    "После этих строк стандартный вывод сбрасывается. Работает до SIGINT или SIGTERM,\n"
    "затем удаляет свои ссылки и завершается с кодом 0. Коды завершения: 1 ошибка,\n"
    "2 неверный файл прошивки, 64 неверная командная строка. --verbose пишет в stderr\n"
    "строку на каждую отвеченную команду.\n"
    "\n"
    "Без --no-register порт регистрируется символической ссылкой\n"
    "$XDG_RUNTIME_DIR/kivsim/kivsim-<pid> (иначе /tmp/kivsim-<uid>/kivsim-<pid>).\n"
    "\n"
    "Числа - десятичные или шестнадцатеричные с 0x. --nak-page считает страницы по\n"
    "адресу: страница N - кадр записи с адресом N, умноженным на размер страницы.\n"
    "С --firmware поля прибора и блока берутся из заголовка файла; заданные\n"
    "параметры их заменяют.";

// Decimal, or hexadecimal with 0x.
std::uint64_t ParseNumber(const std::string& Text, const std::string& What)
{
    std::size_t used = 0;
    std::uint64_t value = 0;
    try {
        // Base 0 lets stoull recognise the 0x prefix. Text without a number and values over 64
        // bits both throw, and used = 0 sends them to the common error below.
        value = std::stoull(Text, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    // stoull stops quietly at the first foreign character, so 12abc is caught by comparing used
    // with the length. It would also accept -1 and wrap it to a huge value, hence the test for the
    // sign. Empty text has used = 0, so front() is not reached.
    if (used == 0 || used != Text.size() || Text.front() == '-')
        throw CLI::ValidationError(What, "'" + Text + "' не число");
    return value;
}

// Splits at the first colon; the offset may be decimal or 0x, the byte is hexadecimal without
// prefix. 0x10:FF becomes offset 16, value 255.
std::pair<std::uint32_t, std::uint8_t> ParseDiff(const std::string& Text)
{
    const auto colon = Text.find(':');
    if (colon == std::string::npos)
        throw CLI::ValidationError("--diff", "'" + Text + "' не в виде СМЕЩЕНИЕ:БАЙТ");
    const auto offset = ParseNumber(Text.substr(0, colon), "--diff offset");
    const auto byte = ParseNumber("0x" + Text.substr(colon + 1), "--diff byte");
    // Both limits are checked before the casts below, so neither can cut off digits.
    if (offset >= MemorySize || byte > 0xFF || colon + 1 == Text.size())
        throw CLI::ValidationError("--diff", "'" + Text + "' вне допустимых пределов");
    return {static_cast<std::uint32_t>(offset), static_cast<std::uint8_t>(byte)};
}

std::vector<std::uint8_t> ReadBinary(const std::string& FileName)
{
    // Binary mode and stream buffer iterators take the bytes unchanged, white space included. Size
    // is not limited here; TSimProtocol refuses an image larger than its memory.
    std::ifstream in(FileName, std::ios::binary);
    if (!in)
        throw ESimError("не удалось прочитать " + FileName);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{Description, "kivsim"};
    app.get_formatter()->column_width(34);

    std::string firmware, image, bootArea, name, mac, link;
    // Values are kept as text so that an empty string can mean "not given" and leave the default
    // or the firmware's value alone. The parser holds references to these strings while more are
    // inserted, which works because a map does not move its elements.
    std::map<std::string, std::string> numbers;
    const struct {
        const char* Flag;
        const char* Help;
    } numberFlags[] = {
        {"--device-type", "тип прибора в ОЗУ 0x12 и в коротком блоке (по умолчанию 56)"},
        {"--version", "версия приложения в ОЗУ 0x10 (по умолчанию 20)"},
        {"--configurator", "номер конфигуратора, короткий блок (по умолчанию 0)"},
        {"--processor", "тип процессора, полный блок (по умолчанию 4)"},
        {"--boot-device-id", "тип прибора в полном блоке (по умолчанию как --device-type)"},
        {"--page-size", "байт в кадре записи: 128, 256, 1024, 2048 (по умолчанию по "
                        "процессору и виду прибора, как страницы считает загрузчик файлов)"},
        {"--par-app-boot", "параметр совместимости (по умолчанию 1)"},
        {"--boot-id", "идентификатор загрузчика (по умолчанию 1)"},
        {"--boot-ver", "версия загрузчика (по умолчанию 1)"},
        {"--ver-secf", "версия SecF.a (по умолчанию 1)"},
        {"--revision", "ревизия платы (по умолчанию 1)"},
        {"--modification", "вариант сборки (по умолчанию 0)"},
        {"--key-id", "идентификатор ключа (по умолчанию 0)"},
        {"--nak-page", "ответить на запись страницы N байтом 0x00 вместо 'S'"},
        {"--silent-after", "замолчать начиная с принятого байта N (от 0), как при отключении"},
    };
    // The flag doubles as the map key. The calls to number below must spell it the same way, since
    // a mistyped key would just create an empty entry and the option would have no effect.
    for (const auto& f : numberFlags)
        app.add_option(f.Flag, numbers[f.Flag], f.Help)->type_name("ЧИСЛО");
    app.add_option("--boot-area", bootArea,
                   "E000, 7000, 3800 или none: полный блок лежит по адресу ОБЛАСТЬ+0x80, на "
                   "16-битное чтение за пределами флеш-памяти (64, 32, 16 КиБ) ответа нет; по "
                   "умолчанию по виду прибора")
        ->type_name("ОБЛАСТЬ")
        ->check(CLI::IsMember({"E000", "7000", "3800", "none"}, CLI::ignore_case));
    app.add_option("--name", name, "имя платы, до 16 символов Latin-1 (по умолчанию Kiv-9)")
        ->type_name("ТЕКСТ");
    app.add_option("--mac", mac, "значение MAC, до 8 шестнадцатеричных цифр (по умолчанию 12345678)")
        ->type_name("HEX8");
    auto* fw = app.add_option("--firmware", firmware,
                              "начать с этим записанным файлом .kfu; данные прибора из его заголовка")
                   ->type_name("ФАЙЛ.kfu")
                   ->check(CLI::ExistingFile);
    // Both options would fill the same memory image, so they cannot be combined.
    app.add_option("--image", image, "начать с этим двоичным файлом с адреса 0")
        ->type_name("ФАЙЛ.bin")
        ->check(CLI::ExistingFile)
        ->excludes(fw);
    std::vector<std::string> diffs;
    app.add_option("--diff", diffs, "СМЕЩЕНИЕ:БАЙТ, БАЙТ шестнадцатеричный; изменить "
                                    "байт памяти (можно повторять)")
        ->type_name("СМЕЩЕНИЕ:БАЙТ");
    bool badMagic = false, garble = false, realtime = false, noRegister = false, verbose = false;
    app.add_flag("--bad-magic", badMagic, "полный блок с неверными контрольными словами");
    app.add_flag("--garble-echo", garble, "возвращать эхо каждого байта инвертированным");
    app.add_flag("--realtime", realtime, "отвечать в темпе 9600 бод (1,0417 мс на байт)");
    app.add_option("--link", link, "создать также эту символическую ссылку на порт")
        ->type_name("ПУТЬ");
    app.add_flag("--no-register", noRegister, "не регистрироваться в папке времени выполнения");
    app.add_flag("--verbose", verbose, "строка на каждую отвеченную команду в stderr");

    kiv::tools::MakeHelpRussian(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A request for help also arrives as a ParseError; exit prints the text and returns 0 for
        // it. Other codes of the library are folded into the single usage code.
        const int rc = app.exit(e);
        return rc == 0 ? 0 : ExitUsage;
    }

    // Handled by sigwait below; blocked before any thread starts so none of them takes it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A signal that comes while files are still being loaded stays pending, and sigwait picks it
    // up as soon as it is reached.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    TSimOptions options;
    try {
        // Has to run before the single options are applied, because those are meant to replace
        // what the firmware header supplied.
        if (!firmware.empty())
            LoadFirmware(firmware, options);
        if (!image.empty())
            options.Image = ReadBinary(image);
        // Copies one numeric option into a field of whatever integer type. Without the option the
        // field keeps its value, be it the default or one from the firmware.
        auto number = [&](const char* flag, auto& field) {
            const auto& text = numbers[flag];
            if (text.empty())
                return;
            const auto value = ParseNumber(text, flag);
            using T = std::remove_reference_t<decltype(field)>;
            // The limit follows the type of the field: --processor stops at 255, while the signed
            // 32-bit fields accept up to 2147483647. The comparison is made in 64 bits, before the
            // cast could cut anything off.
            if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                throw CLI::ValidationError(flag, "'" + text + "' слишком велико");
            field = static_cast<T>(value);
        };
        number("--device-type", options.DeviceType);
        number("--version", options.Version);
        number("--configurator", options.Configurator);
        number("--processor", options.Processor);
        // Left out, this stays negative and the block repeats the device type. A negative number
        // cannot be typed, as ParseNumber refuses the sign.
        number("--boot-device-id", options.BootDeviceID);
        number("--page-size", options.PageSize);
        number("--par-app-boot", options.ParAppBoot);
        number("--boot-id", options.BootID);
        number("--boot-ver", options.BootVer);
        number("--ver-secf", options.VerSecF);
        number("--revision", options.Revision);
        number("--modification", options.Modification);
        number("--key-id", options.KeyID);
        // Page 0 is a valid choice, so the optional is set only when the flag was given; a plain 0
        // could not tell the two apart.
        if (!numbers["--nak-page"].empty()) {
            std::uint32_t page = 0;
            number("--nak-page", page);
            options.NakPage = page;
        }
        // Here too 0 has a meaning of its own: silence from the first byte on.
        if (!numbers["--silent-after"].empty()) {
            std::uint64_t index = 0;
            number("--silent-after", index);
            options.SilentAfter = index;
        }
        // E000 is read as 0xE000. The word none gives 0, no boot area at all, which differs from
        // leaving the option out: that keeps -1 and lets the device kind decide.
        if (!bootArea.empty())
            options.BootArea = bootArea == "none"
                                   ? 0
                                   : static_cast<std::int32_t>(
                                         ParseNumber("0x" + bootArea, "--boot-area"));
        // Asks whether the flag was present, not whether the text is empty, so an empty name can
        // be set on purpose and leaves the name bytes at 0xFF.
        if (app.count("--name"))
            options.Name = name;
        if (!mac.empty()) {
            const auto value = ParseNumber("0x" + mac, "--mac");
            // The length is tested as well as the value, so nine digits are refused even when the
            // leading ones are zeros.
            if (mac.size() > 8 || value > 0xFFFFFFFFu)
                throw CLI::ValidationError("--mac", "'" + mac + "' не до 8 шестнадцатеричных цифр");
            options.MAC = static_cast<std::uint32_t>(value);
        }
        // Order is kept and TSimProtocol applies them one after another, so the last of several
        // changes to one offset wins.
        for (const auto& d : diffs)
            options.Diffs.push_back(ParseDiff(d));
        options.BadMagic = badMagic;
        options.GarbleEcho = garble;
    } catch (const CLI::ValidationError& e) {
        std::cerr << "kivsim: " << e.what() << "\n";
        return ExitUsage;
    } catch (const kiv::EInvalidXMLException& e) {
        std::cerr << "kivsim: " << firmware << ": " << e.Message() << "\n";
        return ExitInvalidFirmware;
    } catch (const kiv::Exception& e) {
        std::cerr << "kivsim: " << e.Message() << "\n";
        return ExitFailure;
    }

    try {
        // Declared before the links, so on leaving the block the links are destroyed first and do
        // not outlive the port they point to.
        TSimDevice device(std::move(options));
        device.SetRealtime(realtime);
        if (verbose)
            device.SetLogger(
                [](const std::string& line) { std::cerr << "kivsim: " << line << "\n"; });
        // Must remain the first line on standard output; the help text promises this to programs
        // that read the path from it.
        std::cout << "kivsim: port " << device.SlavePath() << "\n";
        // Both start out owning nothing, and their destructors then do nothing. If creating the
        // second link throws, unwinding still removes the first.
        TSimLink registered, named;
        if (!noRegister) {
            registered = TSimLink::Register(device.SlavePath());
            std::cout << "kivsim: registered " << registered.Path() << "\n";
        }
        if (!link.empty()) {
            named = TSimLink(link, device.SlavePath());
            std::cout << "kivsim: link " << named.Path() << "\n";
        }
        // Output to a pipe is buffered, so without the flush a waiting program would not see the
        // path while this one sits in sigwait.
        std::cout.flush();
        device.Start();
        int received = 0;
        // Blocks the main thread until SIGINT or SIGTERM. Taking the signal here instead of dying
        // from it lets the destructors run, which is what removes the links.
        sigwait(&signals, &received);
    } catch (const kiv::Exception& e) {
        // Puts out the lines already written before the error message appears.
        std::cout.flush();
        std::cerr << "kivsim: " << e.Message() << "\n";
        return ExitFailure;
    }
    return 0;
}
