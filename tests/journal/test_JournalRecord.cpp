// How an operation becomes a journal entry (TJournalRecord), and the pieces it rests on: the
// journal's name as a technician gives it, times, and the file's SHA-256.

#include "JournalLocation.h"
#include "JournalPlatform.h"
#include "JournalRecord.h"
#include "JournalService.h"
#include "JournalServer.h"
#include "JournalTime.h"
#include "SqliteJournal.h"
#include "TempDir.h"

#include "ComPortUnit.h"
#include "DeviceUnit.h"
#include "KivUpdaterUnit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

using namespace kiv;
using namespace kiv::test;
using namespace std::chrono_literals;

TEST(JournalSha256, KnownDigests)
{
    EXPECT_EQ(journal::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(journal::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(journal::Sha256Hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(JournalTime, UtcTextIsExactAndOrdered)
{
    const journal::TTime time = journal::ParseUtcText("2026-12-31T23:59:59.123Z");
    EXPECT_EQ(journal::UtcText(time), "2026-12-31T23:59:59.123Z");
    EXPECT_EQ(journal::UtcText(time + 877ms), "2027-01-01T00:00:00.000Z");
    EXPECT_EQ(journal::ParseUtcText("garbage"), journal::TTime{});
    EXPECT_EQ(journal::UtcText({}), "");
}

TEST(JournalTime, TechniciansTimesWithAndWithoutAZone)
{
    struct TCase {
        const char* Text;
        const char* Utc;
    };
    for (const TCase& c : std::vector<TCase>{{"2026-05-01T14:00:30Z", "2026-05-01T14:00:30.000Z"},
                                             {"2026-05-01 14:00+03:00", "2026-05-01T11:00:00.000Z"},
                                             {"2026-05-01 02:00 -0130", "2026-05-01T03:30:00.000Z"}}) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(journal::UtcText(journal::ParseUserTime(c.Text)), c.Utc);
    }
    // Without a zone: the computer's, as the table shows it.
    EXPECT_EQ(journal::LocalTimeText(journal::ParseUserTime("2026-05-01 14:07:09")), "2026-05-01 14:07:09");
    EXPECT_EQ(journal::LocalTimeText(journal::ParseUserTime("2026-05-01")), "2026-05-01 00:00:00");
    for (const char* bad : {"вчера", "2026-02-30", "2026-05-01 25:00", "2026-5-1", "2026-05-01 14:00+15:00"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(journal::ParseUserTime(bad), EJournalError);
    }
}

TEST(JournalLocation, EveryFormAndPasswordsNeverShown)
{
    const TJournalLocation none = ParseJournalLocation("none");
    EXPECT_EQ(none.Kind, TJournalLocation::TKind::None);
    const TJournalLocation file = ParseJournalLocation("sqlite:/var/lib/kiv/j.sqlite");
    EXPECT_EQ(file.Kind, TJournalLocation::TKind::Sqlite);
    EXPECT_EQ(file.File, "/var/lib/kiv/j.sqlite");
    const TJournalLocation byDefault = ParseJournalLocation("");
    EXPECT_EQ(byDefault.File, DefaultJournalFile());
    EXPECT_NE(byDefault.File.find("Brennor"), std::string::npos);
    for (const char* url : {"postgresql://station:secret@db.local:5432/kiv", "postgres://station:secret@db/kiv"}) {
        const TJournalLocation server = ParseJournalLocation(url);
        EXPECT_EQ(server.Kind, TJournalLocation::TKind::Server);
        EXPECT_EQ(server.ServerUrl, url);
        EXPECT_EQ(server.File, DefaultJournalFile());  // the local copy
        EXPECT_EQ(DescribeJournalLocation(server).find("secret"), std::string::npos);
    }
    // Texts that are no journal at all show every form of password hidden.
    for (const char* bad : {"sqlite:", "mysql://station:secret@db/kiv", "journal.sqlite",
                            "host=127.0.0.1 port=5497 dbname=kiv user=station password=secret",
                            "postgresql:station:secret@host/kiv", "station:secret@host/kiv"}) {
        SCOPED_TRACE(bad);
        try {
            ParseJournalLocation(bad);
            ADD_FAILURE() << "accepted";
        } catch (const EJournalError& e) {
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
        }
    }
}

TEST(JournalLocation, HidePasswordKeepsEverythingElse)
{
    struct TCase {
        const char* Url;
        const char* Hidden;
    };
    for (const TCase& c : std::vector<TCase>{
             {"postgresql://u:p%40ss@h:5432/db", "postgresql://u:***@h:5432/db"},
             {"postgresql://u:p@ss@h/db", "postgresql://u:***@h/db"},
             {"postgresql://u@h/db?password=x&sslmode=require", "postgresql://u@h/db?password=***&sslmode=require"},
             {"postgresql://u@h/db?sslmode=require&PASSWORD=x", "postgresql://u@h/db?sslmode=require&PASSWORD=***"},
             {"postgresql://h/db", "postgresql://h/db"},
             // The URL's shape without "//", or without a scheme.
             {"postgresql:station:secret@host/kiv", "postgresql:station:***@host/kiv"},
             {"station:secret@host/kiv", "station:***@host/kiv"},
             {"postgresql://:secret@host/kiv", "postgresql://:***@host/kiv"},
             {"postgresql://station@host/kiv", "postgresql://station@host/kiv"},
             // The keyword form, quoted or not, in any case and spacing.
             {"host=127.0.0.1 port=5497 dbname=kiv user=station password=secret",
              "host=127.0.0.1 port=5497 dbname=kiv user=station password=***"},
             {"password=secret host=h", "password=*** host=h"},
             {"host=h PASSWORD = 'a b\\' c' dbname=kiv", "host=h PASSWORD = *** dbname=kiv"},
             {"host=h passfile=/x dbname=kiv", "host=h passfile=/x dbname=kiv"},
             {"sqlite:/var/lib/kiv/j.sqlite", "sqlite:/var/lib/kiv/j.sqlite"}}) {
        EXPECT_EQ(HidePassword(c.Url), c.Hidden);
    }
}

TEST(JournalService, RowsWaitingAgreeWithTheirNumber)
{
    struct TCase {
        std::size_t Count;
        const char* Text;
    };
    for (const TCase& c : std::vector<TCase>{{1, "1 строка ждёт"},
                                             {2, "2 строки ждут"},
                                             {4, "4 строки ждут"},
                                             {5, "5 строк ждут"},
                                             {11, "11 строк ждут"},
                                             {12, "12 строк ждут"},
                                             {21, "21 строка ждёт"},
                                             {22, "22 строки ждут"},
                                             {111, "111 строк ждут"},
                                             {1001, "1001 строка ждёт"}}) {
        EXPECT_EQ(RowsWaitingText(c.Count), c.Text);
    }
}

// The sender of progress events, which the record passes on untouched.
class TQuietDevice : public TDevice {
public:
    bool WriteMemory(std::span<const std::uint8_t>, std::int32_t, std::int32_t, const TProgressEvent&) override
    {
        return false;
    }
    void StartLink() override {}
};

// A journal that fails as a full disk would.
class TBrokenJournal : public IJournal {
public:
    bool BeginFails = true;
    int Finishes = 0;
    void Begin(TJournalEntry&) override
    {
        if (BeginFails)
            throw EJournalError("Журнал /x/journal.sqlite: диск заполнен");
    }
    void Finish(const TJournalEntry&) override
    {
        ++Finishes;
        throw EJournalError("Журнал /x/journal.sqlite: диск заполнен");
    }
    bool Progress(const TJournalEntry&) override { return false; }
    bool HasVerifiedWrite(std::int32_t, std::uint32_t, const std::string&) override { return false; }
};

class JournalRecordTest : public TTempDirTest {
protected:
    TJournalSource Source{"станция", "оператор", "1.2.5"};
    std::string File() const { return PathOf("journal.sqlite"); }
    std::vector<TJournalEntry> Rows()
    {
        TSqliteJournal journal(File());
        return journal.Select({});
    }
};

TEST_F(JournalRecordTest, ABegunEntryCarriesSourceFileAndDeviceAndTheEndCarriesTheResult)
{
    std::filesystem::create_directory(Dir / PathFromUtf8("папка"));
    const std::string firmware = WriteText("папка/fw.kfu", "abc");
    TSqliteJournal journal(File());
    pugi::xml_document document;
    TKivUpdater updater(document);
    TJournalRecord record(&journal, Source, "write", "COM5");
    record.SetFile(firmware, 21);
    record.SetDevice(updater, "Кив");
    record.Begin();
    EXPECT_EQ(Rows().at(0).Result, JournalStartedResult);

    // The write's progress: the pages written are the furthest position seen.
    bool cancel = false;
    const TProgressEvent counted = record.CountPages({});
    TQuietDevice device;
    for (std::int32_t page : {1, 2, 3})
        counted(device, page, 3, cancel, {});
    record.Finish(JournalResult::Ok, {}, true);

    const TJournalEntry row = Rows().at(0);
    EXPECT_EQ(row.Station, "станция");
    EXPECT_EQ(row.Operator, "оператор");
    EXPECT_EQ(row.ProgramVersion, "1.2.5");
    EXPECT_EQ(row.Port, "COM5");
    EXPECT_EQ(row.FileName, "fw.kfu");
    EXPECT_EQ(row.FileSha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(row.FileAppVersion, 21);
    EXPECT_EQ(row.DeviceName, "Кив");
    EXPECT_FALSE(row.MAC);  // no boot block was read
    EXPECT_EQ(row.Result, "ok");
    EXPECT_EQ(row.PagesWritten, 3);
    EXPECT_EQ(row.Complete, true);
    EXPECT_GT(row.Seconds, 0.0);
    EXPECT_NE(row.Ended, TJournalEntry{}.Ended);
}

TEST_F(JournalRecordTest, AJournalThatCannotTakeTheStartStopsTheOperationWithWhatWasNotStarted)
{
    TBrokenJournal broken;
    for (const auto& [operation, lead] : std::vector<std::pair<std::string, std::string>>{
             {"write", "Запись не начата. "}, {"compare", "Сравнение не начато. "}, {"read", "Считывание не начато. "}}) {
        TJournalRecord record(&broken, Source, operation, "COM5");
        bool ran = false;
        try {
            record.Run([&] {
                record.Begin();
                ran = true;  // stands for the first page
                return 0;
            });
            ADD_FAILURE() << "Begin passed";
        } catch (const EJournalError& e) {
            EXPECT_EQ(std::string(e.what()), lead + "Журнал /x/journal.sqlite: диск заполнен");
        }
        EXPECT_FALSE(ran);
    }
    // Neither the failed start nor the run's end were written again.
    EXPECT_EQ(broken.Finishes, 0);
}

TEST_F(JournalRecordTest, AResultThatCannotBeWrittenIsToldButDoesNotReplaceTheOutcome)
{
    TBrokenJournal broken;
    broken.BeginFails = false;
    std::vector<std::string> told;
    TJournalRecord record(&broken, Source, "write", "COM5");
    record.SetProblemSink([&told](const std::string& Text) { told.push_back(Text); });
    record.Begin();
    EXPECT_NO_THROW(record.Finish(JournalResult::Ok));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "Журнал: результат не записан: Журнал /x/journal.sqlite: диск заполнен");
}

TEST_F(JournalRecordTest, AnErrorEndsTheEntryWithTheCommandLinesResultName)
{
    struct TCase {
        std::function<void()> Raise;
        const char* Result;
        const char* Message;
    };
    const std::vector<TCase> cases = {
        {[] { throw EPortException("Невозможно открыть порт COM5: порт не найден"); }, "port error",
         "Невозможно открыть порт COM5: порт не найден"},
        {[] { throw EDeviceException("Запись не удалась. Ошибка"); }, "device error", "Запись не удалась. Ошибка"},
        {[] { throw EInvalidXMLException("Отсутсвует атрибут CountBytes"); }, "invalid file",
         "Неверный формат файла. Отсутсвует атрибут CountBytes"},
        {[] { throw std::runtime_error("что-то"); }, "error", "что-то"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Result);
        std::filesystem::remove(PathFromUtf8(File()));
        {
            TSqliteJournal journal(File());
            TJournalRecord record(&journal, Source, "write", "COM5");
            EXPECT_ANY_THROW(record.Run([&] {
                record.Begin();
                c.Raise();
                return 0;
            }));
        }
        const TJournalEntry row = Rows().at(0);
        EXPECT_EQ(row.Result, c.Result);
        EXPECT_EQ(row.Message, c.Message);
    }
}

TEST_F(JournalRecordTest, ABegunEntryLeftOpenIsFinishedAsAnErrorAndNoJournalRecordsNothing)
{
    {
        TSqliteJournal journal(File());
        TJournalRecord record(&journal, Source, "compare", "COM5");
        record.Begin();
    }
    EXPECT_EQ(Rows().at(0).Result, "error");

    TJournalRecord unrecorded(nullptr, Source, "write", "COM5");
    EXPECT_NO_THROW(unrecorded.Begin());
    EXPECT_NO_THROW(unrecorded.Finish(JournalResult::Ok));
    EXPECT_EQ(Rows().size(), 1u);
}

}  // namespace
