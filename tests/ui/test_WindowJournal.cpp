// The window's operations in the journal: a write with its verification, a comparison and a
// read each leave one row; a cancelled write and a device error are recorded as such; a
// journal that cannot be written stops a write before anything is sent.

#include "UiTestKit.h"

#include "ReadinessUnit.h"
#include "SqliteJournal.h"

#include <QSettings>

#include <fstream>
#include <tuple>

namespace kiv::test {
namespace {

class WindowJournalTest : public WindowTest {
protected:
    // A window on a device with the test firmware opened, its journal in this test's folder
    // (or where Journal names it).
    TMainForm& ReadyWindow(const std::function<void(sim::TSimOptions&)>& Adjust = {}, std::string Journal = {})
    {
        JournalFile = PathOf("journal.sqlite");
        QSettings store(QStringLiteral("Brennor"), QStringLiteral("KivUpdater"));
        store.setValue(QStringLiteral("Journal"), Q(Journal.empty() ? "sqlite:" + JournalFile : Journal));
        store.sync();
        StartDevice(Adjust);
        TMainForm& w = OpenWindowOnDevice();
        EXPECT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
        OpenFile(FirmwarePath);
        EXPECT_TRUE(w.writeButton->isEnabled());
        return w;
    }
    std::vector<TJournalEntry> Rows() { return TSqliteJournal(JournalFile).Select({}); }

    std::string JournalFile;
};

TEST_F(WindowJournalTest, WriteCompareAndReadLeaveARowEach)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.Image.clear(); });
    w.writeButton->click();
    w.compareButton->click();
    const std::string image = PathOf("образ.kfu");
    Dialogs->SaveFileNames.push_back(Q(image));
    w.makeImageButton->click();

    const std::vector<TJournalEntry> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Operation, "write");
    EXPECT_EQ(rows[0].Result, "ok");
    EXPECT_EQ(rows[0].Complete, true);
    EXPECT_EQ(rows[0].PagesWritten, 4);
    EXPECT_EQ(rows[0].Port, Sim->SlavePath());
    EXPECT_EQ(rows[0].DeviceType, 56);
    EXPECT_EQ(rows[0].DeviceName, "Кив-9Р охранно-пожарный (56)");
    EXPECT_EQ(rows[0].MAC, 0x12345678u);
    EXPECT_EQ(rows[0].FileName, "firmware56.kfu");
    EXPECT_EQ(rows[0].FileSha256.size(), 64u);
    EXPECT_EQ(rows[0].FileAppVersion, 20);
    EXPECT_EQ(rows[1].Operation, "compare");
    EXPECT_EQ(rows[1].Result, "ok");
    EXPECT_FALSE(rows[1].Complete);
    EXPECT_EQ(rows[2].Operation, "read");
    EXPECT_EQ(rows[2].Result, "ok");
    EXPECT_EQ(rows[2].FileName, "образ.kfu");
    EXPECT_EQ(rows[2].FileSha256.size(), 64u);
}

TEST_F(WindowJournalTest, ADeviceErrorIsRecordedWithItsMessage)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) {
        o.Image.clear();
        o.NakPage = 3;
    });
    w.writeButton->click();  // the device refuses page 3
    const std::vector<TJournalEntry> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Result, "device error");
    EXPECT_NE(rows[0].Message.find("Запись не удалась"), std::string::npos) << rows[0].Message;
    EXPECT_EQ(rows[0].Complete, false);
    EXPECT_EQ(rows[0].PagesWritten, 3);  // pages 0 to 2 acknowledged
}

TEST_F(WindowJournalTest, ACancelledWriteIsRecordedAsCancelled)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.Image.clear(); });
    auto* poll = new QTimer(&w);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &w] {
        TProgressForm* progress = w.ProgressForm();
        if (progress && progress->progressBar->value() >= 1) {
            progress->cancelButton->click();
            poll->deleteLater();
        }
    });
    poll->start(5);
    w.writeButton->click();
    const std::vector<TJournalEntry> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Result, "cancelled");
    EXPECT_EQ(rows[0].Complete, false);
    EXPECT_GE(rows[0].PagesWritten, 1);
}

// The journal is the window's memory of half-written devices: a write cut short is warned of
// after the program is started again, for that device (type and MAC) only, until a write
// into it is verified.
TEST_F(WindowJournalTest, AWriteCutShortIsWarnedOfAfterARestart)
{
    const auto cut = [](sim::TSimOptions& o) { o.Image.clear(); };
    TMainForm& first = ReadyWindow(cut);
    auto* poll = new QTimer(&first);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &first] {
        TProgressForm* progress = first.ProgressForm();
        if (progress && progress->progressBar->value() >= 1) {
            progress->cancelButton->click();  // answered "Да"
            poll->deleteLater();
        }
    });
    poll->start(5);
    first.writeButton->click();
    ASSERT_LT(Sim->PagesWritten(), 4u);
    ASSERT_EQ(MemoLines().value(0), Q(HalfWrittenText));

    // Closed and started again, the device unchanged.
    Window.reset();
    const QStringList halfWritten{Q(HalfWrittenText), QStringLiteral("Прибор готов для записи")};
    TMainForm& again = OpenWindowOnDevice();
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    OpenFile(FirmwarePath);
    EXPECT_EQ(MemoLines(), halfWritten);
    EXPECT_EQ(again.stateMemo->palette().color(QPalette::Text), StateRed);

    // A write into it that is verified ends the warning, in this run and the next.
    again.writeButton->click();
    EXPECT_EQ(MemoLines(), QStringList{QStringLiteral("Прибор готов для записи")});
    Window.reset();
    OpenWindowOnDevice();
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    OpenFile(FirmwarePath);
    EXPECT_EQ(MemoLines(), QStringList{QStringLiteral("Прибор готов для записи")});

    // The journal's word is for the device it names: another MAC, or another type, is not
    // warned of.
    {
        TSqliteJournal journal(JournalFile);
        TJournalEntry entry;
        entry.Operation = "write";
        entry.DeviceType = 56;
        entry.MAC = 0x12345678u;
        journal.Begin(entry);
        entry.Result = "cancelled";
        entry.Complete = false;
        journal.Finish(entry);
    }
    for (const auto& [type, mac, warned] : {std::tuple{56, 0x12345678, true}, std::tuple{56, 0x0BADF00D, false},
                                            std::tuple{62, 0x12345678, false}}) {
        SCOPED_TRACE(std::to_string(type) + " " + std::to_string(mac));
        Window.reset();
        StartDevice([&](sim::TSimOptions& o) {
            o.MAC = mac;
            o.DeviceType = type;
        });
        OpenWindowOnDevice();
        ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
        EXPECT_EQ(MemoLines().value(0) == Q(HalfWrittenText), warned) << S(MemoLines().join(QLatin1Char('|')));
    }
}

TEST_F(WindowJournalTest, AJournalThatCannotBeWrittenStopsTheWriteBeforeAnythingIsSent)
{
    std::ofstream(PathOf("file-not-folder")) << "x";
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.Image.clear(); },
                               "sqlite:" + PathOf("file-not-folder/journal.sqlite"));
    // Said when the window opened; said again when a write is asked for.
    ASSERT_GE(Dialogs->Boxes.size(), 1u);
    Dialogs->Boxes.clear();
    w.writeButton->click();
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_EQ(Dialogs->Boxes[0].Caption, QStringLiteral("Ошибка журнала"));
    EXPECT_TRUE(Dialogs->Boxes[0].Text.startsWith(QStringLiteral("Запись не начата. Журнал ")))
        << Dialogs->Boxes[0].Text.toStdString();
    EXPECT_FALSE(Dialogs->Boxes[0].ProgressShown);
    EXPECT_EQ(Sim->PagesWritten(), 0u);
}

}  // namespace
}  // namespace kiv::test
