#pragma once
// Looking for a device on several serial ports at once, when the user has not said which:
// the command line's `--port auto` and the window's port choice. Every port is opened and
// gets what the link supervision sends anyway, the link check and the identification reads,
// nothing else; the first link event of each port tells whether a Kiv bootloader answers
// there and what device it is.
//
// Errors: none raised; a port that cannot be opened (missing, held by another program,
// no access) is an answer with its reason. Threads: SearchPorts blocks the calling thread,
// which runs the devices' link events itself (it must not be a thread whose link events
// another device waits for, such as the window's thread); any thread otherwise.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kiv {

struct TPortAnswer {
    std::string Port;
    bool Opened = false;
    // A Kiv bootloader answered the link check and was identified.
    bool Answered = false;
    // Not opened: why ("Невозможно открыть порт …: порт занят другой программой (…)").
    std::string Reason;
    std::int32_t AppDeviceID = 0;
    std::int32_t AppVersion = 0;
    // The device's status message: refused version, boot parameters not read.
    std::string DeviceMessage;
    // From a full boot parameter block only.
    std::optional<std::int32_t> MAC;
};

// How long a search waits for the ports' first link events: the first supervision cycle
// comes about a second after a port is opened, an identification may search three boot
// addresses.
inline constexpr std::chrono::milliseconds PortSearchWait{4000};

// Opens every port, waits until each has reported its link (or Timeout, or Stop), closes them
// all and returns one answer per port, in the order given.
std::vector<TPortAnswer> SearchPorts(const std::vector<std::string>& Ports,
                                     std::chrono::milliseconds Timeout = PortSearchWait,
                                     std::stop_token Stop = {});

}  // namespace kiv
