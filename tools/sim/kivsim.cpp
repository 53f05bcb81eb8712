// kivsim: a simulated Kiv device on a pseudo-terminal, for trying the updater without
// hardware. See --help for the output it promises.
#include "KivUpdaterUnit.h"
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
    "kivsim - a simulated Kiv device bootloader on a pseudo-terminal.\n"
    "\n"
    "Output: the first line on standard output is always\n"
    "  kivsim: port <path of the pseudo-terminal slave>\n"
    "followed, when made, by \"kivsim: registered <link>\" and \"kivsim: link <path>\".\n"
    "Standard output is flushed after these lines. Runs until SIGINT or SIGTERM, then\n"
    "removes its links and exits with 0. Exit codes: 1 failure, 2 invalid firmware file,\n"
    "64 usage error. --verbose writes one line per answered command to standard error.\n"
    "\n"
    "Unless --no-register is given, the port is registered as a symbolic link\n"
    "$XDG_RUNTIME_DIR/kivsim/kivsim-<pid> (else /tmp/kivsim-<uid>/kivsim-<pid>).\n"
    "\n"
    "Numbers accept decimal or 0x-prefixed hexadecimal. --nak-page counts pages by\n"
    "address: page N is the write frame whose address is N times the page size.\n"
    "With --firmware the identity and block fields default to the file's header;\n"
    "options given as well override them.";

// Decimal, or hexadecimal with 0x.
std::uint64_t ParseNumber(const std::string& Text, const std::string& What)
{
    std::size_t used = 0;
    std::uint64_t value = 0;
    try {
        value = std::stoull(Text, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != Text.size() || Text.front() == '-')
        throw CLI::ValidationError(What, "'" + Text + "' is not a number");
    return value;
}

std::pair<std::uint32_t, std::uint8_t> ParseDiff(const std::string& Text)
{
    const auto colon = Text.find(':');
    if (colon == std::string::npos)
        throw CLI::ValidationError("--diff", "'" + Text + "' is not OFFSET:BYTE");
    const auto offset = ParseNumber(Text.substr(0, colon), "--diff offset");
    const auto byte = ParseNumber("0x" + Text.substr(colon + 1), "--diff byte");
    if (offset >= MemorySize || byte > 0xFF || colon + 1 == Text.size())
        throw CLI::ValidationError("--diff", "'" + Text + "' is out of range");
    return {static_cast<std::uint32_t>(offset), static_cast<std::uint8_t>(byte)};
}

std::vector<std::uint8_t> ReadBinary(const std::string& FileName)
{
    std::ifstream in(FileName, std::ios::binary);
    if (!in)
        throw ESimError("cannot read " + FileName);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{Description, "kivsim"};
    app.get_formatter()->column_width(34);

    std::string firmware, image, bootArea, name, mac, link;
    std::map<std::string, std::string> numbers;
    const struct {
        const char* Flag;
        const char* Help;
    } numberFlags[] = {
        {"--device-type", "device type in RAM 0x12 and in the short block (default 56)"},
        {"--version", "application version in RAM 0x10 (default 20)"},
        {"--configurator", "configurator number, short block (default 0)"},
        {"--processor", "processor kind, full block (default 4)"},
        {"--boot-device-id", "device type in the full block (default: --device-type)"},
        {"--page-size", "bytes per write frame: 128, 256, 1024, 2048 (default: by processor "
                        "and kind, as the loader sizes pages)"},
        {"--par-app-boot", "compatibility parameter (default 1)"},
        {"--boot-id", "bootloader identifier (default 1)"},
        {"--boot-ver", "bootloader version (default 1)"},
        {"--ver-secf", "SecF.a version (default 1)"},
        {"--revision", "board revision (default 1)"},
        {"--modification", "assembly variant (default 0)"},
        {"--key-id", "key identifier (default 0)"},
        {"--nak-page", "answer the write of page N with 0x00 instead of 'S'"},
        {"--silent-after", "fall silent from received byte N on (0-based), as if unplugged"},
    };
    for (const auto& f : numberFlags)
        app.add_option(f.Flag, numbers[f.Flag], f.Help)->type_name("N");
    app.add_option("--boot-area", bootArea,
                   "E000, 7000, 3800 or none: the full block lies at AREA+0x80, 16-bit reads "
                   "past the flash (64, 32, 16 KiB) are not answered; default by kind")
        ->type_name("AREA")
        ->check(CLI::IsMember({"E000", "7000", "3800", "none"}, CLI::ignore_case));
    app.add_option("--name", name, "board name, up to 16 Latin-1 characters (default Kiv-9)")
        ->type_name("TEXT");
    app.add_option("--mac", mac, "MAC value, up to 8 hexadecimal digits (default 12345678)")
        ->type_name("HEX8");
    auto* fw = app.add_option("--firmware", firmware,
                              "start with this .kfu written in; identity from its header")
                   ->type_name("FILE.kfu")
                   ->check(CLI::ExistingFile);
    app.add_option("--image", image, "start with this raw binary from address 0")
        ->type_name("FILE.bin")
        ->check(CLI::ExistingFile)
        ->excludes(fw);
    std::vector<std::string> diffs;
    app.add_option("--diff", diffs, "OFFSET:BYTE, BYTE in hexadecimal; make memory differ "
                                    "(repeatable)")
        ->type_name("OFFSET:BYTE");
    bool badMagic = false, garble = false, muteBoot = false, realtime = false, noRegister = false,
         verbose = false;
    app.add_flag("--bad-magic", badMagic, "full block with wrong magic words");
    app.add_flag("--garble-echo", garble, "echo every byte inverted");
    app.add_flag("--mute-boot-buffer", muteBoot,
                 "echo command 0x06 but never send the short block (a keypad or expander whose "
                 "bootloader cannot give its parameters)");
    app.add_flag("--realtime", realtime, "pace output at 9600 baud (1.0417 ms a byte)");
    app.add_option("--link", link, "also make this symbolic link to the port")
        ->type_name("PATH");
    app.add_flag("--no-register", noRegister, "do not register in the runtime folder");
    app.add_flag("--verbose", verbose, "one line per answered command on standard error");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? 0 : ExitUsage;
    }

    // Handled by sigwait below; blocked before any thread starts so none of them takes it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    TSimOptions options;
    try {
        if (!firmware.empty())
            LoadFirmware(firmware, options);
        if (!image.empty())
            options.Image = ReadBinary(image);
        auto number = [&](const char* flag, auto& field) {
            const auto& text = numbers[flag];
            if (text.empty())
                return;
            const auto value = ParseNumber(text, flag);
            using T = std::remove_reference_t<decltype(field)>;
            if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                throw CLI::ValidationError(flag, "'" + text + "' is too large");
            field = static_cast<T>(value);
        };
        number("--device-type", options.DeviceType);
        number("--version", options.Version);
        number("--configurator", options.Configurator);
        number("--processor", options.Processor);
        number("--boot-device-id", options.BootDeviceID);
        number("--page-size", options.PageSize);
        number("--par-app-boot", options.ParAppBoot);
        number("--boot-id", options.BootID);
        number("--boot-ver", options.BootVer);
        number("--ver-secf", options.VerSecF);
        number("--revision", options.Revision);
        number("--modification", options.Modification);
        number("--key-id", options.KeyID);
        if (!numbers["--nak-page"].empty()) {
            std::uint32_t page = 0;
            number("--nak-page", page);
            options.NakPage = page;
        }
        if (!numbers["--silent-after"].empty()) {
            std::uint64_t index = 0;
            number("--silent-after", index);
            options.SilentAfter = index;
        }
        if (!bootArea.empty())
            options.BootArea = bootArea == "none"
                                   ? 0
                                   : static_cast<std::int32_t>(
                                         ParseNumber("0x" + bootArea, "--boot-area"));
        if (app.count("--name"))
            options.Name = name;
        if (!mac.empty()) {
            const auto value = ParseNumber("0x" + mac, "--mac");
            if (mac.size() > 8 || value > 0xFFFFFFFFu)
                throw CLI::ValidationError("--mac", "'" + mac + "' is not up to 8 hex digits");
            options.MAC = static_cast<std::uint32_t>(value);
        }
        for (const auto& d : diffs)
            options.Diffs.push_back(ParseDiff(d));
        options.BadMagic = badMagic;
        options.GarbleEcho = garble;
        options.MuteBootBuffer = muteBoot;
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
        TSimDevice device(std::move(options));
        device.SetRealtime(realtime);
        if (verbose)
            device.SetLogger(
                [](const std::string& line) { std::cerr << "kivsim: " << line << "\n"; });
        std::cout << "kivsim: port " << device.SlavePath() << "\n";
        TSimLink registered, named;
        if (!noRegister) {
            registered = TSimLink::Register(device.SlavePath());
            std::cout << "kivsim: registered " << registered.Path() << "\n";
        }
        if (!link.empty()) {
            named = TSimLink(link, device.SlavePath());
            std::cout << "kivsim: link " << named.Path() << "\n";
        }
        std::cout.flush();
        device.Start();
        int received = 0;
        sigwait(&signals, &received);
    } catch (const kiv::Exception& e) {
        std::cout.flush();
        std::cerr << "kivsim: " << e.Message() << "\n";
        return ExitFailure;
    }
    return 0;
}
