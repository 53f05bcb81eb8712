#pragma once
// Mailing an error report through an SMTP server.
//
// Errors: ESendReportException with the mail library's reason; EErrorCatcherException for
// settings or addresses that cannot be used. The password is handed to the mail library only:
// it never appears in a message, a trace line or a log (the library's own log stays off).
// Threads: no shared state; one send at a time per message.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

enum class TSmtpTls {
    None,      // plain connection (a loopback or trusted relay)
    StartTls,  // plain connection upgraded with STARTTLS, required
    Implicit,  // TLS from the first byte (smtps)
};

// The SMTP client's own settings. Nothing in the program sets them; whoever enables mailing
// provides them. Encrypted by default so that the password never crosses the line in clear.
struct TSmtpClientSettings {
    std::string Host;
    std::uint16_t Port = 587;
    std::string UserName;  // login name and the sender address
    std::string Password;  // empty: no login
    TSmtpTls Tls = TSmtpTls::StartTls;
    std::chrono::seconds ConnectTimeout{30};
    std::chrono::seconds Timeout{120};  // whole exchange
};

struct TMailMessage {
    std::string From;
    std::vector<std::string> Recipients;
    std::string Subject;
    std::chrono::system_clock::time_point Date;
    std::optional<std::string> Body;  // UTF-8 text with CR LF line ends; none: no text part
    std::string AttachmentFile;       // empty: none; sent as image/jpeg
};

// Addresses from a list text: items separated by commas, semicolons or white space; an item
// written as `Name <address>` gives the address in angle brackets.
std::vector<std::string> ParseAddressList(std::string_view text);

// The date as a mail Date header value in local time, e.g. "Wed, 31 Jan 2024 23:59:59 +0300".
std::string MailDateText(std::chrono::system_clock::time_point time);

// Connects, sends `message`, disconnects; everything is released whether or not it succeeded.
void SendMail(const TSmtpClientSettings& settings, const TMailMessage& message);

}  // namespace kiv
