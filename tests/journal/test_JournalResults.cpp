// Results the journal's file cannot take when they come (another program holds its lock):
// kept and written once it takes them, spooled at the end when it still will not and written
// in by the next start, never left as "прервана"; a running write's pages in its row; and a
// file this program may not write, told before anything begins.

#include "Eventually.h"
#include "JournalBacklog.h"
#include "JournalRecord.h"
#include "JournalService.h"
#include "SqliteJournal.h"
#include "SqliteStore.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace kiv;
using namespace kiv::test;
using namespace std::chrono_literals;

class JournalResults : public TTempDirTest {
protected:
    std::string File() const { return PathOf("journal.sqlite"); }
    TJournalLocation Location() const
    {
        TJournalLocation location;
        location.Kind = TJournalLocation::TKind::Sqlite;
        location.File = File();
        return location;
    }
    // Short waits: the file's lock is held by the test, not by a slow machine.
    static TJournalServiceOptions Options(std::chrono::milliseconds ResultWait)
    {
        TJournalServiceOptions options;
        options.BusyTimeout = 100ms;
        options.ResultRetry = 20ms;
        options.ResultWait = ResultWait;
        return options;
    }
    // The row as another program reads it now (a reader never waits for a writer).
    TJournalEntry Row(const std::string& Id)
    {
        TSqliteJournal reader(File());
        for (TJournalEntry& row : reader.Select({}))
            if (row.Id == Id)
                return row;
        ADD_FAILURE() << "no row " << Id;
        return {};
    }
    // The spool and every file a program keeps beside it.
    std::vector<std::string> SpoolFiles() const
    {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(PathFromUtf8(PathOf(""))))
            if (item.path().filename().string().starts_with("journal.sqlite.spool"))
                names.push_back(item.path().filename().string());
        return names;
    }
    std::vector<std::string> Told;
    // A verified write whose result comes while Lock holds the file.
    std::string FinishWhileLocked(TJournalService& Service, std::optional<journal::TTransaction>& Lock,
                                  journal::TConnection& Other)
    {
        const std::unique_ptr<IJournal> journal = Service.Open();
        TJournalRecord record(journal.get(), {"станция", "оператор", "1.2.5"}, "write", "COM5");
        record.SetProblemSink([this](const std::string& Text) { Told.push_back(Text); });
        record.Entry().DeviceType = 56;
        record.Entry().MAC = 0x00A1B2C3;
        record.Begin();
        record.PagesDone(30);
        Lock.emplace(Other);
        record.Finish(JournalResult::Ok, {}, true);
        return record.Entry().Id;
    }
};

TEST_F(JournalResults, AResultTheLockedFileRefusesWaitsAndIsWrittenOnceTheLockEnds)
{
    TJournalService service(Location(), Options(30s));
    journal::TConnection other(File(), 1000ms);
    std::optional<journal::TTransaction> lock;
    const std::string id = FinishWhileLocked(service, lock, other);

    ASSERT_EQ(Told.size(), 1u);
    EXPECT_EQ(Told[0].rfind("Журнал: результат пока не записан (Журнал " + File() + ": занят другой программой", 0), 0u)
        << Told[0];
    EXPECT_EQ(service.WaitingResults(), 1u);
    EXPECT_EQ(Row(id).Result, JournalStartedResult);

    lock.reset();  // the other program lets go
    ASSERT_TRUE(Eventually([&] { return service.WaitingResults() == 0; }, 30s)) << service.WaitingProblem();
    const TJournalEntry row = Row(id);
    EXPECT_EQ(row.Result, JournalResult::Ok);
    EXPECT_EQ(row.Complete, true);
    EXPECT_EQ(row.PagesWritten, 30);
    EXPECT_EQ(service.SettleResults().Spooled, 0u);
    EXPECT_TRUE(SpoolFiles().empty()) << SpoolFiles().front();
}

// A program killed while its result waits (kill -9, a power cut) never settles: the result was
// on disk beside the spool from the moment it was kept, and the next start writes it in.
TEST_F(JournalResults, AResultKeptWhileItWaitsOutlivesAProgramThatNeverSettles)
{
    TSqliteJournal journal(File());
    TJournalRecord record(&journal, {"станция", "оператор", "1.2.5"}, "write", "COM5");
    record.Begin();
    TJournalEntry finished = record.Entry();
    finished.Result = JournalResult::Ok;
    finished.Complete = true;
    finished.PagesWritten = 30;
    {
        TResultBacklog backlog([]() -> std::unique_ptr<IJournal> { throw EJournalError("сервер недоступен"); },
                               SpoolPathOf(File()), 10ms);
        backlog.Keep(finished);
        EXPECT_EQ(SpoolFiles().size(), 1u);
    }  // gone without Settle, as a killed program goes
    EXPECT_EQ(Row(finished.Id).Result, JournalStartedResult);
    EXPECT_EQ(WriteSpool(journal, SpoolPathOf(File())), 1u);
    const TJournalEntry row = Row(finished.Id);
    EXPECT_EQ(row.Result, JournalResult::Ok);
    EXPECT_EQ(row.Complete, true);
    EXPECT_EQ(row.PagesWritten, 30);
    EXPECT_TRUE(SpoolFiles().empty()) << SpoolFiles().front();
}

// The program that kept the result ends while the file is still locked: the result goes to
// the spool, and the next start writes it in before it marks the rows of ended programs, so
// the verified device is never shown as interrupted.
TEST_F(JournalResults, WhatTheFileStillRefusesAtTheEndIsSpooledAndTheNextStartWritesItIn)
{
    std::string id;
    std::string spool;
    {
        TJournalService service(Location(), Options(200ms));
        journal::TConnection other(File(), 1000ms);
        std::optional<journal::TTransaction> lock;
        id = FinishWhileLocked(service, lock, other);
        const TResultBacklog::TSettled settled = service.SettleResults();
        EXPECT_EQ(settled.Spooled, 1u);
        EXPECT_EQ(settled.Lost, 0u);
        EXPECT_NE(settled.Problem.find("занят другой программой"), std::string::npos) << settled.Problem;
        spool = service.SpoolPath();
    }
    ASSERT_TRUE(std::filesystem::exists(PathFromUtf8(spool)));
    // As if its program had been gone for a while; and a line a crash cut short follows.
    {
        journal::TConnection connection(File(), 1000ms);
        connection.Execute("UPDATE journal SET owner = 'no-such-process/1/1'");
    }
    std::ofstream(PathFromUtf8(spool), std::ios::app) << "{\"id\": \"cut";

    TJournalService next(Location(), Options(200ms));
    EXPECT_EQ(next.Unspooled(), 1u);
    const TJournalEntry row = Row(id);
    EXPECT_EQ(row.Result, JournalResult::Ok);
    EXPECT_EQ(row.Complete, true);
    EXPECT_EQ(row.PagesWritten, 30);
    EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(spool)));
}

// A result that comes after the end's wait (nothing retries any more) is not dropped either.
TEST_F(JournalResults, AResultRefusedAfterTheEndsWaitGoesStraightToTheSpool)
{
    std::string id;
    {
        TJournalService service(Location(), Options(200ms));
        EXPECT_EQ(service.SettleResults().Spooled, 0u);
        journal::TConnection other(File(), 1000ms);
        std::optional<journal::TTransaction> lock;
        id = FinishWhileLocked(service, lock, other);
        EXPECT_EQ(service.WaitingResults(), 0u);
        EXPECT_TRUE(std::filesystem::exists(PathFromUtf8(service.SpoolPath())));
    }
    TJournalService next(Location(), Options(200ms));
    EXPECT_EQ(next.Unspooled(), 1u);
    EXPECT_EQ(Row(id).Result, JournalResult::Ok);
}

TEST_F(JournalResults, ARunningWritesRowSaysHowFarItGotAndAKilledOnesStaysIncomplete)
{
    TSqliteJournal journal(File(), {30s, {}, {}});
    TJournalRecord record(&journal, {"станция", "оператор", "1.2.5"}, "write", "COM5");
    record.Begin();
    EXPECT_EQ(Row(record.Entry().Id).PagesWritten, 0);
    EXPECT_EQ(Row(record.Entry().Id).Complete, std::nullopt);
    record.PagesDone(1);
    record.PagesDone(2);  // within the interval: kept for the next update
    TJournalEntry row = Row(record.Entry().Id);
    EXPECT_EQ(row.PagesWritten, 1);
    EXPECT_EQ(row.Complete, false);
    EXPECT_EQ(row.Result, JournalStartedResult);

    // An update never waits for another program's lock, however long the busy time-out.
    {
        journal::TConnection other(File(), 1000ms);
        journal::TTransaction lock(other);
        TJournalEntry entry = record.Entry();
        entry.PagesWritten = 5;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(journal.Progress(entry));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    }

    // Its program killed: the next start marks it, pages kept and still incomplete.
    {
        journal::TConnection connection(File(), 1000ms);
        connection.Execute("UPDATE journal SET owner = 'no-such-process/1/1'");
    }
    EXPECT_EQ(TSqliteJournal(File()).MarkInterrupted(), 1u);
    row = Row(record.Entry().Id);
    EXPECT_EQ(row.Result, JournalInterruptedResult);
    EXPECT_EQ(row.PagesWritten, 1);
    EXPECT_EQ(row.Complete, false);
}

TEST_F(JournalResults, AFileAnotherProgramWritesNowIsNoRefusalOfTheStart)
{
    TJournalService service(Location(), Options(200ms));
    journal::TConnection other(File(), 1000ms);
    journal::TTransaction lock(other);
    EXPECT_NO_THROW(service.CheckWritable());
}

}  // namespace
