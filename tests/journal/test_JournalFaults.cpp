// Faults of the journal's file: a full disk, several programs on one file, a program that
// ended without finishing its rows.

#include "FileSizeLimit.h"
#include "JournalPlatform.h"
#include "JournalRecord.h"
#include "SqliteJournal.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace kiv;
using namespace kiv::test;
using namespace std::chrono_literals;

class JournalFaults : public TTempDirTest {
protected:
    std::string File() const { return PathOf("journal.sqlite"); }
};

TEST_F(JournalFaults, AFullDiskRefusesTheStartWithItsReasonAndLeavesNoRow)
{
    TSqliteJournal journal(File());
    TJournalEntry entry;
    entry.Operation = "write";
    {
        const TFileSizeLimit full(1024);  // the write-ahead log cannot take one page
        try {
            journal.Begin(entry);
            FAIL() << "a row was begun on a full disk";
        } catch (const EJournalError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("Журнал " + File() + ": ", 0), 0u) << text;
            // A full disk is SQLITE_FULL ("диск заполнен"); the file size limit fails the write
            // with EFBIG, which SQLite reports as a failed write.
            EXPECT_TRUE(text.find("не удалось записать на диск (нет места или диск недоступен)") != std::string::npos ||
                        text.find("диск заполнен") != std::string::npos)
                << text;
        }
    }
    EXPECT_TRUE(TSqliteJournal(File()).Select({}).empty());
    // Space again: the same journal goes on.
    journal.Begin(entry);
    EXPECT_EQ(TSqliteJournal(File()).Select({}).size(), 1u);
}

TEST_F(JournalFaults, TwoProgramsOnOneFileLoseNoRow)
{
    constexpr int Rows = 300;
    { TSqliteJournal create(File()); }
    std::vector<pid_t> pids;
    for (const char* station : {"первая", "вторая"}) {
        const int err = ::open(PathOf(std::string("err-") + station).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pids.push_back(SpawnProgram(KIV_JOURNAL_WRITER, {File(), "-", std::to_string(Rows), station},
                                    PathOf(std::string("out-") + station), err));
        ::close(err);
    }
    for (pid_t pid : pids)
        EXPECT_EQ(WaitForExit(pid, std::chrono::steady_clock::now() + 120s), 0)
            << FileText(PathOf("err-первая")) << FileText(PathOf("err-вторая"));
    const std::vector<TJournalEntry> rows = TSqliteJournal(File()).Select({.Result = "ok"});
    EXPECT_EQ(rows.size(), 2u * Rows);
    std::size_t second = 0;
    for (const TJournalEntry& row : rows)
        second += row.Station == "вторая";
    EXPECT_EQ(second, static_cast<std::size_t>(Rows));
}

TEST_F(JournalFaults, AProcessThatEndedIsToldFromOneThatRuns)
{
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string token = journal::ThisProcessToken();
        (void)!::write(pipe[1], token.data(), token.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    char buffer[256] = {};
    const ssize_t length = ::read(pipe[0], buffer, sizeof buffer - 1);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_GT(length, 0);
    EXPECT_FALSE(journal::ProcessRunning(std::string(buffer, static_cast<std::size_t>(length))));
    EXPECT_TRUE(journal::ProcessRunning(journal::ThisProcessToken()));
    // The same process number after a restart of the system, or with another start time.
    const std::string mine = journal::ThisProcessToken();
    EXPECT_FALSE(journal::ProcessRunning("another-boot" + mine.substr(mine.find('/'))));
    EXPECT_FALSE(journal::ProcessRunning(mine.substr(0, mine.rfind('/')) + "/1"));
}

}  // namespace
