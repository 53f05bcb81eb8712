#pragma once
// The server that a line of stations shares (PostgreSQL): every station's rows in one table,
// each row once. The stations' own files keep every row first; a server only ever receives
// finished rows, by their UUID, and ignores a row it already holds, so a delivery repeated
// after a lost acknowledgement never doubles a row.
//
// The address is a PostgreSQL URL. Its password, and one from the password file (PGPASSFILE,
// ~/.pgpass; %APPDATA%\postgresql\pgpass.conf on Windows), reach the client library only: no
// message, trace line or row shows it.
//
// Errors: EJournalServerUnreachable when the server cannot be reached or goes away (rows then
// wait); EJournalError when it answers but refuses (wrong password, user or database, no
// right to make the tables), or for an address that is not one, with a Russian reason and
// the address without its password. Threads: one server object per thread.

#include "JournalRows.h"
#include "JournalUnit.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kiv {

KIV_DECLARE_EXCEPTION(EJournalServerUnreachable, EJournalError);

struct TServerAddress {
    std::string Url;      // as given; may hold a password
    std::string Display;  // "postgresql://user@host:port/db": messages, and the rows' server
};

// Reads a postgresql:// (or postgres://) address; raises EJournalError for one that is not.
// A build without a PostgreSQL client raises it for every address, saying so; one whose client
// has no TLS (Windows) for an address that requires TLS (sslmode=require, verify-ca,
// verify-full).
TServerAddress ParseServerAddress(const std::string& Url);

// The address with any password replaced by "***", for text that must name it.
std::string HidePassword(const std::string& Url);

struct TServerTimeouts {
    std::chrono::milliseconds Connect{5000};
    std::chrono::milliseconds Query{15000};
};

class IJournalServer {
public:
    virtual ~IJournalServer() = default;
    // Connects unless connected, and creates or migrates the tables (a version table keeps
    // the schema's version).
    virtual void Connect() = 0;
    // Inserts Rows, leaving out those the server holds already; returns once the server has
    // committed them. Connects first when needed.
    virtual void Deliver(const std::vector<TJournalEntry>& Rows) = 0;
    virtual std::optional<TLastWrite> LastWrite(std::int32_t DeviceType, std::uint32_t MAC) = 0;
};

// A stop request ends any wait for the server at once (as unreachable).
std::unique_ptr<IJournalServer> MakeJournalServer(const TServerAddress& Address,
                                                  TServerTimeouts Timeouts = {},
                                                  std::stop_token Stop = {});

}  // namespace kiv
