// Reading the journal for a listing: nothing is created or changed by a reader, rows of
// killed programs are shown interrupted also where the file cannot take the mark, and files
// that are no journal are refused with a reason instead of being turned into one.

#include "JournalPlatform.h"
#include "JournalReader.h"
#include "SqliteJournal.h"
#include "SqliteStore.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace kiv;
using namespace kiv::test;
using namespace std::chrono_literals;

std::string Bytes(const std::string& Path)
{
    std::ifstream in(std::filesystem::path(std::u8string(Path.begin(), Path.end())), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class JournalReaderTest : public TTempDirTest {
protected:
    std::string File() const { return PathOf("journal.sqlite"); }

    // A finished row, and a row "начата" of a process of this computer that is gone.
    void MakeJournalWithAStaleRow()
    {
        TSqliteJournal journal(File());
        TJournalEntry done;
        done.Id = "done";
        done.Started = std::chrono::system_clock::now() - 1h;
        done.Operation = "write";
        done.Result = "ok";
        journal.Finish(done);
        journal::TConnection connection(File(), 1000ms);
        journal::TStatement insert = connection.Prepare(
            "INSERT INTO journal (id, started, operation, result, owner_host, owner) VALUES "
            "('stale', '2026-05-01T10:00:00.000Z', 'write', 'начата', ?1, 'no-such-process/1/1')");
        insert.Bind(1, journal::HostName());
        insert.Run();
    }

    std::map<std::string, TJournalEntry> Listed(TJournalReader& Reader, const TJournalFilter& Filter = {})
    {
        std::map<std::string, TJournalEntry> rows;
        Reader.Each(Filter, [&rows](const TJournalEntry& Row) {
            rows[Row.Id] = Row;
            return true;
        });
        return rows;
    }

    std::string StoredResult(const std::string& Id)
    {
        journal::TConnection connection(File(), 1000ms, journal::TOpenMode::Read);
        journal::TStatement select = connection.Prepare("SELECT result FROM journal WHERE id = ?1");
        select.Bind(1, Id);
        const std::string result = select.Step() ? select.Text(0) : "(none)";
        select.Reset();
        return result;
    }
};

TEST_F(JournalReaderTest, ARowOfAKilledProgramIsShownInterruptedAndMarkedOnlyWhereTheFileTakesIt)
{
    MakeJournalWithAStaleRow();
    {
        // Another program holds the write lock for the whole listing.
        journal::TConnection holder(File(), 1000ms);
        journal::TTransaction lock(holder);
        TJournalReader reader(File());
        EXPECT_FALSE(reader.MarkInterrupted(100ms));
        const auto rows = Listed(reader);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows.at("stale").Result, JournalInterruptedResult);
        EXPECT_EQ(rows.at("stale").Message, JournalInterruptedMessage);
        EXPECT_EQ(rows.at("done").Result, "ok");
        // The filter sees the row as it is shown.
        EXPECT_EQ(Listed(reader, {.Result = JournalInterruptedResult}).size(), 1u);
        EXPECT_EQ(Listed(reader, {.Result = JournalStartedResult}).size(), 0u);
    }
    EXPECT_EQ(StoredResult("stale"), JournalStartedResult);  // shown, not stored

    TJournalReader reader(File());
    EXPECT_TRUE(reader.MarkInterrupted());
    EXPECT_EQ(StoredResult("stale"), JournalInterruptedResult);
}

TEST_F(JournalReaderTest, AJournalThatIsNotThereIsNotFoundAndNothingIsCreated)
{
    const std::string missing = PathOf("typo/journal.sqlite");
    for (const journal::TOpenMode mode : {journal::TOpenMode::Read, journal::TOpenMode::Existing}) {
        try {
            journal::TConnection connection(missing, 1000ms, mode);
            ADD_FAILURE() << "opened";
        } catch (const EJournalError& e) {
            EXPECT_EQ(std::string(e.what()), "Журнал " + missing + ": журнал не найден");
        }
    }
    EXPECT_THROW(TJournalReader reader(missing), EJournalError);
    EXPECT_FALSE(std::filesystem::exists(PathOf("typo")));

    // An empty file that no program has begun a journal in yet lists no rows and stays empty.
    const std::string empty = WriteText("empty.sqlite", "");
    TJournalReader reader(empty);
    EXPECT_EQ(reader.Each({}, [](const TJournalEntry&) { return true; }), 0u);
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

TEST_F(JournalReaderTest, ADatabaseOfAnotherProgramIsRefusedAndLeftAsItWas)
{
    struct TCase {
        const char* Name;
        const char* Sql;  // turns a journal into the other program's database
    };
    const std::vector<TCase> cases = {
        {"tables of its own", "DROP TABLE journal; CREATE TABLE customers (name TEXT); PRAGMA user_version=0"},
        {"a table named journal with other columns",
         "DROP TABLE journal; CREATE TABLE journal (day TEXT, note TEXT); PRAGMA user_version=0"},
        {"a version of its own and no table", "DROP TABLE journal; PRAGMA user_version=3"},
        {"a version of its own and a table", "DROP TABLE journal; CREATE TABLE t (x); PRAGMA user_version=1"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = PathOf("foreign-" + std::to_string(&c - cases.data()) + ".sqlite");
        {
            journal::TConnection make(path, 1000ms);
            make.Execute(c.Sql);
            make.Execute("PRAGMA journal_mode=DELETE");
        }
        const std::string before = Bytes(path);
        for (const journal::TOpenMode mode :
             {journal::TOpenMode::Create, journal::TOpenMode::Existing, journal::TOpenMode::Read}) {
            try {
                journal::TConnection connection(path, 1000ms, mode);
                ADD_FAILURE() << "opened in mode " << static_cast<int>(mode);
            } catch (const EJournalError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "Журнал " + path + ": файл — база данных другой программы, а не журнал; укажите другой файл");
            }
        }
        EXPECT_EQ(Bytes(path), before);
    }
}

}  // namespace
