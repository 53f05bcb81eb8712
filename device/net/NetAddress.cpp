/*
 * Decides whether a port name is written as a URL and takes such a name apart into scheme, host
 * and TCP port. A cheap test of the part before "://" comes first, and the parser, the problem
 * text and the key all start with it, so a local name never reaches the parsing proper. The key is
 * rebuilt from the parsed parts, not from the text given. There is no shared state; failures come
 * back as Russian text.
 */
#include "NetAddress.h"

#include <algorithm>
#include <cctype>

namespace kiv {
namespace {

constexpr std::string_view SchemeMark = "://";

std::string Lower(std::string Text)
{
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return Text;
}

// The empty text needs its own test, since all_of is true over nothing. The unsigned char
// parameter keeps bytes above 0x7F from reaching isdigit as negative numbers, which is undefined.
bool AllDigits(const std::string& Text)
{
    return !Text.empty() &&
           std::all_of(Text.begin(), Text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::string TNetAddress::Endpoint() const
{
    // A parsed host can hold a colon only if it came in brackets, so a colon is enough to tell
    // IPv6: "::1" with port 2001 gives "[::1]:2001".
    const bool v6 = Host.find(':') != std::string::npos;
    return (v6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

bool IsNetworkPortName(const std::string& Name)
{
    const auto mark = Name.find(SchemeMark);
    // One letter before "://" is a Windows drive ("C://dir/port"), not a scheme.
    if (mark == std::string::npos || mark < 2)
        return false;
    // A scheme is letters, digits, '+', '-', '.'; a path such as "./a://b" is a file name.
    return std::all_of(Name.begin(), Name.begin() + static_cast<std::ptrdiff_t>(mark),
                       [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }) &&
           std::isalpha(static_cast<unsigned char>(Name[0]));
}

// Scheme is stored before the rest is checked, Host and Port only at the very end, so after false
// Address may be half changed and must not be used.
bool ParseNetAddress(const std::string& Name, TNetAddress& Address, std::string& Reason)
{
    const auto mark = Name.find(SchemeMark);
    if (!IsNetworkPortName(Name)) {
        Reason = "адрес должен иметь вид rfc2217://УЗЕЛ:ПОРТ или socket://УЗЕЛ:ПОРТ";
        return false;
    }
    const std::string scheme = Lower(Name.substr(0, mark));
    if (scheme == "rfc2217")
        Address.Scheme = TNetScheme::Rfc2217;
    else if (scheme == "socket")
        Address.Scheme = TNetScheme::Socket;
    else {
        Reason = "неизвестная схема " + scheme + "://, возможны rfc2217:// и socket://";
        return false;
    }
    std::string rest = Name.substr(mark + SchemeMark.size());
    // A trailing slash is how URLs are often pasted; anything after it is not ours.
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (rest.find_first_of("/?#@ \t") != std::string::npos) {
        Reason = "после адреса допустимы только УЗЕЛ:ПОРТ";
        return false;
    }
    std::string host;
    std::string port;
    bool hasPort = false;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) {
            Reason = "не закрыта скобка адреса IPv6";
            return false;
        }
        // For "[::1]:2001" the bracket closes at index 4, so the host is the three characters
        // "::1" and ":2001" is left for the port.
        host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                Reason = "после адреса IPv6 ожидается :ПОРТ";
                return false;
            }
            hasPort = true;
            port = after.substr(1);
        }
    } else {
        // Splitting at the last colon turns a bare "::1:2001" into host "::1"; the colon still in
        // it shows that brackets are missing.
        const auto colon = rest.rfind(':');
        if (colon != std::string::npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
            hasPort = true;
            if (host.find(':') != std::string::npos) {
                Reason = "адрес IPv6 пишется в квадратных скобках: [::1]:2001";
                return false;
            }
        } else
            host = rest;
    }
    if (host.empty()) {
        Reason = "не указан узел";
        return false;
    }
    if (!hasPort || port.empty()) {
        Reason = "не указан порт TCP";
        return false;
    }
    // The order matters: digits only and at most five of them mean std::stoul can neither throw
    // nor overflow. "99999" gets that far and fails the upper limit; "00080" passes as 80.
    if (!AllDigits(port) || port.size() > 5 || std::stoul(port) < 1 || std::stoul(port) > 65535) {
        Reason = "порт TCP " + port + " вне пределов 1–65535";
        return false;
    }
    Address.Host = host;
    Address.Port = static_cast<std::uint16_t>(std::stoul(port));
    return true;
}

std::string NetworkPortNameProblem(const std::string& Name)
{
    if (!IsNetworkPortName(Name))
        return {};
    TNetAddress address;
    std::string reason;
    if (ParseNetAddress(Name, address, reason))
        return {};
    return "неверный сетевой адрес " + Name + ": " + reason;
}

std::string NetworkPortKey(const std::string& Name)
{
    TNetAddress address;
    std::string reason;
    if (!IsNetworkPortName(Name) || !ParseNetAddress(Name, address, reason))
        return {};
    const char* scheme = address.Scheme == TNetScheme::Rfc2217 ? "rfc2217://" : "socket://";
    address.Host = Lower(address.Host);
    return scheme + address.Endpoint();
}

}  // namespace kiv
