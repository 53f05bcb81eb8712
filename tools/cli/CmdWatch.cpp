// watch --port PORT [--json] [--seconds N] [--trace]: follows the link on a port and prints
// one line per link event as it comes (the link up, with the device's status message when it
// has one; the link down), until Ctrl-C (exit 130) or N seconds (exit 0). A port that cannot
// be opened ends it at once (exit 5); a port that fails later does not: the link supervision
// goes on trying.

#include "AutoPort.h"
#include "CliCommon.h"
#include "Commands.h"
#include "DeviceCommand.h"
#include "LocalDeviceUnit.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace kiv::cli {
namespace {

using Clock = std::chrono::steady_clock;

struct TWatchOptions {
    TDeviceCommandOptions Link;
    double Seconds = 0;  // 0: until Ctrl-C
};

const char* EventName(TLinkEvent Event)
{
    return Event == TLinkEvent::Disconnected ? "disconnected" : "connected";
}

// What the device said about itself at a link-up. Its boot header, MAC and Boot address
// count only when it identified itself without a status message: a refused device or one
// whose block could not be read has none of its own.
struct TIdentity {
    std::int32_t AppDeviceID = 0;
    std::int32_t AppVersion = 0;
    std::string Message;
    std::optional<std::uint32_t> BootAddress;
    std::optional<TBootHeader> Header;
};

TIdentity IdentityOf(TCliSession& Session)
{
    TIdentity id;
    TLocalDevice* device = Session.Updater().GetDevice();
    if (!device)
        return id;
    id.AppDeviceID = device->GetAppDeviceID();
    id.AppVersion = device->GetAppVersion();
    id.Message = Session.DeviceMessage();
    if (id.Message.empty()) {
        id.BootAddress = device->GetBootAddress();
        // The updater's copy: the boot block with the application fields, as the window has it.
        id.Header = Session.Updater().GetDeviceHeader();
    }
    return id;
}

nlohmann::ordered_json EventToJson(TLinkEvent Event, double Time, const TIdentity* Id)
{
    const nlohmann::ordered_json none(nullptr);
    nlohmann::ordered_json json;
    json["event"] = EventName(Event);
    json["time"] = Time;
    json["AppDeviceID"] = Id ? nlohmann::ordered_json(Id->AppDeviceID) : none;
    json["AppVersion"] = Id ? nlohmann::ordered_json(Id->AppVersion) : none;
    json["deviceMessage"] = Id ? nlohmann::ordered_json(Id->Message) : none;
    json["bootAddress"] =
        Id && Id->BootAddress ? nlohmann::ordered_json(*Id->BootAddress) : none;
    json["MAC"] = Id && Id->Header ? nlohmann::ordered_json(Hex8(Id->Header->MAC)) : none;
    json["header"] = Id && Id->Header ? HeaderToJson(*Id->Header) : none;
    return json;
}

std::string EventText(TCliSession& Session, TLinkEvent Event, const TIdentity* Id)
{
    if (Event == TLinkEvent::Disconnected || !Id)
        return "Нет связи";
    const std::string name = Session.DeviceName(Id->AppDeviceID);
    std::string text = "Есть связь: прибор " + (name.empty() ? std::to_string(Id->AppDeviceID) : name) +
                       ", версия " + std::to_string(Id->AppVersion) + ", MAC " +
                       (Id->Header ? Hex8(Id->Header->MAC) : std::string("—")) + ", Boot адрес ";
    if (Id->BootAddress) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", *Id->BootAddress);
        text += hex;
    } else {
        text += "—";
    }
    if (!Id->Message.empty())
        text += ", сообщение: " + Id->Message;
    return text;
}

int RunWatch(TWatchOptions options)
{
    const bool json = options.Link.Json;
    RouteTrace(options.Link);
    ResolveAutoPort(options.Link.Port, std::cerr);
    const auto start = Clock::now();
    const auto since = [&] {
        const std::chrono::duration<double> d = Clock::now() - start;
        return std::round(d.count() * 1000.0) / 1000.0;  // milliseconds are plenty
    };
    TInterruptGuard interrupt;
    TCliSession session;
    session.SetLinkObserver([&](TLinkEvent Event) {
        // A device's status message comes with its link-up, which follows at once and
        // carries the message: one link-up, one line.
        if (Event == TLinkEvent::DeviceMessage)
            return;
        const double time = since();
        std::optional<TIdentity> id;
        if (Event != TLinkEvent::Disconnected)
            id = IdentityOf(session);
        const TIdentity* known = id ? &*id : nullptr;
        if (json) {
            PrintJsonLine(std::cout, EventToJson(Event, time, known));
            return;
        }
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%8.1f с  ", time);
        std::cout << stamp << EventText(session, Event, known) << '\n' << std::flush;
    });
    session.OpenLink(options.Link.Port);
    if (!json)
        std::cerr << "Наблюдение за портом " << options.Link.Port
                  << " (Ctrl-C — завершить)\n";

    std::optional<Clock::time_point> end;
    if (options.Seconds > 0)
        end = start + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(options.Seconds));
    const auto done = [&] {
        return TInterruptGuard::Requested() || (end && Clock::now() >= *end);
    };
    while (!done())
        session.RunLinkEvents(done, std::chrono::seconds(1));
    return TInterruptGuard::Requested() ? ExitInterrupted : ExitOk;
}

}  // namespace

void RegisterWatch(CLI::App& app, TCommandAction& action)
{
    auto options = std::make_shared<TWatchOptions>();
    CLI::App* command = app.add_subcommand(
        "watch", "Следить за связью с прибором на порту: по строке на каждое событие "
                 "(есть связь — с типом, версией, MAC, Boot адресом и сообщением прибора, если "
                 "оно есть; нет связи). Работает до Ctrl-C (код 130) или N секунд (код 0); "
                 "порт, который не открывается, — код 5. С --json — по объекту JSON на строку.");
    AddLinkOptions(*command, options->Link, "порт, например /dev/ttyUSB0 или ttyS0");
    command->add_option("--seconds", options->Seconds, "завершить через N секунд")
        ->check(CLI::PositiveNumber);
    // Standard output carries events only, one a line: a failure's reason goes to stderr
    // alone, also with --json.
    command->callback([options, &action] {
        action = {[options] { return RunWatch(*options); }, false};
    });
}

}  // namespace kiv::cli
