/*
 * Sends a report mail through libcurl. SendMail first checks the settings and addresses, then
 * fills one easy handle with the server URL, the recipient and header lists and the MIME parts,
 * and a single blocking call makes the whole exchange. Input that cannot be used raises
 * EErrorCatcherException, while a failure code from the library becomes ESendReportException. The
 * handle only points at the lists, the MIME tree and the error buffer, so these must outlive it.
 * ParseAddressList and MailDateText work on their arguments alone and need no handle.
 */
#include "SmtpMailUnit.h"

#include "ErrorReportErrors.h"
#include "LocalTimeUnit.h"
#include "ReportFilesUnit.h"
#include "Trace.h"

#include <curl/curl.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

namespace kiv {
namespace {

bool IsListSeparator(char c) {
    return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A header value or an address must stay on its own line.
void RequireOneLine(std::string_view what, std::string_view value) {
    // A CR or LF in a value would end its header line and begin another one. The cast matters
    // where char is signed: UTF-8 bytes from 0x80 up would be negative there and be refused as
    // control characters.
    for (const char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw EErrorCatcherException(std::string(what) + " contains a control character: \"" +
                                         std::string(value.substr(0, 64)) + "\"");
}

void RequireAddress(std::string_view address) {
    RequireOneLine("The mail address", address);
    // Angle brackets are refused because SendMail puts its own pair around each address.
    if (address.empty() || address.find_first_of("<>") != std::string_view::npos)
        throw EErrorCatcherException("Invalid mail address: \"" + std::string(address) + "\"");
}

// One deleter type with an overload per libcurl object; each object must go back to its own
// release function.
struct TCurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using TCurl = std::unique_ptr<CURL, TCurlCleanup>;
using TCurlList = std::unique_ptr<curl_slist, TCurlCleanup>;
using TCurlMime = std::unique_ptr<curl_mime, TCurlCleanup>;

void Append(TCurlList& list, const std::string& text) {
    // curl_slist_append returns the head of the list, which is a new node only when the list was
    // empty. On null the old list is unchanged and still owned by `list`.
    curl_slist* extended = curl_slist_append(list.get(), text.c_str());
    if (extended == nullptr) throw std::bad_alloc();
    (void)list.release();
    // The old head is released first because it is usually the same pointer as `extended`; reset
    // alone would free the list just extended.
    list.reset(extended);
}

[[noreturn]] void RaiseMailError(const std::string& what, CURLcode code, const char* details) {
    // The error buffer tells more than the code's general text, but libcurl may leave it empty,
    // and then the general text is used.
    const std::string reason = details != nullptr && details[0] != '\0' ? details : curl_easy_strerror(code);
    throw ESendReportException("The report mail was not sent: " + what + ": " + reason);
}

void Check(CURLcode code, const char* what) {
    if (code != CURLE_OK) RaiseMailError(what, code, nullptr);
}

std::string ServerUrl(const TSmtpClientSettings& settings) {
    // A colon in the host marks an IPv6 address, which a URL needs in brackets to keep its colons
    // apart from the one before the port.
    const bool ipv6 = settings.Host.find(':') != std::string::npos;
    // STARTTLS begins as a plain connection, so it shares the smtp scheme with no encryption;
    // CURLOPT_USE_SSL tells the two apart.
    return std::string(settings.Tls == TSmtpTls::Implicit ? "smtps://" : "smtp://") +
           (ipv6 ? "[" + settings.Host + "]" : settings.Host) + ":" + std::to_string(settings.Port);
}

}  // namespace

// Cuts the text at commas and semicolons first, then splits an item without brackets at white
// space: "a b; N <c>" gives a, b and c. Addresses are not checked here; SendMail does that.
std::vector<std::string> ParseAddressList(std::string_view text) {
    std::vector<std::string> addresses;
    std::size_t start = 0;
    // With <=, empty text or a final separator gives one more pass over an empty item, which adds
    // nothing. The last item sets start to size + 1 and ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(",;", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view item = text.substr(start, end - start);
        const std::size_t open = item.find('<');
        // The closing bracket is sought only after the opening one. An item lacking either is
        // handled as plain words.
        const std::size_t close = open == std::string_view::npos ? open : item.find('>', open);
        if (close != std::string_view::npos) {
            addresses.emplace_back(item.substr(open + 1, close - open - 1));
        } else {
            std::size_t pos = 0;
            while (pos < item.size()) {
                while (pos < item.size() && IsListSeparator(item[pos])) ++pos;
                std::size_t tokenEnd = pos;
                while (tokenEnd < item.size() && !IsListSeparator(item[tokenEnd])) ++tokenEnd;
                if (tokenEnd > pos) addresses.emplace_back(item.substr(pos, tokenEnd - pos));
                pos = tokenEnd;
            }
        }
        start = end + 1;
    }
    return addresses;
}

std::string MailDateText(std::chrono::system_clock::time_point time) {
    // The mail date format wants English names whatever the locale, so they are listed here rather
    // than taken from strftime. The order follows tm_wday (0 is Sunday) and tm_mon (0 is January).
    static constexpr const char* Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const TLocalTime localTime = LocalTimeOf(std::chrono::system_clock::to_time_t(time));
    const std::tm& local = localTime.Fields;
    const long offset = localTime.UtcOffsetMinutes;
    // The sign is printed by itself, so hours and minutes come from the absolute value: -210 gives
    // 3 and 30, printed as -0330.
    const long offsetAbs = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  Days[local.tm_wday % 7], local.tm_mday, Months[local.tm_mon % 12],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  offset < 0 ? '-' : '+', offsetAbs / 60, offsetAbs % 60);
    return text;
}

void SendMail(const TSmtpClientSettings& settings, const TMailMessage& message) {
    // libcurl's global state is set up once per process; call_once makes other threads wait until
    // the first one has finished.
    static std::once_flag curlStarted;
    std::call_once(curlStarted, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    if (settings.Host.empty()) throw EErrorCatcherException("The SMTP server of the report mail is not set");
    RequireOneLine("The SMTP server name", settings.Host);
    if (message.Recipients.empty()) throw EErrorCatcherException("The report mail has no recipient address");
    for (const std::string& address : message.Recipients) RequireAddress(address);
    // An empty sender is let through and gives "<>" as the envelope sender below.
    if (!message.From.empty()) RequireAddress(message.From);
    RequireOneLine("The mail subject", message.Subject);

    const std::string url = ServerUrl(settings);
    Trace("Error report mail: " + url + ", user " + settings.UserName + ", " +
          std::to_string(message.Recipients.size()) + " recipient(s)");

    // Declared before the handle, so they are released after it stops using them.
    char details[CURL_ERROR_SIZE] = {};
    TCurlList recipients;
    TCurlList headers;
    TCurlMime mime;
    TCurl curl(curl_easy_init());
    if (!curl) throw ESendReportException("The report mail was not sent: the mail library did not start");
    CURL* handle = curl.get();
    Check(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, details), "error buffer");
    Check(curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L), "log");
    // Keeps libcurl from using signals for its time-outs, as they would act on the whole process
    // and its other threads.
    Check(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L), "signals");
    Check(curl_easy_setopt(handle, CURLOPT_URL, url.c_str()), "server address");
    // curl_easy_setopt is variadic and reads a long for this option, so the count must be cast to
    // exactly that type.
    Check(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.ConnectTimeout.count())),
          "connect time-out");
    Check(curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(settings.Timeout.count())), "time-out");
    // CURLUSESSL_ALL makes the transfer fail when the server offers no STARTTLS, instead of going
    // on in clear. Implicit needs nothing here, as its smtps scheme already starts with TLS.
    Check(curl_easy_setopt(handle, CURLOPT_USE_SSL,
                           static_cast<long>(settings.Tls == TSmtpTls::StartTls ? CURLUSESSL_ALL : CURLUSESSL_NONE)),
          "TLS");
    if (!settings.Password.empty()) {
        Check(curl_easy_setopt(handle, CURLOPT_USERNAME, settings.UserName.c_str()), "user name");
        Check(curl_easy_setopt(handle, CURLOPT_PASSWORD, settings.Password.c_str()), "password");
    }

    const std::string from = "<" + message.From + ">";
    Check(curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.c_str()), "sender");
    std::string toHeader = "To: ";
    for (std::size_t i = 0; i < message.Recipients.size(); ++i) {
        // Each recipient goes both into the envelope, which decides delivery, and into the visible
        // To header.
        Append(recipients, "<" + message.Recipients[i] + ">");
        toHeader += (i > 0 ? ", " : "") + message.Recipients[i];
    }
    // libcurl keeps the list pointer without copying the list, unlike its string options. It is
    // therefore set after the last Append, which may have changed the head from null.
    Check(curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients.get()), "recipients");

    Append(headers, "Date: " + MailDateText(message.Date));
    Append(headers, toHeader);
    Append(headers, "From: " + message.From);
    Append(headers, "Subject: " + message.Subject);
    Check(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()), "headers");

    mime.reset(curl_mime_init(handle));
    if (!mime) throw std::bad_alloc();
    if (message.Body) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        if (part == nullptr) throw std::bad_alloc();
        Check(curl_mime_data(part, message.Body->data(), message.Body->size()), "body");
        Check(curl_mime_type(part, "text/plain; charset=utf-8"), "body");
        // Stack lines may be longer than a mail line may be.
        Check(curl_mime_encoder(part, "quoted-printable"), "body");
    }
    if (!message.AttachmentFile.empty()) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        if (part == nullptr) throw std::bad_alloc();
        // Read here rather than by the library, which would open the file by a narrow name
        // (the ANSI code page on Windows) instead of its UTF-8 path.
        const std::string content = ReadFileContent(message.AttachmentFile);
        // curl_mime_data copies the bytes, so `content` may end with this block before the
        // transfer starts. The explicit size keeps the zero bytes of a JPEG.
        Check(curl_mime_data(part, content.data(), content.size()), "attachment");
        // Only the name part is sent, so the mail does not show the folder on this computer.
        Check(curl_mime_filename(part, FileNameOf(message.AttachmentFile).c_str()), "attachment");
        Check(curl_mime_type(part, "image/jpeg"), "attachment");
        Check(curl_mime_encoder(part, "base64"), "attachment");
    }
    Check(curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get()), "message");

    // Blocks until the exchange ends or a time-out expires; only here is the error buffer passed
    // on as the reason.
    if (const CURLcode code = curl_easy_perform(handle); code != CURLE_OK)
        RaiseMailError("server " + url, code, details);
}

}  // namespace kiv
