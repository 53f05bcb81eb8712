#pragma once
// The journal's SQLite file: one connection (TConnection) with its prepared statements
// (TStatement) and write transactions (TTransaction). Opening to write makes the folder and
// the file when they are missing, switches the file to WAL (readers never wait for a writer,
// and two programs share it), commits with synchronous=FULL (a committed row survives a power
// cut), waits for another program's write lock up to the busy time-out, and brings the schema
// up to date: its version is PRAGMA user_version, with one migration step per version.
// Opening to read changes nothing on disk and needs no right to write: a read-only file or
// folder, a full disk, or a file another program is writing is read as it is.
// A database of another program (tables, but none of the journal's) is refused, never turned
// into a journal. Values reach SQL only as bound parameters.
//
// Errors: every failure raises EJournalError "Журнал PATH: reason", the reason in Russian for
// what a technician meets (журнал не найден, диск заполнен, нет доступа, занят другой
// программой, повреждён, не журнал).
// Threads: a connection belongs to the thread that opened it; open one per thread.

#include "JournalUnit.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace kiv::journal {

// The schema version this program writes. A file of a later version is refused.
inline constexpr int SchemaVersion = 1;

class TConnection;

class TStatement {
public:
    TStatement(TConnection& Owner, sqlite3_stmt* Statement) : Owner_(&Owner), Statement_(Statement) {}
    ~TStatement();
    TStatement(TStatement&& Other) noexcept;
    TStatement& operator=(TStatement&&) = delete;
    TStatement(const TStatement&) = delete;

    // Parameters count from 1. An empty optional binds NULL.
    TStatement& Bind(int Index, std::string_view Text);
    TStatement& Bind(int Index, std::int64_t Value);
    TStatement& Bind(int Index, double Value);
    TStatement& BindNull(int Index);
    template <class T>
    TStatement& Bind(int Index, const std::optional<T>& Value)
    {
        return Value ? Bind(Index, static_cast<std::int64_t>(*Value)) : BindNull(Index);
    }

    // The next row: true while there is one. Ends by resetting the statement.
    bool Step();
    // Runs a statement that returns no rows, then resets it.
    void Run();
    // Ready for new parameters; the earlier ones are cleared.
    void Reset();

    std::string Text(int Column) const;
    std::optional<std::int64_t> Integer(int Column) const;
    double Real(int Column) const;

private:
    TConnection* Owner_;
    sqlite3_stmt* Statement_;
};

enum class TOpenMode {
    Create,    // read and write; the folder and the file are made when missing
    Existing,  // read and write a journal that exists; "журнал не найден" otherwise
    Read,      // only read a journal that exists; nothing on disk changes
};

class TConnection {
public:
    TConnection(std::string Path, std::chrono::milliseconds BusyTimeout, TOpenMode Mode = TOpenMode::Create);
    ~TConnection();
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    TStatement Prepare(std::string_view Sql);
    // Runs statements without parameters (schema, pragmas).
    void Execute(const char* Sql);
    // Raises the EJournalError for a failed call that returned Code.
    [[noreturn]] void Raise(int Code) const;
    // Raises EJournalError unless this program may write the file: opened read-only, or the
    // write lock cannot be taken.
    void CheckWritable();
    // How long a call waits for another program's lock from now on.
    void SetBusyTimeout(std::chrono::milliseconds Timeout);
    std::chrono::milliseconds BusyTimeout() const { return BusyTimeout_; }
    const std::string& Path() const { return Path_; }
    // False for a file made empty that no program has written a journal into yet (only a
    // reading connection sees one: a writing one creates the tables).
    bool HasJournal();

private:
    void Open(const std::string& Name, int Flags, std::chrono::milliseconds BusyTimeout);
    void OpenForReading(std::chrono::milliseconds BusyTimeout);
    void Migrate();
    // The version of a file that holds a journal; refuses a database of another program.
    int JournalVersion();

    std::string Path_;
    std::chrono::milliseconds BusyTimeout_;
    sqlite3* Db_ = nullptr;
};

// Another busy time-out for as long as it lives, then the connection's own again.
class TBusyWait {
public:
    TBusyWait(TConnection& Connection, std::chrono::milliseconds Timeout)
        : Connection_(Connection), Saved_(Connection.BusyTimeout())
    {
        Connection_.SetBusyTimeout(Timeout);
    }
    ~TBusyWait() { Connection_.SetBusyTimeout(Saved_); }
    TBusyWait(const TBusyWait&) = delete;
    TBusyWait& operator=(const TBusyWait&) = delete;

private:
    TConnection& Connection_;
    std::chrono::milliseconds Saved_;
};

// BEGIN IMMEDIATE: the write lock is taken at once (waiting up to the busy time-out), so a
// transaction never fails half-way for a lock another program holds. Rolled back unless
// committed.
class TTransaction {
public:
    explicit TTransaction(TConnection& Connection);
    ~TTransaction();
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;
    void Commit();

private:
    TConnection& Connection_;
    bool Open_ = true;
};

// A new random UUID (version 4), from SQLite's generator, which the system seeds.
std::string NewUuid();

}  // namespace kiv::journal
