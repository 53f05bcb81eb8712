// A line of stations on a real PostgreSQL server (Debian's package, started for each test by
// pg-test-server): rows go to the local file first and reach the server each exactly once,
// whatever happens to the server meanwhile; a wrong login is a clear error at the start.

#include "JournalRecord.h"
#include "JournalService.h"
#include "PgTestServer.h"
#include "SqliteJournal.h"
#include "SqliteStore.h"
#include "TestKit.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace kiv;
using namespace kiv::test;
using namespace std::chrono_literals;

class JournalServer : public TTempDirTest {
protected:
    void SetUp() override
    {
        TTempDirTest::SetUp();
        Server = std::make_unique<TPgTestServer>(PathOf("pg"));
    }
    void TearDown() override
    {
        Server.reset();
        TTempDirTest::TearDown();
    }

    TJournalLocation Location(const std::string& Station, const std::string& Url)
    {
        TJournalLocation location;
        location.Kind = TJournalLocation::TKind::Server;
        location.ServerUrl = Url;
        location.File = PathOf(Station + "/journal.sqlite");
        return location;
    }
    TJournalServiceOptions Quick()
    {
        TJournalServiceOptions options;
        options.RetryInterval = 100ms;
        options.PollInterval = 200ms;
        options.ServerTimeouts = {2000ms, 5000ms};
        return options;
    }
    // Rows finished writes of Source's station into the journal, device MACs from First on.
    static void Record(IJournal& Journal, const std::string& Station, int Rows, std::uint32_t First = 0)
    {
        for (int i = 0; i < Rows; ++i) {
            TJournalRecord record(&Journal, {Station, "тест", "1.2.5"}, "write", "COM1");
            record.Entry().DeviceType = 56;
            record.Entry().MAC = First + static_cast<std::uint32_t>(i);
            record.Entry().FileSha256 = std::string(64, 'c');
            record.Begin();
            record.Finish(JournalResult::Ok, {}, true);
        }
    }
    // Waits until Done holds, up to Seconds.
    static bool WaitFor(const std::function<bool()>& Done, int Seconds = 30)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
        while (!Done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    std::size_t ServerRows() { return Server->Count("SELECT count(*) FROM kiv_journal"); }
    std::size_t ServerRowsAfterRestart()
    {
        Server->Restart();
        return ServerRows();
    }
    std::size_t DistinctIds() { return Server->Count("SELECT count(DISTINCT id) FROM kiv_journal"); }

    std::unique_ptr<TPgTestServer> Server;
};

TEST_F(JournalServer, RowsArriveOnceWithEveryFieldAndTheProgramMakesTheSchema)
{
    std::vector<TJournalEntry> local;
    std::string server;
    {
        TJournalService service(Location("a", Server->Url()), Quick());
        server = service.ServerName();
        const auto journal = service.Open();
        Record(*journal, "Линия-1", 3);
        TSqliteJournal file(service.Location().File);
        local = file.Select({});
    }
    ASSERT_EQ(ServerRows(), 3u);
    EXPECT_EQ(Server->Admin("SELECT max(version) FROM kiv_journal_schema", "kiv"), std::vector<std::string>{"1"});
    // Rows begun within one clock tick list in any order: the one of MAC 1 by its MAC.
    const auto second = std::find_if(local.begin(), local.end(),
                                     [](const TJournalEntry& E) { return E.MAC == std::optional<std::uint32_t>(1); });
    ASSERT_NE(second, local.end());
    const std::vector<std::string> row = Server->Admin(
        "SELECT concat_ws('|', station, operator, device_type, mac, operation, result, complete, file_sha256) "
        "FROM kiv_journal WHERE id = '" + second->Id + "'", "kiv");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0], "Линия-1|тест|56|1|write|ok|t|" + std::string(64, 'c'));
    // Sent, and recorded as sent before the program ended.
    EXPECT_EQ(TSqliteJournal(PathOf("a/journal.sqlite")).UnsentCount(server), 0u);
    EXPECT_EQ(server.find(TPgTestServer::Password), std::string::npos);
}

TEST_F(JournalServer, AWrongLoginIsAClearErrorAtTheStartAndThePasswordIsNeverShown)
{
    struct TCase {
        std::string Url;
        std::string Reason;
    };
    const std::vector<TCase> cases = {
        {Server->Url("kiv", "wrong-Secret-7"), "неверный пароль пользователя station"},
        {Server->Url("nosuch"), "на сервере нет базы данных nosuch"},
        {Server->Url("kiv", ""), "сервер требует пароль пользователя station"},
    };
    ::setenv("PGPASSFILE", PathOf("no-such-pgpass").c_str(), 1);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Reason);
        try {
            TJournalService service(Location("a", c.Url), Quick());
            ADD_FAILURE() << "the service started";
        } catch (const EJournalServerUnreachable& e) {
            ADD_FAILURE() << "taken for unreachable: " << e.what();
        } catch (const EJournalError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(c.Reason), std::string::npos) << text;
            EXPECT_EQ(text.find("wrong-Secret-7"), std::string::npos) << text;
            EXPECT_EQ(text.find(TPgTestServer::Password), std::string::npos) << text;
            EXPECT_EQ(text.rfind("Журнал postgresql://station@/", 0), 0u) << text;
            EXPECT_EQ(text.find("fe_sendauth"), std::string::npos) << text;
        }
    }
    // The password file is libpq's own: an address without the password logs in through it.
    const std::string passFile = WriteText("pgpass", std::string("*:*:*:station:") + TPgTestServer::Password + "\n");
    std::filesystem::permissions(passFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ::setenv("PGPASSFILE", passFile.c_str(), 1);
    {
        TJournalService service(Location("a", Server->Url("kiv", "")), Quick());
        EXPECT_TRUE(service.ServerReachable());
    }
    ::unsetenv("PGPASSFILE");
}

TEST_F(JournalServer, AServerStoppedMidRunGetsEveryRowOnceWhenItIsBack)
{
    TJournalService service(Location("a", Server->Url()), Quick());
    const auto journal = service.Open();
    Record(*journal, "a", 3, 0);
    ASSERT_TRUE(WaitFor([&] { return ServerRows() == 3; }));

    Server->Stop();
    // Five devices flashed meanwhile: nothing stops, the rows wait and say so.
    Record(*journal, "a", 5, 100);
    ASSERT_TRUE(WaitFor([&] { return service.PendingCount() == 5; })) << service.PendingCount();
    EXPECT_EQ(service.PendingNotice(), "журнал: 5 строк ждут отправки");
    EXPECT_FALSE(service.ServerReachable());
    EXPECT_NE(service.ServerProblem().find("недоступен"), std::string::npos) << service.ServerProblem();

    Server->Restart();
    ASSERT_TRUE(WaitFor([&] { return service.PendingCount() == 0 && service.ServerReachable(); }));
    EXPECT_EQ(ServerRows(), 8u);
    EXPECT_EQ(DistinctIds(), 8u);
    EXPECT_EQ(service.PendingNotice(), "");
}

TEST_F(JournalServer, AServerKilledDuringDeliveryLosesAndDoublesNothing)
{
    constexpr int Rows = 1000;
    const TJournalLocation location = Location("a", Server->Url());
    const std::string server = ParseServerAddress(location.ServerUrl).Display;
    {
        // A long queue, made in one transaction: finished rows that wait for the server.
        TSqliteJournal create(location.File);
        journal::TConnection connection(location.File, 1000ms);
        journal::TTransaction transaction(connection);
        journal::TStatement insert = connection.Prepare(
            "INSERT INTO journal (id, started, operation, result, server) VALUES "
            "(?1, '2026-05-01T10:00:00.000Z', 'write', 'ok', ?2)");
        for (int i = 0; i < Rows; ++i) {
            insert.Bind(1, journal::NewUuid()).Bind(2, server);
            insert.Run();
        }
        transaction.Commit();
    }
    TJournalServiceOptions options = Quick();
    options.Batch = 5;  // many small deliveries: the kill lands amid them
    TJournalService service(location, options);
    ASSERT_TRUE(WaitFor([&] { return service.PendingCount() < Rows - 20; }, 60)) << service.PendingCount();
    Server->Kill();
    EXPECT_GT(service.PendingCount(), 0u);
    EXPECT_GT(ServerRowsAfterRestart(), 0u);
    ASSERT_TRUE(WaitFor([&] { return service.PendingCount() == 0; }, 60)) << service.PendingCount();
    EXPECT_EQ(ServerRows(), static_cast<std::size_t>(Rows));
    EXPECT_EQ(DistinctIds(), static_cast<std::size_t>(Rows));
}

TEST_F(JournalServer, ADeliveryRepeatedAfterALostAcknowledgementDoesNotDoubleARow)
{
    const TJournalLocation location = Location("a", Server->Url());
    TJournalServiceOptions quiet = Quick();
    quiet.Sender = false;
    std::string server;
    {
        TJournalService service(location, quiet);
        server = service.ServerName();
        Record(*service.Open(), "a", 4);
    }
    const auto unsent = [&] { return TSqliteJournal(location.File, {2000ms, server, {}}).UnsentCount(server); };
    {
        // Another program holds the file's write lock: the server commits the rows, but the
        // sender cannot record that it did, as if the server's acknowledgement never came.
        journal::TConnection holder(location.File, 1000ms);
        journal::TTransaction lock(holder);
        TJournalServiceOptions options = Quick();
        options.BusyTimeout = 100ms;
        TJournalService service(location, options);
        ASSERT_TRUE(WaitFor([&] { return ServerRows() == 4; }));
        std::this_thread::sleep_for(500ms);  // several rounds: each sends the rows again
        EXPECT_EQ(unsent(), 4u);
        EXPECT_EQ(ServerRows(), 4u);
        EXPECT_NE(service.ServerProblem().find("занят другой программой"), std::string::npos)
            << service.ServerProblem();
    }
    // Lock gone: the next program's sender sends them once more and records them sent.
    {
        TJournalService service(location, Quick());
        ASSERT_TRUE(WaitFor([&] { return unsent() == 0; }));
    }
    EXPECT_EQ(ServerRows(), 4u);
    EXPECT_EQ(DistinctIds(), 4u);
}

TEST_F(JournalServer, TwoStationsWritingAtOnceIntoANewDatabase)
{
    constexpr int Rows = 200;
    std::vector<pid_t> pids;
    for (const char* station : {"станция-1", "станция-2"}) {
        const int err = ::open(PathOf(std::string("err-") + station).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pids.push_back(SpawnProgram(KIV_JOURNAL_WRITER,
                                    {PathOf(std::string(station) + ".sqlite"), Server->Url(), std::to_string(Rows), station},
                                    PathOf(std::string("out-") + station), err));
        ::close(err);
    }
    for (pid_t pid : pids)
        EXPECT_EQ(WaitForExit(pid, std::chrono::steady_clock::now() + 120s), 0)
            << FileText(PathOf("err-станция-1")) << FileText(PathOf("err-станция-2"));
    EXPECT_EQ(ServerRows(), 2u * Rows);
    EXPECT_EQ(DistinctIds(), 2u * Rows);
    EXPECT_EQ(Server->Count("SELECT count(*) FROM kiv_journal WHERE station = 'станция-2'"), static_cast<std::size_t>(Rows));
    EXPECT_EQ(Server->Count("SELECT count(*) FROM kiv_journal_schema"), 1u);
}

TEST_F(JournalServer, ADeviceWrittenAtAnotherStationOfTheLineIsKnownWritten)
{
    const std::string sha(64, 'c');
    {
        TJournalService first(Location("first", Server->Url()), Quick());
        Record(*first.Open(), "first", 1, 0x77);
    }
    TJournalService second(Location("second", Server->Url()), Quick());
    const auto journal = second.Open();
    EXPECT_TRUE(journal->HasVerifiedWrite(56, 0x77, sha));
    EXPECT_FALSE(journal->HasVerifiedWrite(56, 0x78, sha));
    EXPECT_FALSE(journal->HasVerifiedWrite(56, 0x77, std::string(64, 'd')));
}

// A notice of the server (here: the version table exists already, as when two stations make
// the schema at once) goes to the trace, never to the screen.
TEST_F(JournalServer, AServersNoticeGoesToTheTrace)
{
    Server->Admin("SET ROLE station; CREATE TABLE kiv_journal_schema (version integer PRIMARY KEY, "
                  "applied timestamptz NOT NULL DEFAULT now())",
                  "kiv");
    TTraceCapture trace;
    const auto server = MakeJournalServer(ParseServerAddress(Server->Url()), {2000ms, 5000ms});
    server->Connect();
    bool told = false;
    for (const std::string& line : trace.Lines())
        told = told || (line.rfind("Журнал: сервер сообщает: ", 0) == 0 && line.find("already exists") != std::string::npos);
    EXPECT_TRUE(told) << ::testing::PrintToString(trace.Lines());
    EXPECT_EQ(Server->Admin("SELECT max(version) FROM kiv_journal_schema", "kiv"), std::vector<std::string>{"1"});
}

// The server's trouble is told when it begins and when it ends, once each, however often
// the sender retries meanwhile.
TEST_F(JournalServer, TheServersTroubleIsToldWhenItBeginsAndWhenItEnds)
{
    Server->Stop();
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> told;
    {
        TJournalService service(Location("a", Server->Url()), Quick());
        service.SetServerWatch([&](const std::string& Text, bool Trouble) {
            std::lock_guard lock(mutex);
            told.emplace_back(Text, Trouble);
        });
        const auto journal = service.Open();
        Record(*journal, "Линия-1", 2);
        std::this_thread::sleep_for(500ms);  // several retries at 100 ms
        Server->Restart();
        EXPECT_TRUE(WaitFor([&] { return service.PendingCount() == 0; }));
        service.SetServerWatch({});
    }
    ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(told);
    EXPECT_TRUE(told[0].second);
    EXPECT_EQ(told[0].first.rfind("Журнал: строки не отправлены на сервер и ждут в файле: Сервер журнала ", 0), 0u)
        << told[0].first;
    EXPECT_NE(told[0].first.find("недоступен"), std::string::npos) << told[0].first;
    EXPECT_FALSE(told[1].second);
    EXPECT_NE(told[1].first.find("снова принимает строки"), std::string::npos) << told[1].first;
    for (const auto& [text, trouble] : told)
        EXPECT_EQ(text.find(TPgTestServer::Password), std::string::npos) << text;
    EXPECT_EQ(ServerRows(), 2u);
}

}  // namespace
