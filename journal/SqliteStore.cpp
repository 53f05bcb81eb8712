#include "SqliteStore.h"

#include "JournalPlatform.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace kiv::journal {
namespace {

// One step per schema version: Steps[v - 1] turns version v - 1 into v.
const char* const Steps[] = {
    // 1: the journal. `server` names where a row is delivered (a server's address without
    // password; NULL: kept here only) and `sent` when the server confirmed it. `owner_host`
    // and `owner` name the process that began the row, to tell a row still running from
    // one whose program was killed.
    R"(CREATE TABLE journal (
         id TEXT PRIMARY KEY NOT NULL,
         started TEXT NOT NULL,
         ended TEXT,
         station TEXT NOT NULL DEFAULT '',
         operator TEXT NOT NULL DEFAULT '',
         program_version TEXT NOT NULL DEFAULT '',
         port TEXT NOT NULL DEFAULT '',
         device_type INTEGER,
         device_name TEXT NOT NULL DEFAULT '',
         version_before INTEGER,
         mac INTEGER,
         file_name TEXT NOT NULL DEFAULT '',
         file_sha256 TEXT NOT NULL DEFAULT '',
         file_app_version INTEGER,
         operation TEXT NOT NULL,
         result TEXT NOT NULL,
         pages_written INTEGER NOT NULL DEFAULT 0,
         seconds REAL NOT NULL DEFAULT 0,
         message TEXT NOT NULL DEFAULT '',
         complete INTEGER,
         warning TEXT NOT NULL DEFAULT '',
         owner_host TEXT NOT NULL DEFAULT '',
         owner TEXT NOT NULL DEFAULT '',
         server TEXT,
         sent TEXT);
       CREATE INDEX journal_started ON journal (started);
       CREATE INDEX journal_device ON journal (device_type, mac, started);
       CREATE INDEX journal_unsent ON journal (server) WHERE server IS NOT NULL AND sent IS NULL;
       CREATE INDEX journal_unfinished ON journal (owner_host) WHERE result = 'начата';)",
};
static_assert(std::size(Steps) == SchemaVersion, "one migration step per schema version");

std::filesystem::path PathOf(const std::string& Utf8)
{
    return std::filesystem::path(std::u8string(Utf8.begin(), Utf8.end()));
}

std::string Utf8(const std::filesystem::path& Path)
{
    const std::u8string text = Path.u8string();
    return std::string(text.begin(), text.end());
}

// Opens Path without locks or WAL files: for a journal in a folder that cannot take them.
std::string ImmutableUri(const std::string& Path)
{
    std::string path = Path;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string uri = path.size() > 1 && path[1] == ':' ? "file:///" : "file:";
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri + "?immutable=1";
}

std::string Reason(sqlite3* Db, int Code)
{
    const int systemCode = Db ? sqlite3_system_errno(Db) : 0;
    switch (Code & 0xFF) {
    case SQLITE_FULL:
        return "диск заполнен";
    case SQLITE_CANTOPEN:
        return systemCode != 0 ? SystemErrorReason(systemCode) : "файл нельзя открыть";
    case SQLITE_IOERR:
        // The system's code of a failed write is often gone by the time SQLite reports it.
        if (systemCode != 0)
            return SystemErrorReason(systemCode);
        switch (Code) {
        case SQLITE_IOERR_WRITE:
        case SQLITE_IOERR_FSYNC:
        case SQLITE_IOERR_DIR_FSYNC:
        case SQLITE_IOERR_TRUNCATE:
        case SQLITE_IOERR_SHMSIZE:
            return "не удалось записать на диск (нет места или диск недоступен)";
        case SQLITE_IOERR_READ:
        case SQLITE_IOERR_SHORT_READ:
            return "не удалось прочитать с диска";
        default:
            return "ошибка ввода-вывода";
        }
    case SQLITE_READONLY:
        return "нет прав на запись";
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return "нет доступа";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "занят другой программой дольше, чем программа готова ждать";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return "файл повреждён или не является журналом";
    default:
        return std::string(sqlite3_errstr(Code)) + (Db ? std::string(" (") + sqlite3_errmsg(Db) + ')' : "");
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------

TStatement::~TStatement() { sqlite3_finalize(Statement_); }

TStatement::TStatement(TStatement&& Other) noexcept
    : Owner_(Other.Owner_), Statement_(std::exchange(Other.Statement_, nullptr))
{
}

TStatement& TStatement::Bind(int Index, std::string_view Text)
{
    const int code = sqlite3_bind_text(Statement_, Index, Text.data(), static_cast<int>(Text.size()),
                                       SQLITE_TRANSIENT);
    if (code != SQLITE_OK)
        Owner_->Raise(code);
    return *this;
}

TStatement& TStatement::Bind(int Index, std::int64_t Value)
{
    const int code = sqlite3_bind_int64(Statement_, Index, Value);
    if (code != SQLITE_OK)
        Owner_->Raise(code);
    return *this;
}

TStatement& TStatement::Bind(int Index, double Value)
{
    const int code = sqlite3_bind_double(Statement_, Index, Value);
    if (code != SQLITE_OK)
        Owner_->Raise(code);
    return *this;
}

TStatement& TStatement::BindNull(int Index)
{
    const int code = sqlite3_bind_null(Statement_, Index);
    if (code != SQLITE_OK)
        Owner_->Raise(code);
    return *this;
}

bool TStatement::Step()
{
    const int code = sqlite3_step(Statement_);
    if (code == SQLITE_ROW)
        return true;
    Reset();
    if (code != SQLITE_DONE)
        Owner_->Raise(code);
    return false;
}

void TStatement::Run()
{
    while (Step()) {
    }
}

void TStatement::Reset()
{
    sqlite3_reset(Statement_);
    sqlite3_clear_bindings(Statement_);
}

std::string TStatement::Text(int Column) const
{
    const auto* text = sqlite3_column_text(Statement_, Column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(Statement_, Column)))
                : std::string();
}

std::optional<std::int64_t> TStatement::Integer(int Column) const
{
    if (sqlite3_column_type(Statement_, Column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(Statement_, Column);
}

double TStatement::Real(int Column) const { return sqlite3_column_double(Statement_, Column); }

// ---------------------------------------------------------------------------------------

TConnection::TConnection(std::string Path, std::chrono::milliseconds BusyTimeout, TOpenMode Mode)
    : Path_(std::move(Path)), BusyTimeout_(BusyTimeout)
{
    const auto file = PathOf(Path_);
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // /dev/null and the like would take a journal's writes and lose them, or fail with an
    // unrelated reason.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw EJournalError("Журнал " + Path_ + ": это не файл журнала (папка или устройство)");
    if (status.type() == std::filesystem::file_type::not_found && Mode != TOpenMode::Create)
        throw EJournalError("Журнал " + Path_ + ": журнал не найден");
    if (Mode == TOpenMode::Read) {
        OpenForReading(BusyTimeout);
        return;
    }
    const auto folder = file.parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec)
            throw EJournalError("Журнал " + Path_ + ": не удалось создать папку " + Utf8(folder) + ": " +
                                SystemErrorReason(ec.value()));
    }
    const bool existed = std::filesystem::exists(status);
    try {
        Open(Path_, SQLITE_OPEN_READWRITE | (Mode == TOpenMode::Create ? SQLITE_OPEN_CREATE : 0), BusyTimeout);
    } catch (const EJournalError&) {
        // SQLite retries a file it could not create as read-only, and reports that retry's
        // "no such file": the folder is what refused.
        if (!existed && !std::filesystem::exists(file, ec) && std::filesystem::is_directory(folder.empty() ? "." : folder, ec))
            throw EJournalError("Журнал " + Path_ + ": нет прав на запись в папку " +
                                (folder.empty() ? std::string(".") : Utf8(folder)) + ", файл журнала не создать");
        throw;
    }
    // Programs that start together on a new file race for its locks while one of them changes
    // the journal mode, and SQLite answers some of those races "busy" at once, without waiting
    // for the busy time-out: the whole start is tried again until that time-out has passed.
    const auto deadline = std::chrono::steady_clock::now() + BusyTimeout;
    for (;;) {
        try {
            // Another program's database is refused before anything in it changes.
            JournalVersion();
            // WAL stays set in the file; asking again is free.
            Execute("PRAGMA journal_mode=WAL");
            Execute("PRAGMA synchronous=FULL");
            Migrate();
            return;
        } catch (const EJournalError&) {
            const int code = sqlite3_errcode(Db_) & 0xff;
            if ((code == SQLITE_BUSY || code == SQLITE_LOCKED) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            sqlite3_close(Db_);
            Db_ = nullptr;
            throw;
        } catch (...) {
            sqlite3_close(Db_);
            Db_ = nullptr;
            throw;
        }
    }
}

void TConnection::Open(const std::string& Name, int Flags, std::chrono::milliseconds BusyTimeout)
{
    const int code = sqlite3_open_v2(Name.c_str(), &Db_, Flags, nullptr);
    if (code != SQLITE_OK) {
        try {
            Raise(code);
        } catch (...) {
            sqlite3_close(Db_);
            Db_ = nullptr;
            throw;
        }
    }
    sqlite3_extended_result_codes(Db_, 1);
    sqlite3_busy_timeout(Db_, static_cast<int>(BusyTimeout.count()));
}

void TConnection::OpenForReading(std::chrono::milliseconds BusyTimeout)
{
    std::optional<EJournalError> first;
    try {
        // A reader is one thread's own (see TJournalReader): SQLite's locks around each call
        // would only cost time on a long listing.
        Open(Path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, BusyTimeout);
        // The first read opens the WAL's index, which needs a file beside the journal.
        JournalVersion();
        return;
    } catch (const EJournalError& e) {
        sqlite3_close(Db_);
        Db_ = nullptr;
        first = e;
    }
    // An empty or missing WAL, and no right or room for its index: nothing is in a WAL, so
    // the file alone is the whole journal, read without locks.
    std::error_code ec;
    const auto walSize = std::filesystem::file_size(PathOf(Path_ + "-wal"), ec);
    if (!ec && walSize > 0)
        throw *first;
    try {
        Open(ImmutableUri(Path_), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, BusyTimeout);
        JournalVersion();
    } catch (const EJournalError&) {
        sqlite3_close(Db_);
        Db_ = nullptr;
        throw *first;
    }
}

TConnection::~TConnection() { sqlite3_close(Db_); }

void TConnection::Raise(int Code) const
{
    throw EJournalError("Журнал " + Path_ + ": " + Reason(Db_, Code));
}

void TConnection::CheckWritable()
{
    // SQLite opens a file it may not write read-only without a word; the first insert would fail.
    if (sqlite3_db_readonly(Db_, "main") == 1)
        Raise(SQLITE_READONLY);
    // The write lock, not waited for: a file another program writes now is no refusal.
    const TBusyWait noWait(*this, std::chrono::milliseconds(0));
    const int code = sqlite3_exec(Db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (code == SQLITE_OK)
        sqlite3_exec(Db_, "ROLLBACK", nullptr, nullptr, nullptr);
    else if ((code & 0xFF) != SQLITE_BUSY && (code & 0xFF) != SQLITE_LOCKED)
        Raise(code);
}

void TConnection::SetBusyTimeout(std::chrono::milliseconds Timeout)
{
    BusyTimeout_ = Timeout;
    sqlite3_busy_timeout(Db_, static_cast<int>(Timeout.count()));
}

TStatement TConnection::Prepare(std::string_view Sql)
{
    sqlite3_stmt* statement = nullptr;
    const int code = sqlite3_prepare_v3(Db_, Sql.data(), static_cast<int>(Sql.size()),
                                        SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (code != SQLITE_OK)
        Raise(code);
    return TStatement(*this, statement);
}

void TConnection::Execute(const char* Sql)
{
    const int code = sqlite3_exec(Db_, Sql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        Raise(code);
}

int TConnection::JournalVersion()
{
    // One statement, so one snapshot: another program may be making the schema right now, and
    // reading the version before and the tables after its commit would look like another
    // program's database.
    TStatement state = Prepare(
        "SELECT (SELECT user_version FROM pragma_user_version), "
        "(SELECT count(*) FROM sqlite_master WHERE type = 'table'), "
        "(SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'journal')");
    const bool read = state.Step();
    const int version = read ? static_cast<int>(state.Integer(0).value_or(0)) : 0;
    const bool anyTable = read && state.Integer(1).value_or(0) > 0;
    const bool journalTable = read && state.Integer(2).value_or(0) > 0;
    state.Reset();
    const auto foreign = [this] {
        return EJournalError("Журнал " + Path_ +
                             ": файл — база данных другой программы, а не журнал; укажите другой файл");
    };
    if (!journalTable) {
        // An empty file is a journal that no program has begun yet.
        if (version == 0 && !anyTable)
            return 0;
        throw foreign();
    }
    if (version > SchemaVersion)
        throw EJournalError("Журнал " + Path_ + ": создан более новой версией программы (схема " +
                            std::to_string(version) + ", эта программа знает до " +
                            std::to_string(SchemaVersion) + ")");
    // A table of that name in another program's database has other columns.
    sqlite3_stmt* probe = nullptr;
    const int code = sqlite3_prepare_v2(
        Db_, "SELECT id, started, ended, result, pages_written, owner_host, owner, server, sent FROM journal",
        -1, &probe, nullptr);
    sqlite3_finalize(probe);
    if (version < 1 || code != SQLITE_OK)
        throw foreign();
    return version;
}

bool TConnection::HasJournal() { return JournalVersion() > 0; }

void TConnection::Migrate()
{
    if (JournalVersion() == SchemaVersion)
        return;
    TTransaction transaction(*this);
    // Another program may have migrated while this one waited for the lock.
    for (int version = JournalVersion(); version < SchemaVersion; ++version) {
        Execute(Steps[version]);
        Execute(("PRAGMA user_version=" + std::to_string(version + 1)).c_str());
    }
    transaction.Commit();
}

// ---------------------------------------------------------------------------------------

TTransaction::TTransaction(TConnection& Connection) : Connection_(Connection)
{
    Connection_.Execute("BEGIN IMMEDIATE");
}

TTransaction::~TTransaction()
{
    if (Open_) {
        try {
            Connection_.Execute("ROLLBACK");
        } catch (const std::exception&) {
            // A failed commit may have rolled back already.
        }
    }
}

void TTransaction::Commit()
{
    Connection_.Execute("COMMIT");
    Open_ = false;
}

std::string NewUuid()
{
    unsigned char bytes[16];
    sqlite3_randomness(sizeof bytes, bytes);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

}  // namespace kiv::journal
