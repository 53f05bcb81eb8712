/*
 * Keeps the journal in an SQLite table, one row per operation, and serves as the queue of rows
 * bound for a journal server. Begin inserts a row as started, Progress updates its page count, and
 * Finish overwrites it under the same Id; MarkInterrupted closes rows whose process has gone.
 * Closed rows that name a server are handed out by Unsent until MarkSent stamps them. Everything
 * runs on one connection, and the statements prepared in the constructor are reused from call to
 * call, so their bindings and cursors are shared state.
 */
#include "SqliteJournal.h"

#include "JournalPlatform.h"
#include "JournalTime.h"

#include <utility>

namespace kiv {

using journal::TStatement;
using journal::TTransaction;

namespace {

// The first 21 parameters are the journal columns, in the order that Store binds and
// ReadJournalEntry reads; the last three say who owns the row and which server it is for. A new
// column has to be added in all of these places, in UpsertTail and in the numbering here.
constexpr const char* InsertSql =
    "INSERT INTO journal (" KIV_JOURNAL_COLUMNS ", owner_host, owner, server) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
    "?21, ?22, ?23, ?24)";

// A finished row keeps who began it; an entry never begun is inserted whole.
constexpr const char* UpsertTail =
    " ON CONFLICT (id) DO UPDATE SET started = excluded.started, ended = excluded.ended, "
    "station = excluded.station, operator = excluded.operator, "
    "program_version = excluded.program_version, port = excluded.port, "
    "device_type = excluded.device_type, device_name = excluded.device_name, "
    "version_before = excluded.version_before, mac = excluded.mac, "
    "file_name = excluded.file_name, file_sha256 = excluded.file_sha256, "
    "file_app_version = excluded.file_app_version, operation = excluded.operation, "
    "result = excluded.result, pages_written = excluded.pages_written, "
    "seconds = excluded.seconds, message = excluded.message, complete = excluded.complete, "
    "warning = excluded.warning";

}  // namespace

// Expects Row to stand on a row whose first 21 columns are KIV_JOURNAL_COLUMNS. Result columns
// count from 0 while parameters count from 1, so column 10 here is parameter 11 in Store.
TJournalEntry ReadJournalEntry(const TStatement& Row)
{
    TJournalEntry entry;
    entry.Id = Row.Text(0);
    entry.Started = journal::ParseUtcText(Row.Text(1));
    entry.Ended = journal::ParseUtcText(Row.Text(2));
    entry.Station = Row.Text(3);
    entry.Operator = Row.Text(4);
    entry.ProgramVersion = Row.Text(5);
    entry.Port = Row.Text(6);
    if (const auto type = Row.Integer(7))
        entry.DeviceType = static_cast<std::int32_t>(*type);
    entry.DeviceName = Row.Text(8);
    if (const auto version = Row.Integer(9))
        entry.VersionBefore = static_cast<std::int32_t>(*version);
    if (const auto mac = Row.Integer(10))
        entry.MAC = static_cast<std::uint32_t>(*mac);
    entry.FileName = Row.Text(11);
    entry.FileSha256 = Row.Text(12);
    if (const auto version = Row.Integer(13))
        entry.FileAppVersion = static_cast<std::int32_t>(*version);
    entry.Operation = Row.Text(14);
    entry.Result = Row.Text(15);
    entry.PagesWritten = static_cast<std::int32_t>(Row.Integer(16).value_or(0));
    entry.Seconds = Row.Real(17);
    entry.Message = Row.Text(18);
    // Three states survive the round trip: no value means that nothing is known of a write having
    // begun, 0 a half-written device, anything else a complete one.
    if (const auto complete = Row.Integer(19))
        entry.Complete = *complete != 0;
    entry.Warning = Row.Text(20);
    return entry;
}

// Extra is pasted straight after the column list, so it must bring its own leading comma; its
// columns then start at index 21, past those that ReadJournalEntry uses. With BindResult false the
// result filter is left out even when Filter holds one.
TStatement SelectJournalRows(journal::TConnection& Connection, const TJournalFilter& Filter, const char* Extra,
                             bool BindResult)
{
    // Each condition switches itself off when its parameter is NULL, which is what SQLite takes an
    // unbound parameter to be; one statement text thus serves every mix of filters. The period
    // includes Since and excludes Until: with Until at 2026-05-02T00:00:00.000Z, an entry of
    // 23:59:59.999 the evening before is still found. The id settles the order of entries started
    // in the same millisecond.
    TStatement select = Connection.Prepare(
        std::string("SELECT " KIV_JOURNAL_COLUMNS) + Extra +
        " FROM journal WHERE (?1 IS NULL OR started >= ?1) AND (?2 IS NULL OR started < ?2) AND "
        "(?3 IS NULL OR mac = ?3) AND (?4 IS NULL OR port = ?4) AND (?5 IS NULL OR result = ?5) ORDER BY " +
        (Filter.NewestFirst ? "started DESC, id DESC" : "started, id"));
    const auto bindText = [&select](int Index, const std::optional<std::string>& Value) {
        if (Value)
            select.Bind(Index, std::string_view(*Value));
    };
    bindText(1, Filter.Since ? std::optional(journal::UtcText(*Filter.Since)) : std::nullopt);
    bindText(2, Filter.Until ? std::optional(journal::UtcText(*Filter.Until)) : std::nullopt);
    select.Bind(3, Filter.MAC);
    bindText(4, Filter.Port);
    if (BindResult)
        bindText(5, Filter.Result);
    return select;
}

namespace {

std::vector<TJournalEntry> ReadAll(TStatement& Statement)
{
    std::vector<TJournalEntry> entries;
    while (Statement.Step())
        entries.push_back(ReadJournalEntry(Statement));
    return entries;
}

}  // namespace

// The statements are prepared on Connection_, and Connection_ is built from Options_, so the class
// must declare them in that order: members are initialised as declared, not as listed here.
// LastWrite_ picks the newest row that bears on the device's contents: a write that began or was
// cut off, or a comparison that found a difference. A write at 10:00 followed by a "different"
// comparison at 11:00 yields the comparison. The PostgreSQL LastWrite uses the same conditions,
// and both must change together to give the same answers.
TSqliteJournal::TSqliteJournal(std::string Path, TSqliteJournalOptions Options)
    : Options_(std::move(Options)),
      Connection_(std::move(Path), Options_.BusyTimeout, Options_.Mode),
      Owner_(journal::ThisProcessToken()),
      OwnerHost_(journal::HostName()),
      Insert_(Connection_.Prepare(InsertSql)),
      Upsert_(Connection_.Prepare(std::string(InsertSql) + UpsertTail)),
      LastWrite_(Connection_.Prepare(
          "SELECT started, result, file_sha256, complete, operation FROM journal WHERE "
          "device_type = ?1 AND mac = ?2 AND ((operation = 'write' AND (complete IS NOT NULL OR "
          "result IN ('начата', 'прервана'))) OR (operation = 'compare' AND result = 'different')) "
          "ORDER BY started DESC LIMIT 1")),
      Progress_(Connection_.Prepare(
          "UPDATE journal SET pages_written = ?2, complete = ?3 WHERE id = ?1 AND result = 'начата'"))
{
}

TSqliteJournal::~TSqliteJournal() = default;

// Serves both Insert_ and Upsert_, which take the same 24 parameters. Every parameter is set on
// each call, to a value or to NULL, so nothing of the previous entry carries over.
void TSqliteJournal::Store(TStatement& Statement, const TJournalEntry& Entry)
{
    const auto text = [](const std::string& Value) { return std::string_view(Value); };
    Statement.Bind(1, text(Entry.Id));
    Statement.Bind(2, journal::UtcText(Entry.Started));
    // An operation still running has no end; NULL records that instead of an empty text.
    if (Entry.Ended == TJournalEntry{}.Ended)
        Statement.BindNull(3);
    else
        Statement.Bind(3, journal::UtcText(Entry.Ended));
    Statement.Bind(4, text(Entry.Station)).Bind(5, text(Entry.Operator));
    Statement.Bind(6, text(Entry.ProgramVersion)).Bind(7, text(Entry.Port));
    Statement.Bind(8, Entry.DeviceType).Bind(9, text(Entry.DeviceName));
    Statement.Bind(10, Entry.VersionBefore).Bind(11, Entry.MAC);
    Statement.Bind(12, text(Entry.FileName)).Bind(13, text(Entry.FileSha256));
    Statement.Bind(14, Entry.FileAppVersion).Bind(15, text(Entry.Operation));
    Statement.Bind(16, text(Entry.Result)).Bind(17, std::int64_t{Entry.PagesWritten});
    Statement.Bind(18, Entry.Seconds).Bind(19, text(Entry.Message));
    Statement.Bind(20, Entry.Complete).Bind(21, text(Entry.Warning));
    // These reach the table only when the row is new: the update branch of Upsert_ leaves them
    // out, so MarkInterrupted goes on judging the row by the process that began it.
    Statement.Bind(22, text(OwnerHost_)).Bind(23, text(Owner_));
    // A NULL server equals nothing in SQL, so such a row never shows up in Unsent or UnsentCount.
    if (Options_.Server.empty())
        Statement.BindNull(24);
    else
        Statement.Bind(24, text(Options_.Server));
    Statement.Run();
}

void TSqliteJournal::Begin(TJournalEntry& Entry)
{
    // The Id and start time are written into the caller's entry, because Progress and Finish find
    // the row by that Id. An Id already in the journal makes Insert_ fail; it does not overwrite
    // the older row.
    if (Entry.Id.empty())
        Entry.Id = journal::NewUuid();
    if (Entry.Started == TJournalEntry{}.Started)
        Entry.Started = std::chrono::system_clock::now();
    Entry.Result = JournalStartedResult;
    // A statement outside a transaction commits by itself: the row is on disk when Run returns.
    Store(Insert_, Entry);
}

void TSqliteJournal::Finish(const TJournalEntry& Entry)
{
    // The caller's entry is const, so missing fields are filled in on a copy. An Id made here is
    // therefore not seen by the caller.
    TJournalEntry entry = Entry;
    if (entry.Id.empty())
        entry.Id = journal::NewUuid();
    if (entry.Started == TJournalEntry{}.Started)
        entry.Started = std::chrono::system_clock::now();
    Store(Upsert_, entry);
    // Runs only after the row is stored, so a listener that looks for unsent rows finds this one;
    // when Store raises, it is not called. It runs on the caller's thread and delays the return.
    if (Options_.OnFinished)
        Options_.OnFinished();
}

bool TSqliteJournal::Progress(const TJournalEntry& Entry)
{
    // A write must not wait for another program's lock: this update is skipped, the next
    // one or the result carries the count.
    const journal::TBusyWait noWait(Connection_, std::chrono::milliseconds(0));
    // A journal error here becomes false, so the operation in progress is not broken off for a
    // page count. The statement touches only rows still marked as started, so a late call cannot
    // alter a finished one.
    try {
        Progress_.Bind(1, std::string_view(Entry.Id)).Bind(2, std::int64_t{Entry.PagesWritten});
        Progress_.Bind(3, Entry.Complete);
        Progress_.Run();
        return true;
    } catch (const EJournalError&) {
        return false;
    }
}

std::optional<TLastWrite> TSqliteJournal::LastWrite(std::int32_t DeviceType, std::uint32_t MAC)
{
    // Widening to 64 bits keeps a MAC above 2147483647 positive: 4000000000 is looked up as that
    // number, not as a negative one.
    LastWrite_.Bind(1, std::int64_t{DeviceType}).Bind(2, std::int64_t{MAC});
    if (!LastWrite_.Step())
        return std::nullopt;
    TLastWrite last;
    last.Started = journal::ParseUtcText(LastWrite_.Text(0));
    last.Result = LastWrite_.Text(1);
    last.FileSha256 = LastWrite_.Text(2);
    if (const auto complete = LastWrite_.Integer(3))
        last.Complete = *complete != 0;
    last.Operation = LastWrite_.Text(4);
    // Step was not run to the end of the result, so the statement would stay open and hold its
    // read lock on the database until the next use.
    LastWrite_.Reset();
    return last;
}

bool TSqliteJournal::HasVerifiedWrite(std::int32_t DeviceType, std::uint32_t MAC,
                                      const std::string& FileSha256)
{
    // The single newest relevant row decides: an earlier good write of the same file does not
    // count once something later has come between.
    return IsVerifiedWriteOf(LastWrite(DeviceType, MAC), FileSha256);
}

std::vector<TJournalEntry> TSqliteJournal::Select(const TJournalFilter& Filter)
{
    TStatement select = SelectJournalRows(Connection_, Filter);
    return ReadAll(select);
}

std::size_t TSqliteJournal::MarkInterrupted()
{
    // Read first: the write lock is taken only when there is something to mark, so programs
    // starting beside a long transaction of another one do not wait for it.
    TStatement unfinished = Connection_.Prepare(
        "SELECT id, owner FROM journal WHERE result = 'начата' AND owner_host = ?1");
    // Whether a process still runs can only be asked on its own computer, so rows begun on other
    // hosts are left alone.
    unfinished.Bind(1, std::string_view(OwnerHost_));
    std::vector<std::string> gone;
    // This process's own rows are skipped, since they may belong to operations under way. Ids are
    // gathered first and changed after the loop.
    while (unfinished.Step())
        if (const std::string owner = unfinished.Text(1); owner != Owner_ && !journal::ProcessRunning(owner))
            gone.push_back(unfinished.Text(0));
    if (gone.empty())
        return 0;
    TTransaction transaction(Connection_);
    // Pages that went out leave the device half-written whatever the last update said.
    TStatement mark = Connection_.Prepare(
        "UPDATE journal SET result = 'прервана', message = ?2, complete = CASE WHEN "
        "pages_written > 0 THEN 0 ELSE complete END WHERE id = ?1 AND result = 'начата'");
    // The update checks the result again, because the owner's row may have been closed between the
    // read and the lock; that result then stands. A row with 12 pages written gets complete = 0,
    // while one with 0 pages keeps what it had.
    for (const std::string& id : gone) {
        mark.Bind(1, std::string_view(id)).Bind(2, std::string_view(JournalInterruptedMessage));
        mark.Run();
    }
    transaction.Commit();
    return gone.size();
}

// Oldest first, at most Limit rows, and without operations still running, whose rows will change.
// Reading does not take rows off the queue: the same ones come back until MarkSent is called, and
// a repeated delivery does no harm because the server's insert ignores an id it already has.
std::vector<TJournalEntry> TSqliteJournal::Unsent(const std::string& Server, std::size_t Limit)
{
    TStatement select = Connection_.Prepare(
        "SELECT " KIV_JOURNAL_COLUMNS " FROM journal WHERE server = ?1 AND sent IS NULL AND "
        "result <> 'начата' ORDER BY started, id LIMIT ?2");
    select.Bind(1, std::string_view(Server)).Bind(2, static_cast<std::int64_t>(Limit));
    return ReadAll(select);
}

std::size_t TSqliteJournal::UnsentCount(const std::string& Server)
{
    // The conditions must stay the same as in Unsent, or the count will not match the rows handed
    // out.
    TStatement count = Connection_.Prepare(
        "SELECT count(*) FROM journal WHERE server = ?1 AND sent IS NULL AND result <> 'начата'");
    count.Bind(1, std::string_view(Server));
    const std::size_t rows = count.Step() ? static_cast<std::size_t>(count.Integer(0).value_or(0)) : 0;
    count.Reset();
    return rows;
}

// To be called after the server has confirmed the rows, since a stamped row is not offered again.
// All stamps go into one commit and carry the same time.
void TSqliteJournal::MarkSent(const std::vector<std::string>& Ids)
{
    // Returns before a transaction is opened, so an empty batch costs no lock.
    if (Ids.empty())
        return;
    TTransaction transaction(Connection_);
    TStatement mark = Connection_.Prepare("UPDATE journal SET sent = ?2 WHERE id = ?1");
    const std::string now = journal::UtcText(std::chrono::system_clock::now());
    for (const std::string& id : Ids) {
        mark.Bind(1, std::string_view(id)).Bind(2, std::string_view(now));
        mark.Run();
    }
    transaction.Commit();
}

}  // namespace kiv
