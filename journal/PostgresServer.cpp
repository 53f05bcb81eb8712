// The journal server on PostgreSQL through libpq. Every call waits on the connection's socket
// in short slices, so neither a server that went silent nor a stop request can hold a thread
// longer than the time-outs.

#include "JournalServer.h"

#include "JournalPlatform.h"
#include "JournalTime.h"
#include "Trace.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace kiv {
namespace {

using TClock = std::chrono::steady_clock;

// Serialises schema changes of stations that start at once.
constexpr const char* SchemaLockKey = "73517342";

// One step per schema version on the server, like the local file's: Versions[v - 1] turns
// version v - 1 into v, and the version table gets a row for v.
const std::vector<std::vector<const char*>> Versions = {
    {R"(CREATE TABLE kiv_journal (
          id uuid PRIMARY KEY,
          started timestamptz NOT NULL,
          ended timestamptz,
          station text NOT NULL,
          operator text NOT NULL,
          program_version text NOT NULL,
          port text NOT NULL,
          device_type integer,
          device_name text NOT NULL,
          version_before integer,
          mac bigint,
          file_name text NOT NULL,
          file_sha256 text NOT NULL,
          file_app_version integer,
          operation text NOT NULL,
          result text NOT NULL,
          pages_written integer NOT NULL,
          seconds double precision NOT NULL,
          message text NOT NULL,
          complete boolean,
          warning text NOT NULL,
          received timestamptz NOT NULL DEFAULT now()))",
     "CREATE INDEX kiv_journal_device ON kiv_journal (device_type, mac, started)",
     "CREATE INDEX kiv_journal_started ON kiv_journal (started)"},
};

constexpr int ColumnCount = 21;
constexpr const char* ColumnList =
    "id, started, ended, station, operator, program_version, port, device_type, device_name, "
    "version_before, mac, file_name, file_sha256, file_app_version, operation, result, "
    "pages_written, seconds, message, complete, warning";

struct TResultFree {
    void operator()(PGresult* Result) const { PQclear(Result); }
};
using TResult = std::unique_ptr<PGresult, TResultFree>;

struct TConnFree {
    void operator()(PGconn* Conn) const { PQfinish(Conn); }
};
using TConn = std::unique_ptr<PGconn, TConnFree>;

// The first line of a libpq message, without the trailing line break.
std::string FirstLine(const char* Text)
{
    std::string line = Text ? Text : "";
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// The parsed address: keywords and values, as libpq takes them.
struct TParsed {
    std::map<std::string, std::string> Values;
};

TParsed ParseOrRaise(const std::string& Url)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(Url.c_str(), &error);
    // libpq's own message may quote the password: only the address, hidden, is shown.
    PQfreemem(error);
    if (!options)
        throw EJournalError("Неверный адрес журнала " + HidePassword(Url) +
                            ": ожидается postgresql://пользователь@сервер:порт/база");
    TParsed parsed;
    for (const PQconninfoOption* option = options; option->keyword; ++option)
        if (option->val && *option->val)
            parsed.Values[option->keyword] = option->val;
    PQconninfoFree(options);
    return parsed;
}

std::string ValueOr(const TParsed& Parsed, const char* Key, const std::string& Fallback = {})
{
    const auto found = Parsed.Values.find(Key);
    return found == Parsed.Values.end() ? Fallback : found->second;
}

// A server's notices ("relation ... already exists, skipping") are for the trace, not for
// the screen that libpq would print them on.
void TraceNotice(void*, const char* Message)
{
    Trace("Журнал: сервер сообщает: " + FirstLine(Message));
}

// The password file the client library would read for an address without a password.
std::string PasswordFile(const TParsed& Parsed)
{
    if (std::string file = ValueOr(Parsed, "passfile"); !file.empty())
        return file;
    if (std::string file = journal::EnvironmentText("PGPASSFILE"); !file.empty())
        return file;
    return journal::DefaultPasswordFile();
}

class TPostgresServer : public IJournalServer {
public:
    TPostgresServer(TServerAddress Address, TServerTimeouts Timeouts, std::stop_token Stop)
        : Address_(std::move(Address)), Timeouts_(Timeouts), Stop_(std::move(Stop))
    {
        TParsed parsed = ParseOrRaise(Address_.Url);
        Password_ = ValueOr(parsed, "password");
        User_ = ValueOr(parsed, "user");
        Database_ = ValueOr(parsed, "dbname");
        // The client library ignores a password file that others may read, with a warning in
        // English on stderr: the reason is given here, in the refusal, and the library is
        // pointed where there is no file, so it says nothing.
        if (const std::string file = Password_.empty() ? PasswordFile(parsed) : std::string();
            !file.empty() && journal::PasswordFileOpenToOthers(file)) {
            OpenPasswordFile_ = file;
            parsed.Values["passfile"] = file + "/-";
        }
        // The program's own settings unless the address sets them.
        parsed.Values.try_emplace("application_name", "kivupdater");
        parsed.Values["client_encoding"] = "UTF8";
        parsed.Values.try_emplace("keepalives", "1");
        parsed.Values.try_emplace("keepalives_idle", "10");
        parsed.Values.try_emplace("keepalives_interval", "5");
        parsed.Values.try_emplace("keepalives_count", "3");
        for (auto& [key, value] : parsed.Values) {
            Keys_.push_back(key);
            Values_.push_back(value);
        }
    }

    void Connect() override
    {
        if (Conn_ && PQstatus(Conn_.get()) == CONNECTION_OK)
            return;
        Conn_.reset();
        Open();
        try {
            Migrate();
        } catch (...) {
            Conn_.reset();
            throw;
        }
    }

    void Deliver(const std::vector<TJournalEntry>& Rows) override
    {
        if (Rows.empty())
            return;
        Connect();
        std::string sql = std::string("INSERT INTO kiv_journal (") + ColumnList + ") VALUES ";
        std::vector<std::optional<std::string>> values;
        values.reserve(Rows.size() * ColumnCount);
        int parameter = 1;
        for (std::size_t row = 0; row < Rows.size(); ++row) {
            sql += row == 0 ? "(" : ", (";
            for (int column = 0; column < ColumnCount; ++column)
                sql += (column == 0 ? "$" : ", $") + std::to_string(parameter++);
            sql += ')';
            AppendValues(Rows[row], values);
        }
        sql += " ON CONFLICT (id) DO NOTHING";
        // One statement outside a transaction block: its success is the server's commit.
        Execute(sql, values);
    }

    std::optional<TLastWrite> LastWrite(std::int32_t DeviceType, std::uint32_t MAC) override
    {
        Connect();
        const TResult result = Execute(
            "SELECT to_char(started AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
            "result, file_sha256, complete, operation FROM kiv_journal WHERE device_type = $1 "
            "AND mac = $2 AND ((operation = 'write' AND (complete IS NOT NULL OR result IN "
            "('начата', 'прервана'))) OR (operation = 'compare' AND result = 'different')) "
            "ORDER BY started DESC LIMIT 1",
            {std::to_string(DeviceType), std::to_string(MAC)});
        if (PQntuples(result.get()) == 0)
            return std::nullopt;
        TLastWrite last;
        last.Started = journal::ParseUtcText(PQgetvalue(result.get(), 0, 0));
        last.Result = PQgetvalue(result.get(), 0, 1);
        last.FileSha256 = PQgetvalue(result.get(), 0, 2);
        if (!PQgetisnull(result.get(), 0, 3))
            last.Complete = std::strcmp(PQgetvalue(result.get(), 0, 3), "t") == 0;
        last.Operation = PQgetvalue(result.get(), 0, 4);
        return last;
    }

private:
    static void AppendValues(const TJournalEntry& Entry, std::vector<std::optional<std::string>>& Values)
    {
        const auto number = [](const auto& Value) -> std::optional<std::string> {
            return Value ? std::optional(std::to_string(*Value)) : std::nullopt;
        };
        Values.emplace_back(Entry.Id);
        Values.emplace_back(journal::UtcText(Entry.Started));
        Values.push_back(Entry.Ended == TJournalEntry{}.Ended ? std::nullopt
                                                               : std::optional(journal::UtcText(Entry.Ended)));
        Values.emplace_back(Entry.Station);
        Values.emplace_back(Entry.Operator);
        Values.emplace_back(Entry.ProgramVersion);
        Values.emplace_back(Entry.Port);
        Values.push_back(number(Entry.DeviceType));
        Values.emplace_back(Entry.DeviceName);
        Values.push_back(number(Entry.VersionBefore));
        Values.push_back(number(Entry.MAC));
        Values.emplace_back(Entry.FileName);
        Values.emplace_back(Entry.FileSha256);
        Values.push_back(number(Entry.FileAppVersion));
        Values.emplace_back(Entry.Operation);
        Values.emplace_back(Entry.Result);
        Values.emplace_back(std::to_string(Entry.PagesWritten));
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", Entry.Seconds);
        Values.emplace_back(seconds);
        Values.emplace_back(Entry.Message);
        Values.push_back(Entry.Complete ? std::optional<std::string>(*Entry.Complete ? "true" : "false")
                                        : std::nullopt);
        Values.emplace_back(Entry.Warning);
    }

    // Any message that leaves this class passes here: the password never does.
    std::string Scrub(std::string Text) const
    {
        if (Password_.empty())
            return Text;
        for (std::size_t at; (at = Text.find(Password_)) != std::string::npos;)
            Text.replace(at, Password_.size(), "***");
        return Text;
    }

    [[noreturn]] void Unreachable(const std::string& Reason)
    {
        Conn_.reset();
        throw EJournalServerUnreachable("Сервер журнала " + Address_.Display + " недоступен: " + Scrub(Reason));
    }

    [[noreturn]] void Refused(const std::string& Reason, const char* ServerText)
    {
        std::string message = "Журнал " + Address_.Display + ": " + Reason;
        if (const std::string line = FirstLine(ServerText); !line.empty())
            message += " (сервер: " + line + ")";
        throw EJournalError(Scrub(message));
    }

    // Waits until the socket is ready to be read or written, the deadline passes or a stop is
    // asked.
    void WaitSocket(bool Read, bool Write, TClock::time_point Deadline, const char* What)
    {
        for (;;) {
            if (Stop_.stop_requested())
                Unreachable("ожидание прервано");
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now());
            if (left.count() <= 0)
                Unreachable(std::string("нет ответа (") + What + ")");
            const int socket = PQsocket(Conn_.get());
            if (socket < 0)
                Unreachable(FirstLine(PQerrorMessage(Conn_.get())));
            if (journal::WaitSocket(socket, Read, Write, static_cast<int>(std::min<long long>(left.count(), 100))))
                return;
        }
    }

    void Open()
    {
        std::vector<const char*> keys, values;
        for (std::size_t i = 0; i < Keys_.size(); ++i) {
            keys.push_back(Keys_[i].c_str());
            values.push_back(Values_[i].c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        Conn_.reset(PQconnectStartParams(keys.data(), values.data(), 0));
        if (!Conn_)
            Unreachable("нет памяти для подключения");
        PQsetNoticeProcessor(Conn_.get(), TraceNotice, nullptr);
        const auto deadline = TClock::now() + Timeouts_.Connect;
        PostgresPollingStatusType state = PGRES_POLLING_WRITING;
        while (PQstatus(Conn_.get()) != CONNECTION_BAD && state != PGRES_POLLING_OK &&
               state != PGRES_POLLING_FAILED) {
            WaitSocket(state == PGRES_POLLING_READING, state != PGRES_POLLING_READING, deadline, "подключение");
            state = PQconnectPoll(Conn_.get());
        }
        if (state == PGRES_POLLING_OK && PQstatus(Conn_.get()) == CONNECTION_OK) {
            if (PQsetnonblocking(Conn_.get(), 1) != 0)
                Unreachable(FirstLine(PQerrorMessage(Conn_.get())));
            return;
        }
        ClassifyFailure();
    }

    // A server that answers a ping is up and refused this login; anything else is unreachable.
    [[noreturn]] void ClassifyFailure()
    {
        const std::string text = PQerrorMessage(Conn_.get());
        const bool needsPassword = PQconnectionNeedsPassword(Conn_.get()) != 0;
        std::vector<const char*> keys, values;
        for (std::size_t i = 0; i < Keys_.size(); ++i) {
            keys.push_back(Keys_[i].c_str());
            values.push_back(Values_[i].c_str());
        }
        keys.push_back("connect_timeout");
        values.push_back("2");
        keys.push_back(nullptr);
        values.push_back(nullptr);
        if (PQpingParams(keys.data(), values.data(), 0) != PQPING_OK)
            Unreachable(FirstLine(text.c_str()));
        Conn_.reset();
        const auto has = [&text](std::string_view Part) { return text.find(Part) != std::string::npos; };
        // The server's own words follow; the lead says what to mend.
        const std::string user = User_.empty() ? "" : " " + User_;
        const std::string serverText = text.substr(text.find("FATAL:") == std::string::npos ? 0 : text.find("FATAL:"));
        if (needsPassword && !OpenPasswordFile_.empty())
            Refused("сервер требует пароль пользователя" + user + ", а файл паролей " + OpenPasswordFile_ +
                        " могут читать другие пользователи, поэтому он не используется: выполните chmod 600 " +
                        OpenPasswordFile_,
                    nullptr);
        if (needsPassword)
            Refused("сервер требует пароль пользователя" + user +
                        ", а он не задан: укажите его в файле паролей PostgreSQL (PGPASSFILE, " +
                        journal::DefaultPasswordFileShown() + ") или в адресе журнала",
                    nullptr);
        if (has("password authentication failed"))
            Refused("неверный пароль пользователя" + user, serverText.c_str());
        if (has("database \"") && has("does not exist"))
            Refused("на сервере нет базы данных " + Database_, serverText.c_str());
        if (has("role \"") && has("does not exist"))
            Refused("на сервере нет пользователя" + user, serverText.c_str());
        if (has("no pg_hba.conf entry"))
            Refused("сервер не принимает подключения с этого компьютера (pg_hba.conf)", serverText.c_str());
        Refused("сервер отказал в подключении", serverText.c_str());
    }

    // Sends one statement and waits for its result. A broken connection is unreachable; a
    // statement the server refuses raises EJournalError.
    TResult Execute(const std::string& Sql, const std::vector<std::optional<std::string>>& Parameters = {})
    {
        std::vector<const char*> values;
        for (const auto& value : Parameters)
            values.push_back(value ? value->c_str() : nullptr);
        if (!PQsendQueryParams(Conn_.get(), Sql.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0))
            Unreachable(FirstLine(PQerrorMessage(Conn_.get())));
        const auto deadline = TClock::now() + Timeouts_.Query;
        for (int flushed; (flushed = PQflush(Conn_.get())) != 0;) {
            if (flushed < 0)
                Unreachable(FirstLine(PQerrorMessage(Conn_.get())));
            WaitSocket(true, true, deadline, "запрос");
            if (!PQconsumeInput(Conn_.get()))
                Unreachable(FirstLine(PQerrorMessage(Conn_.get())));
        }
        TResult last;
        for (;;) {
            while (PQisBusy(Conn_.get())) {
                WaitSocket(true, false, deadline, "запрос");
                if (!PQconsumeInput(Conn_.get()))
                    Unreachable(FirstLine(PQerrorMessage(Conn_.get())));
            }
            TResult result(PQgetResult(Conn_.get()));
            if (!result)
                break;
            last = std::move(result);
        }
        if (!last || PQstatus(Conn_.get()) != CONNECTION_OK)
            Unreachable(FirstLine(PQerrorMessage(Conn_.get())));
        const ExecStatusType status = PQresultStatus(last.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const char* state = PQresultErrorField(last.get(), PG_DIAG_SQLSTATE);
            const std::string code = state ? state : "";
            // Class 08 (connection exception) and 57P (operator intervention: a server shut
            // down or its connections ended) come back when the server is going away.
            if (code.rfind("08", 0) == 0 || code.rfind("57P", 0) == 0)
                Unreachable(FirstLine(PQresultErrorMessage(last.get())));
            if (code == "42501")
                Refused("нет прав на таблицы журнала", PQresultErrorMessage(last.get()));
            Refused("сервер не выполнил запрос", PQresultErrorMessage(last.get()));
        }
        return last;
    }

    // The schema's version on the server: 0 before the version table exists.
    int ServerVersion()
    {
        const TResult table = Execute("SELECT to_regclass('kiv_journal_schema') IS NOT NULL");
        if (std::strcmp(PQgetvalue(table.get(), 0, 0), "t") != 0)
            return 0;
        const TResult current = Execute("SELECT coalesce(max(version), 0) FROM kiv_journal_schema");
        const int version = std::atoi(PQgetvalue(current.get(), 0, 0));
        if (version > static_cast<int>(Versions.size()))
            Refused("таблицы журнала на сервере созданы более новой версией программы (схема " +
                        std::to_string(version) + ")",
                    nullptr);
        return version;
    }

    // A station whose role may only insert and read works once the tables exist: the
    // statements that need the right to create run only when the version is behind.
    void Migrate()
    {
        if (ServerVersion() == static_cast<int>(Versions.size()))
            return;
        Execute("BEGIN");
        try {
            // Stations that start at once on a new database take turns here.
            Execute(std::string("SELECT pg_advisory_xact_lock(") + SchemaLockKey + ")");
            Execute("CREATE TABLE IF NOT EXISTS kiv_journal_schema (version integer PRIMARY KEY, "
                    "applied timestamptz NOT NULL DEFAULT now())");
            for (auto next = static_cast<std::size_t>(ServerVersion()); next < Versions.size(); ++next) {
                for (const char* statement : Versions[next])
                    Execute(statement);
                Execute("INSERT INTO kiv_journal_schema (version) VALUES ($1)", {std::to_string(next + 1)});
            }
            Execute("COMMIT");
        } catch (const EJournalServerUnreachable&) {
            throw;
        } catch (...) {
            try {
                Execute("ROLLBACK");
            } catch (const std::exception&) {
            }
            throw;
        }
    }

    TServerAddress Address_;
    TServerTimeouts Timeouts_;
    std::stop_token Stop_;
    std::string Password_, User_, Database_;
    // A password file that others may read, and that is therefore not used.
    std::string OpenPasswordFile_;
    std::vector<std::string> Keys_, Values_;
    TConn Conn_;
};

}  // namespace

TServerAddress ParseServerAddress(const std::string& Url)
{
    const TParsed parsed = ParseOrRaise(Url);
    const std::string host = ValueOr(parsed, "host", ValueOr(parsed, "hostaddr"));
    const std::string port = ValueOr(parsed, "port");
    std::string display = "postgresql://";
    if (const std::string user = ValueOr(parsed, "user"); !user.empty())
        display += user + '@';
    // A socket folder cannot stand in the host's place of a URL: it goes into the query.
    if (!host.empty() && host.front() == '/') {
        display += '/' + ValueOr(parsed, "dbname") + "?host=" + host;
        if (!port.empty())
            display += "&port=" + port;
    } else {
        display += host;
        if (!port.empty())
            display += ':' + port;
        display += '/' + ValueOr(parsed, "dbname");
    }
    // A client library without TLS (the Windows build's) would refuse such an address only when
    // connecting, in English, and the rows would wait for ever: it is refused here, with the
    // reason. Never plain in its place.
    std::string sslMode = ValueOr(parsed, "sslmode", journal::EnvironmentText("PGSSLMODE"));
    if (sslMode.empty() && ValueOr(parsed, "requiressl", journal::EnvironmentText("PGREQUIRESSL")) == "1")
        sslMode = "require";
    if (!PQsslAttribute(nullptr, "library") &&
        (sslMode == "require" || sslMode == "verify-ca" || sslMode == "verify-full"))
        throw EJournalError("Журнал " + display +
                            ": эта сборка программы не шифрует связь с сервером журнала (в ней "
                            "нет TLS), а адрес требует шифрования (sslmode=" + sslMode +
                            "). Уберите sslmode из адреса, если сеть линии это допускает");
    return {Url, display};
}

std::unique_ptr<IJournalServer> MakeJournalServer(const TServerAddress& Address, TServerTimeouts Timeouts,
                                                  std::stop_token Stop)
{
    return std::make_unique<TPostgresServer>(Address, Timeouts, std::move(Stop));
}

}  // namespace kiv
