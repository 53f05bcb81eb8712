// The journal's SQLite file: rows as they are begun and finished, the file's settings and
// schema versions, the last write that decides "already written", rows of killed programs,
// the rows that wait for a server, and many writers at once.

#include "JournalPlatform.h"
#include "JournalRows.h"
#include "JournalTime.h"
#include "SqliteJournal.h"
#include "SqliteStore.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace {

using namespace kiv;
using namespace kiv::test;
using namespace std::chrono_literals;

// An entry with no Id, Started, Result or Complete set, so each test adds what it is about and the
// rest stays at its default. Device type 56 with MAC 0x00A1B2C3 is the pair that the
// HasVerifiedWrite checks ask for.
TJournalEntry SampleEntry()
{
    TJournalEntry entry;
    entry.Station = "Линия-1";
    entry.Operator = "Иванов";
    entry.ProgramVersion = "1.2.5";
    entry.Port = "/dev/ttyUSB0";
    entry.DeviceType = 56;
    entry.DeviceName = "Кив-9Р охранно-пожарный (56)";
    entry.VersionBefore = 20;
    entry.MAC = 0x00A1B2C3;
    entry.FileName = "прошивка.kfu";
    entry.FileSha256 = std::string(64, 'a');
    entry.FileAppVersion = 21;
    entry.Operation = "write";
    return entry;
}

class SqliteJournalTest : public TTempDirTest {
protected:
    // Gives the same path on each call, so two journals opened on it within a test are two
    // connections to one file.
    std::string File() const { return PathOf("data/journal.sqlite"); }

};

// A finished write of Sha into the sample device, Minutes after a fixed moment.
void Write(TSqliteJournal& Journal, int Minutes, const std::string& Result, const std::string& Sha,
           std::optional<bool> Complete, const std::string& Operation = "write")
{
    TJournalEntry entry = SampleEntry();
    // The explicit start time fixes the order of rows however fast the test runs: Minutes 1
    // becomes 10:01:00. Begin is skipped, so the row arrives already finished.
    entry.Started = journal::ParseUtcText("2026-05-01T10:00:00.000Z") + std::chrono::minutes(Minutes);
    entry.Operation = Operation;
    entry.FileSha256 = Sha;
    entry.Result = Result;
    entry.Complete = Complete;
    Journal.Finish(entry);
}

TEST_F(SqliteJournalTest, BeginCommitsTheStartForEveryReaderAndFinishCompletesEveryField)
{
    TSqliteJournal writer(File());
    TSqliteJournal reader(File());  // another connection, as another program would have
    TJournalEntry entry = SampleEntry();
    // Begin fills in entry.Id, and the same object must go to Finish later; that is how one row is
    // completed instead of a second one added.
    writer.Begin(entry);
    // 36 characters are 32 hex digits and 4 hyphens. Index 14 comes after 8 + 1 + 4 + 1
    // characters, so it is the version digit that opens the third group.
    ASSERT_EQ(entry.Id.size(), 36u);
    EXPECT_EQ(entry.Id[14], '4');  // a version 4 UUID

    // The reader has its own connection, so it can see the row only if Begin has already committed
    // it.
    std::vector<TJournalEntry> rows = reader.Select({});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Result, JournalStartedResult);
    EXPECT_EQ(rows[0].MAC, 0x00A1B2C3u);
    // A row still running has no end time and reads back as the default value.
    EXPECT_EQ(rows[0].Ended, TJournalEntry{}.Ended);

    entry.Result = "ok";
    entry.PagesWritten = 64;
    entry.Seconds = 12.25;
    // The semicolon and the quotes must come back unchanged, as must the Cyrillic text.
    entry.Message = "строка; с \"кавычками\"";
    entry.Complete = true;
    entry.Warning = "MAC уже встречался";
    entry.Ended = entry.Started + 12250ms;
    writer.Finish(entry);

    rows = reader.Select({});
    ASSERT_EQ(rows.size(), 1u);
    const TJournalEntry& row = rows[0];
    EXPECT_EQ(row.Id, entry.Id);
    // Times are compared in their text form, so only the precision which that text keeps has to
    // survive the round trip.
    EXPECT_EQ(journal::UtcText(row.Started), journal::UtcText(entry.Started));
    EXPECT_EQ(journal::UtcText(row.Ended), journal::UtcText(entry.Ended));
    EXPECT_EQ(row.Station, "Линия-1");
    EXPECT_EQ(row.Operator, "Иванов");
    EXPECT_EQ(row.ProgramVersion, "1.2.5");
    EXPECT_EQ(row.Port, "/dev/ttyUSB0");
    EXPECT_EQ(row.DeviceType, 56);
    EXPECT_EQ(row.DeviceName, "Кив-9Р охранно-пожарный (56)");
    EXPECT_EQ(row.VersionBefore, 20);
    EXPECT_EQ(row.FileName, "прошивка.kfu");
    EXPECT_EQ(row.FileSha256, std::string(64, 'a'));
    EXPECT_EQ(row.FileAppVersion, 21);
    EXPECT_EQ(row.Operation, "write");
    EXPECT_EQ(row.Result, "ok");
    EXPECT_EQ(row.PagesWritten, 64);
    EXPECT_DOUBLE_EQ(row.Seconds, 12.25);
    EXPECT_EQ(row.Message, entry.Message);
    EXPECT_EQ(row.Complete, true);
    EXPECT_EQ(row.Warning, "MAC уже встречался");
}

TEST_F(SqliteJournalTest, AnEntryNeverBegunIsCommittedWholeByFinishAndUnknownValuesStayEmpty)
{
    TSqliteJournal journal(File());
    TJournalEntry entry;
    entry.Operation = "write";
    entry.Port = "COM5";
    entry.Result = "no answer";
    // Without a Begin, this call has to see to the Id and the start time itself; both are checked
    // in the stored row below.
    journal.Finish(entry);
    const std::vector<TJournalEntry> rows = journal.Select({});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Result, "no answer");
    EXPECT_EQ(rows[0].Id.size(), 36u);
    // Unknown values come back as empty optionals and not as zeros, so an unread MAC cannot be
    // taken for MAC 0.
    EXPECT_FALSE(rows[0].DeviceType);
    EXPECT_FALSE(rows[0].MAC);
    EXPECT_FALSE(rows[0].Complete);
    EXPECT_NE(rows[0].Started, TJournalEntry{}.Started);
}

TEST_F(SqliteJournalTest, TheFileIsSharedWalCommittedWithFullSyncAndCarriesItsSchemaVersion)
{
    { TSqliteJournal journal(File()); }
    // The journal above is closed by now. SQLite keeps the WAL mode and user_version in the file,
    // while synchronous and busy_timeout are answered for this connection alone.
    journal::TConnection connection(File(), 1000ms);
    const auto pragma = [&connection](const char* Sql) {
        journal::TStatement statement = connection.Prepare(Sql);
        EXPECT_TRUE(statement.Step());
        // The value is copied into a string before Reset, because text that SQLite hands out for a
        // column does not outlive the statement's next step or reset. Numbers are read as text
        // too, hence the quoted "2" and "1000".
        std::string value = statement.Text(0);
        statement.Reset();
        return value;
    };
    EXPECT_EQ(pragma("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(pragma("PRAGMA synchronous"), "2");  // FULL
    EXPECT_EQ(pragma("PRAGMA busy_timeout"), "1000");
    EXPECT_EQ(pragma("PRAGMA user_version"), std::to_string(journal::SchemaVersion));
}

TEST_F(SqliteJournalTest, AFileOfALaterSchemaIsRefusedAndAnEmptyOneIsMigrated)
{
    {
        // A bare connection creates the file and stamps it 99 without making any tables. The block
        // closes it before the journal opens the same path.
        journal::TConnection connection(File(), 1000ms);
        connection.Execute("PRAGMA user_version=99");
    }
    try {
        TSqliteJournal journal(File());
        FAIL() << "a journal of schema 99 was opened";
    } catch (const EJournalError& e) {
        // The message has to name the schema number found in the file, so the exception's text is
        // checked as well as its type.
        EXPECT_NE(std::string(e.what()).find("более новой версией программы (схема 99"), std::string::npos)
            << e.what();
    }

    // A file that some program made empty (version 0) gets the tables.
    const std::string empty = PathOf("empty.sqlite");
    // SQLite takes a file of zero length as an empty database whose user_version is 0. Begin and
    // Select then work only if opening the journal created the tables.
    WriteText("empty.sqlite", "");
    TSqliteJournal journal(empty);
    TJournalEntry entry = SampleEntry();
    journal.Begin(entry);
    EXPECT_EQ(journal.Select({}).size(), 1u);
}

TEST_F(SqliteJournalTest, AFileThatIsNotAJournalGivesAReasonWithItsPath)
{
    // An SQLite file starts with a fixed header text, which 4096 letters x do not contain. SQLite
    // does not look at the header on open, so the constructor must run a statement for the error
    // to surface there.
    const std::string path = WriteText("not.sqlite", std::string(4096, 'x'));
    try {
        TSqliteJournal journal(path);
        FAIL() << "a text file was opened as a journal";
    } catch (const EJournalError& e) {
        EXPECT_EQ(std::string(e.what()), "Журнал " + path + ": файл повреждён или не является журналом");
    }
}

TEST_F(SqliteJournalTest, TheLastWriteThatMayHaveChangedTheDeviceDecidesWhetherItHoldsTheFile)
{
    const std::string A(64, 'a'), B(64, 'b');
    struct TCase {
        const char* Name;
        std::function<void(TSqliteJournal&)> Rows;
        bool HoldsA;
    };
    // The latest row that counts decides. A "not ready" write and a comparison that ended "ok" are
    // passed over; a cut-short or cancelled write and a "different" result turn the answer to
    // false. So "ok" A at minute 0 followed by "not ready" B at minute 1 still holds A, but "ok" A
    // followed by "cancelled" A does not.
    const std::vector<TCase> cases = {
        {"nothing written", [](TSqliteJournal&) {}, false},
        {"A written and verified", [&](TSqliteJournal& j) { Write(j, 0, "ok", A, true); }, true},
        {"B written after A", [&](TSqliteJournal& j) { Write(j, 0, "ok", A, true); Write(j, 1, "ok", B, true); }, false},
        {"A after B", [&](TSqliteJournal& j) { Write(j, 0, "ok", B, true); Write(j, 1, "ok", A, true); }, true},
        {"a later write refused as not ready changed nothing",
         [&](TSqliteJournal& j) { Write(j, 0, "ok", A, true); Write(j, 1, "not ready", B, std::nullopt); }, true},
        {"a later write cut short by a crash may have",
         [&](TSqliteJournal& j) { Write(j, 0, "ok", A, true); Write(j, 1, "прервана", B, std::nullopt); }, false},
        {"a later cancelled write of A left it half-written",
         [&](TSqliteJournal& j) { Write(j, 0, "ok", A, true); Write(j, 1, "cancelled", A, false); }, false},
        {"A written but its verification differs", [&](TSqliteJournal& j) { Write(j, 0, "different", A, false); }, false},
        {"a comparison is no write", [&](TSqliteJournal& j) { Write(j, 0, "ok", A, std::nullopt, "compare"); }, false},
        {"a later comparison found the device different",
         [&](TSqliteJournal& j) { Write(j, 0, "ok", A, true); Write(j, 1, "different", A, std::nullopt, "compare"); }, false},
        {"a later comparison that found it equal changes nothing",
         [&](TSqliteJournal& j) { Write(j, 0, "ok", A, true); Write(j, 1, "ok", A, std::nullopt, "compare"); }, true},
        {"a write after the differing comparison counts again",
         [&](TSqliteJournal& j) {
             // The answer goes from true at minute 0 to false at minute 1 and back to true at
             // minute 2: a differing comparison cancels earlier writes, not later ones.
             Write(j, 0, "ok", A, true);
             Write(j, 1, "different", A, std::nullopt, "compare");
             Write(j, 2, "ok", A, true);
         }, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The distance from the first element is the case's index, giving case-0.sqlite,
        // case-1.sqlite and so on. With a file of its own, no case sees another's rows.
        const std::string path = PathOf(std::string("case-") + std::to_string(&c - cases.data()) + ".sqlite");
        TSqliteJournal journal(path);
        c.Rows(journal);
        EXPECT_EQ(journal.HasVerifiedWrite(56, 0x00A1B2C3, A), c.HoldsA);
        // Another device type or MAC is another device.
        EXPECT_FALSE(journal.HasVerifiedWrite(62, 0x00A1B2C3, A));
        // Only the last digit of the MAC differs, C4 for C3, so the match must be exact.
        EXPECT_FALSE(journal.HasVerifiedWrite(56, 0x00A1B2C4, A));
    }
}

TEST_F(SqliteJournalTest, OnlyRowsOfProcessesOfThisComputerThatAreGoneBecomeInterrupted)
{
    TSqliteJournal journal(File());
    TJournalEntry mine = SampleEntry();
    journal.Begin(mine);  // this process: still running
    {
        journal::TConnection connection(File(), 1000ms);
        // Written with plain SQL because a row begun through the journal would belong to this live
        // process. The literal result must equal JournalStartedResult, which the check of
        // "elsewhere" below relies on.
        journal::TStatement insert = connection.Prepare(
            "INSERT INTO journal (id, started, operation, result, owner_host, owner) VALUES "
            "(?1, '2026-05-01T10:00:00.000Z', 'write', 'начата', ?2, ?3)");
        const std::string here = journal::HostName();
        // Both rows name the same absent process and differ in the host alone, so the host must be
        // what spares "elsewhere": whether its owner still runs cannot be told from here.
        const std::vector<std::array<std::string, 3>> rows = {
            {"gone", here, "no-such-process/1/1"},
            {"elsewhere", "another-computer", "no-such-process/1/1"},
        };
        for (const auto& [id, host, owner] : rows) {
            // One prepared statement serves both rows, so Run has to leave it ready to be bound
            // again.
            insert.Bind(1, id).Bind(2, host).Bind(3, owner);
            insert.Run();
        }
    }
    TSqliteJournal later(File());  // the next program's start
    // Three rows are open at this point, but one has a live owner and one belongs to another
    // computer, which leaves 1.
    EXPECT_EQ(later.MarkInterrupted(), 1u);
    std::map<std::string, TJournalEntry> byId;
    for (TJournalEntry& row : later.Select({}))
        byId[row.Id] = row;
    EXPECT_EQ(byId.at("gone").Result, JournalInterruptedResult);
    EXPECT_EQ(byId.at("gone").Message, JournalInterruptedMessage);
    EXPECT_EQ(byId.at("elsewhere").Result, JournalStartedResult);
    EXPECT_EQ(byId.at(mine.Id).Result, JournalStartedResult);
    // The token of a live process counts as running, the condition that protects the row begun
    // above.
    EXPECT_TRUE(journal::ProcessRunning(journal::ThisProcessToken()));
}

TEST_F(SqliteJournalTest, FinishedRowsWaitForTheirServerUntilMarkedSent)
{
    const std::string server = "postgresql://station@db/kiv";
    TSqliteJournal local(File(), {1000ms, server, {}});
    TSqliteJournal plain(File());  // a program without a server on the same file
    TJournalEntry running = SampleEntry();
    local.Begin(running);
    TJournalEntry done = SampleEntry();
    // An Id set by the caller is kept by Finish even without a Begin, so the waiting row can be
    // recognised by it.
    done.Id = "b1c5e0f2-0000-4000-8000-000000000001";
    done.Result = "ok";
    local.Finish(done);
    TJournalEntry unsentElsewhere = SampleEntry();
    unsentElsewhere.Result = "ok";
    plain.Finish(unsentElsewhere);

    std::vector<TJournalEntry> waiting = local.Unsent(server, 10);
    ASSERT_EQ(waiting.size(), 1u);  // not the one still running, not the one without a server
    EXPECT_EQ(waiting[0].Id, done.Id);
    EXPECT_EQ(local.UnsentCount(server), 1u);
    // Rows wait for the server named when they were recorded; another address on the same file has
    // none.
    EXPECT_EQ(local.UnsentCount("postgresql://other@db/kiv"), 0u);

    // Finishing the row puts it in the queue, 1 to 2; marking the other one sent then leaves just
    // this row.
    running.Result = "ok";
    local.Finish(running);
    EXPECT_EQ(local.UnsentCount(server), 2u);
    local.MarkSent({done.Id});
    waiting = local.Unsent(server, 10);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].Id, running.Id);
}

TEST_F(SqliteJournalTest, ListingFiltersByTimePortMacAndResult)
{
    TSqliteJournal journal(File());
    // Minutes 0 to 3 get ports COM5, COM6, COM5, COM6 and MACs 0x100 to 0x103; only minute 3 is
    // "different".
    for (int minute = 0; minute < 4; ++minute) {
        TJournalEntry entry = SampleEntry();
        entry.Started = journal::ParseUtcText("2026-05-01T10:00:00.000Z") + std::chrono::minutes(minute);
        entry.Port = minute % 2 ? "COM6" : "COM5";
        entry.MAC = 0x100u + static_cast<std::uint32_t>(minute);
        entry.Result = minute == 3 ? "different" : "ok";
        journal.Finish(entry);
    }
    // A filter field left unset limits nothing, so each call below tests one condition alone.
    const auto count = [&journal](TJournalFilter Filter) { return journal.Select(Filter).size(); };
    EXPECT_EQ(count({}), 4u);
    // Since includes its moment and Until excludes it: 10:01 gives minutes 1, 2 and 3 for the
    // first and minute 0 for the second, so adjoining periods share no row.
    EXPECT_EQ(count({.Since = journal::ParseUtcText("2026-05-01T10:01:00.000Z")}), 3u);
    EXPECT_EQ(count({.Until = journal::ParseUtcText("2026-05-01T10:01:00.000Z")}), 1u);
    EXPECT_EQ(count({.MAC = 0x102u}), 1u);
    EXPECT_EQ(count({.Port = "COM6"}), 2u);
    EXPECT_EQ(count({.Result = "different"}), 1u);
    // A value that looks like SQL is a value.
    EXPECT_EQ(count({.Port = "COM5' OR '1'='1"}), 0u);
    const std::vector<TJournalEntry> rows = journal.Select({});
    // Rows are listed oldest first, 10:00 before 10:03.
    EXPECT_LT(rows[0].Started, rows[3].Started);
}

TEST_F(SqliteJournalTest, ThreadsWithAConnectionEachLoseNoRow)
{
    constexpr int Threads = 4, Rows = 100;
    { TSqliteJournal create(File()); }
    std::atomic<int> failures{0};
    {
        // Leaving this block joins the threads, so the failure count and the rows are read after
        // the last write.
        std::vector<std::jthread> workers;
        for (int t = 0; t < Threads; ++t)
            workers.emplace_back([&] {
                // An exception that escaped a thread's function would end the whole test program,
                // so it is counted instead.
                try {
                    TSqliteJournal journal(File());
                    for (int i = 0; i < Rows; ++i) {
                        TJournalEntry entry = SampleEntry();
                        // Each row takes two writes, Begin and Finish, so 4 threads with 100 rows
                        // each compete for the file 800 times.
                        journal.Begin(entry);
                        entry.Result = "ok";
                        journal.Finish(entry);
                    }
                } catch (const std::exception&) {
                    ++failures;
                }
            });
    }
    EXPECT_EQ(failures.load(), 0);
    TSqliteJournal journal(File());
    // Filtering by "ok" leaves out a row whose Finish was lost, so the expected 400 covers both
    // writes.
    const std::vector<TJournalEntry> rows = journal.Select({.Result = "ok"});
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(Threads * Rows));
}

}  // namespace
