// probe --port PORT [--json] [--trace]: binds a device to the port, waits for its first
// link event and shows what the device said about itself.

#include "AutoPort.h"
#include "CliCommon.h"
#include "Commands.h"
#include "DeviceCommand.h"
#include "LocalDeviceUnit.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace kiv::cli {
namespace {

// What the first link event left in the device.
struct TProbeResult {
    bool LinkUp = false;
    std::int32_t AppDeviceID = 0;
    std::int32_t AppVersion = 0;
    // Empty when the device reported no problem; this also decides the exit code.
    std::string DeviceMessage;
    std::uint32_t BootAddress = 0;
    std::uint8_t Address4b = 0;
    std::string Family;  // empty: none
    TBootHeader Header;
    // Tells how far Header can be relied on: None means it is not shown at all, and only FullBlock
    // gives a MAC.
    TBootHeaderSource HeaderSource = TBootHeaderSource::None;
};

// Keeps the same keys whatever happened: a missing family, header or MAC becomes null, while with
// the link down the numbers stay 0 and the message empty, so "link" has to be read first.
nlohmann::ordered_json ToJson(const TProbeResult& r)
{
    nlohmann::ordered_json json;
    json["link"] = r.LinkUp ? "up" : "down";
    json["AppDeviceID"] = r.AppDeviceID;
    json["AppVersion"] = r.AppVersion;
    json["deviceMessage"] = r.DeviceMessage;
    json["bootAddress"] = r.BootAddress;
    json["address4b"] = r.Address4b;
    json["family"] =
        r.Family.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.Family);
    // Only what this device reported: no block read, no header; a short block has no MAC.
    json["header"] = r.HeaderSource == TBootHeaderSource::None ? nlohmann::ordered_json(nullptr)
                                                               : HeaderToJson(r.Header);
    json["MAC"] = r.HeaderSource == TBootHeaderSource::FullBlock
                      ? nlohmann::ordered_json(Hex8(r.Header.MAC))
                      : nlohmann::ordered_json(nullptr);
    return json;
}

// Prints as far as the data goes: only the heading without a link, and no header rows without a
// boot block.
void PrintHuman(const TProbeResult& r, const std::string& port)
{
    // Some labels are Cyrillic, and setw counts bytes: "Семейство" is 9 letters but 18 bytes in
    // UTF-8, so a width of 17 would add no padding.
    auto row = [](const std::string& name, const auto& value) {
        std::cout << PadRight(name, 17) << ' ' << value << '\n';
    };
    std::cout << "Порт " << Printable(port) << ": " << (r.LinkUp ? "есть связь" : "нет связи") << '\n';
    if (!r.LinkUp)
        return;
    row("AppDeviceID", r.AppDeviceID);
    row("AppVersion", r.AppVersion);
    if (!r.DeviceMessage.empty())
        row("Сообщение", Printable(r.DeviceMessage));
    // Room enough for "0x", eight hex digits and the terminator, 11 characters; 65536 gives "65536
    // (0x10000)".
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", r.BootAddress);
    row("Boot адрес", std::to_string(r.BootAddress) + " (" + hex + ")");
    row("Address4b", static_cast<unsigned>(r.Address4b));
    row("Семейство", r.Family.empty() ? std::string("нет") : r.Family);
    if (r.HeaderSource == TBootHeaderSource::None) {
        row("Boot блок", "не прочитан");
        return;
    }
    const TBootHeader& h = r.Header;
    row("processor", static_cast<unsigned>(h.Processor));
    row("deviceID", h.DeviceID);
    row("bootID", h.BootID);
    row("bootVer", h.BootVer);
    row("verSecF", h.VerSecF);
    row("name", Printable(h.Name));
    row("revision", h.Revision);
    row("modification", h.Modification);
    row("keyID", h.KeyID);
    row("ParAppBoot", h.ParAppBoot);
    row("MAC", r.HeaderSource == TBootHeaderSource::FullBlock ? Hex8(h.MAC) : std::string("—"));
}

// Takes the options by value, so changes made to them here do not reach the registered set. The
// port left by ResolveAutoPort is the one opened and the one named in the heading.
int RunProbe(TDeviceCommandOptions options)
{
    RouteTrace(options);
    ResolveAutoPort(options.Port, std::cerr);
    TSimpleEventLoop loop;
    TLocalDevice device(options.Port);
    // Two flags rather than one, so that a reported disconnect ends the wait early; both still
    // false afterwards means the time ran out.
    bool up = false;
    bool down = false;
    // The wake function and all handlers are set before StartLink, so the first event cannot
    // arrive unhandled.
    device.SetWakeFunction(loop.WakeFunction());
    // A link-up raises its events inside one hand-over, so after it both are in.
    device.SetOnConnected([&](TDevice&) { up = true; });
    // A device that reports a problem has still answered, so this counts as link up.
    device.SetOnDeviceMessage([&](TDevice&) { up = true; });
    device.SetOnDisconnected([&](TDevice&) { down = true; });
    device.StartLink();
    loop.RunUntil([&] { return up || down; }, LinkWait);
    // The link is shut down before the results are gathered, as Address4b and BootHeaderSource are
    // read straight from the object.
    device.Shutdown();

    TProbeResult result;
    // An up event wins even if a disconnect was also seen; a disconnect alone and a timeout look
    // the same from here on.
    result.LinkUp = up;
    if (up) {
        result.AppDeviceID = device.GetAppDeviceID();
        result.AppVersion = device.GetAppVersion();
        device.GetDeviceMessageLocked(result.DeviceMessage);
        result.BootAddress = device.GetBootAddress();
        result.Address4b = device.Address4b;
        // The family pointer may be null, which leaves the name empty and is shown as "нет" or
        // null.
        if (const TKiv* family = device.GetFamily())
            result.Family = family->ClassName();
        device.GetBootHeader(result.Header);
        result.HeaderSource = device.BootHeaderSource;
    }
    if (options.Json)
        PrintJson(std::cout, ToJson(result));
    else
        PrintHuman(result, options.Port);
    // Checked after printing, so a failed probe still gives its text or JSON before the exit code.
    if (!up)
        return ExitNoAnswer;
    // A link with a device message is reported as not ready: the data above is printed in full,
    // but a script can tell it from a clean answer.
    return result.DeviceMessage.empty() ? ExitOk : ExitNotReady;
}

}  // namespace

void RegisterProbe(CLI::App& app, TCommandAction& action)
{
    auto options = std::make_shared<TDeviceCommandOptions>();
    CLI::App* command = app.add_subcommand(
        "probe", "Проверить связь с прибором на порту и показать, что он сообщает о себе: "
                 "тип и версию приложения, Boot адрес, семейство, заголовок и MAC. " +
                     ExitCodeNotes({{ExitOk, "связь есть"},
                                    {ExitNotReady, "связь есть, но прибор сообщает о проблеме"},
                                    {ExitPortError},
                                    {ExitNoAnswer}}));
    AddLinkOptions(*command, *options, "порт, например /dev/ttyUSB0 или ttyS0");
    // The lambdas share ownership of the options, and Json is read here, once parsing has filled
    // it in.
    command->callback([options, &action] {
        action = {[options] { return RunProbe(*options); }, options->Json};
    });
}

}  // namespace kiv::cli
