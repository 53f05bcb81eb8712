#pragma once
// Network serial ports named as a URL: "rfc2217://HOST:PORT" (telnet with the COM port
// option, the line and the break carried to the server's serial port) and
// "socket://HOST:PORT" (raw TCP: bytes only). HOST is a name, an IPv4 address or an IPv6
// address in brackets ("[::1]").
// Errors: ParseNetAddress answers false with a Russian reason; nothing raises.
// Threads: any.

#include <cstdint>
#include <optional>
#include <string>

namespace kiv {

enum class TNetScheme { Rfc2217, Socket };

struct TNetAddress {
    TNetScheme Scheme = TNetScheme::Rfc2217;
    std::string Host;  // without the brackets of an IPv6 address
    std::uint16_t Port = 0;
    // "HOST:PORT" as a message names it ("[::1]:2001" for IPv6).
    std::string Endpoint() const;
};

// True for a name written as a URL ("scheme://..."), whether or not the scheme is known:
// such a name is never a local port, so a wrong one is an error of its own.
bool IsNetworkPortName(const std::string& Name);

// Parses a network port name. A malformed one (no port, a port outside 1-65535, an empty
// host, an unknown scheme) gives false and the reason, e.g. "не указан порт TCP".
bool ParseNetAddress(const std::string& Name, TNetAddress& Address, std::string& Reason);

// The reason a name written as a URL cannot be used, empty for a good one or a local name.
// For the command line's and the port dialog's checks.
std::string NetworkPortNameProblem(const std::string& Name);

// One spelling per network port: scheme and host in lower case, so that "RFC2217://Host:1"
// and "rfc2217://host:1" are one port. Empty for a name that is not a network port.
std::string NetworkPortKey(const std::string& Name);

}  // namespace kiv
