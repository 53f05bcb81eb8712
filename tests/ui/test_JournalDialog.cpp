// The journal in the window: the "Журнал" dialog on the rows of the device on the line, newest
// first, after a write and a cancelled one; its filters; its CSV export, byte for byte what
// `kivupdater-cli journal --csv` writes; and the device panel's last operation.

#include "UiTestKit.h"

#include "JournalCsv.h"
#include "JournalDialog.h"
#include "JournalPanel.h"
#include "JournalReader.h"
#include "JournalWords.h"
#include "SqliteJournal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>

#include <chrono>
#include <optional>
#include <sstream>

namespace kiv::test {
namespace {

// Rows with this MAC pass the dialog's default filter, the device on the line; 0x0BADF00D and
// 0x00A1B2C3 mark the rows of other devices.
constexpr std::uint32_t LinkedMac = 0x12345678u;  // the simulated device's

// Local noon Days before today.
std::chrono::system_clock::time_point DaysAgo(int Days)
{
    // Whole calendar days come off before the time is set, so a clock change in between moves
    // neither the date nor the noon hour. Before noon DaysAgo(0) lies in the future, and a period
    // that ends today must still take it in.
    const QDateTime noon(QDate::currentDate().addDays(-Days), QTime(12, 0));
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(noon.toMSecsSinceEpoch()));
}

// JournalFile ties the fixture together: SetUp stores its location in the settings for the window,
// AddRow writes to it directly and CliCsv lists it, so all three work on one SQLite file.
class JournalDialogTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        JournalFile = PathOf("journal.sqlite");
        // The location has to be in the settings before a test opens its window; sync() writes it
        // out at once instead of leaving that to the event loop.
        QSettings store(QStringLiteral("Brennor"), QStringLiteral("KivUpdater"));
        store.setValue(QStringLiteral("Journal"), Q("sqlite:" + JournalFile));
        store.sync();
    }

    // A finished row, as another program left it.
    void AddRow(std::uint32_t MAC, std::chrono::system_clock::time_point Started, const std::string& Result,
                const std::string& FileName = "kiv9r_v20.kfu", const std::string& Message = {})
    {
        TJournalEntry entry;
        entry.Started = Started;
        entry.Ended = Started + std::chrono::seconds(95);
        entry.Station = "Линия 2";
        entry.Operator = "Петров";
        entry.Port = "/dev/ttyUSB0";
        entry.DeviceType = 56;
        entry.DeviceName = "Кив-9Р охранно-пожарный (56)";
        entry.VersionBefore = 19;
        entry.MAC = MAC;
        entry.FileName = FileName;
        entry.FileAppVersion = 20;
        entry.Operation = "write";
        entry.Result = Result;
        entry.PagesWritten = 448;
        entry.Seconds = 95.25;
        entry.Message = Message;
        // Only an "ok" row is complete, though each row claims 448 pages. Operation and Result
        // hold the journal's own codes, which the dialog shows as words such as "запись" and
        // "успешно".
        entry.Complete = Result == "ok";
        // The journal object lives for this statement alone, so the fixture holds none of its own
        // while the window or the command line reads the file.
        TSqliteJournal(JournalFile).Finish(entry);
    }

    TMainForm& LinkedWindow()
    {
        StartDevice([](sim::TSimOptions& o) { o.Image.clear(); });
        TMainForm& w = OpenWindowOnDevice();
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // a reference. A missing link is recorded as a failure and the test goes on.
        EXPECT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
        return w;
    }

    static bool WaitIdle(TJournalDialog& Dialog)
    {
        // qWaitFor runs the event loop while it polls, which lets the dialog's results arrive. On
        // a timeout it returns false and records no failure, so callers must check the result.
        return QTest::qWaitFor([&Dialog] { return !Dialog.Busy(); }, LinkTimeoutMs);
    }

    // Opens the journal dialog from the window, lets Look at it once its rows are in, and
    // closes it.
    void WithJournal(TMainForm& Shown, const std::function<void(TJournalDialog&)>& Look)
    {
        // Set after Look has run, so a dialog of another type, one that stays busy, or none at all
        // fails the check below. An ASSERT inside Look leaves Look alone: its failure is recorded
        // and looked still becomes true.
        bool looked = false;
        Dialogs->OnExec = [&](QDialog& Opened) {
            auto* dialog = dynamic_cast<TJournalDialog*>(&Opened);
            EXPECT_NE(dialog, nullptr);
            if (dialog && WaitIdle(*dialog)) {
                Look(*dialog);
                looked = true;
            }
            return int(QDialog::Rejected);
        };
        Shown.journalButton->click();
        // The handler refers to this call's locals, so it must not stay behind: a dialog opened
        // later would reach dead variables.
        Dialogs->OnExec = nullptr;
        EXPECT_TRUE(looked) << "the journal's rows never came";
    }

    static QString Cell(const TJournalDialog& Dialog, int Row, int Column)
    {
        return Dialog.Model().data(Dialog.Model().index(Row, Column)).toString();
    }

    static QStringList ColumnOf(const TJournalDialog& Dialog, int Column)
    {
        QStringList cells;
        for (int row = 0; row < Dialog.Model().rowCount(); ++row)
            cells << Cell(Dialog, row, Column);
        return cells;
    }

    // What `kivupdater-cli journal --csv [--mac MAC]` writes for this journal. A build without
    // the command line beside its tests (Windows, under Wine) lists with the writer it uses.
    QByteArray CliCsv(std::optional<std::uint32_t> MAC = std::nullopt)
    {
#ifdef KIV_CLI_PATH
        QStringList arguments{QStringLiteral("journal"), QStringLiteral("--journal"), Q("sqlite:" + JournalFile),
                              QStringLiteral("--csv")};
        // The MAC goes as bare hex digits without padding: 0x00A1B2C3 would become "a1b2c3".
        if (MAC)
            arguments << QStringLiteral("--mac") << QString::number(*MAC, 16);
        QProcess cli;
        cli.start(QStringLiteral(KIV_CLI_PATH), arguments);
        EXPECT_TRUE(cli.waitForFinished(60000));
        EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
        return cli.readAllStandardOutput();
#else
        std::ostringstream out;
        TJournalCsvWriter writer(out);
        TJournalFilter filter;
        filter.MAC = MAC;
        TJournalReader(JournalFile).Each(filter, [&writer](const TJournalEntry& Row) {
            writer.Row(Row);
            return true;
        });
        return QByteArray::fromStdString(out.str());
#endif
    }

    std::string JournalFile;
};

TEST_F(JournalDialogTest, ShowsAWriteAndACancelledOneNewestFirstAndTheLastOperationOnThePanel)
{
    TMainForm& w = LinkedWindow();
    EXPECT_FALSE(w.lastOperationValue->isVisible());  // nothing in the journal yet
    OpenFile(FirmwarePath);
    w.writeButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&w] { return w.lastOperationValue->isVisible(); }, LinkTimeoutMs));
    EXPECT_TRUE(w.lastOperationValue->text().endsWith(QStringLiteral(" — успешно, firmware56.kfu")))
        << S(w.lastOperationValue->text());

    // The timer is started before the click, so Cancel gets pressed whether click() returns at
    // once or runs an event loop of its own during the write.
    auto* poll = new QTimer(&w);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &w] {
        TProgressForm* progress = w.ProgressForm();
        // A progress of at least 1 means that a write already under way is cancelled. The form may
        // not exist yet on the first ticks, hence the null check.
        if (progress && progress->progressBar->value() >= 1) {
            progress->cancelButton->click();
            // The timer is still emitting its signal here, so it can't be deleted on the spot;
            // deleteLater leaves that to the event loop and so ends the polling.
            poll->deleteLater();
        }
    });
    poll->start(5);
    w.writeButton->click();
    // The line is already visible from the first write, so the wait is for its text to change.
    ASSERT_TRUE(QTest::qWaitFor([&w] { return w.lastOperationValue->text().contains(QStringLiteral("отменена")); },
                                LinkTimeoutMs))
        << S(w.lastOperationValue->text());
    EXPECT_TRUE(w.lastOperationValue->text().startsWith(QStringLiteral("Последняя операция: запись ")));

    WithJournal(w, [&](TJournalDialog& d) {
        EXPECT_FALSE(d.allDevicesCheck->isChecked());  // the device on the line
        ASSERT_EQ(d.Model().rowCount(), 2);
        using C = TJournalTableModel;
        EXPECT_EQ(ColumnOf(d, C::Result), (QStringList{QStringLiteral("отменена"), QStringLiteral("успешно")}));
        EXPECT_EQ(ColumnOf(d, C::Operation), (QStringList{QStringLiteral("запись"), QStringLiteral("запись")}));
        EXPECT_EQ(Cell(d, 0, C::File), QStringLiteral("firmware56.kfu"));
        EXPECT_EQ(Cell(d, 0, C::VersionBefore), QStringLiteral("20"));
        EXPECT_EQ(Cell(d, 0, C::Port), Q(Sim->SlavePath()));
        EXPECT_EQ(Cell(d, 0, C::Message), QStringLiteral("Запись прервана"));
        EXPECT_FALSE(Cell(d, 0, C::Operator).isEmpty());
        EXPECT_FALSE(Cell(d, 0, C::Station).isEmpty());
        // Local time, to the second; the newest first.
        const QDateTime newest = QDateTime::fromString(Cell(d, 0, C::Time), QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        const QDateTime older = QDateTime::fromString(Cell(d, 1, C::Time), QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        ASSERT_TRUE(newest.isValid() && older.isValid()) << S(Cell(d, 0, C::Time));
        // The cells show whole seconds, so two quick writes may carry the same time; equality is
        // allowed.
        EXPECT_LE(older, newest);
        EXPECT_LT(std::abs(newest.secsTo(QDateTime::currentDateTime())), 300);
        // The expected line is built from the dialog's own cell, cut to the minute (14:05:37 gives
        // 14:05), so the panel and the dialog must agree on the same row.
        EXPECT_EQ(w.lastOperationValue->text(),
                  QStringLiteral("Последняя операция: запись %1 — отменена, firmware56.kfu")
                      .arg(newest.toString(QStringLiteral("dd.MM.yyyy hh:mm"))));
        EXPECT_EQ(d.statusLabel->text(), QStringLiteral("Строк: 2"));
    });
}

TEST_F(JournalDialogTest, TheLastOperationIsTheLinkedDevicesOwn)
{
    AddRow(LinkedMac, DaysAgo(3), "ok", "kiv9r_v19.kfu");
    AddRow(LinkedMac, DaysAgo(1), "device error", "kiv9r_v20.kfu");
    AddRow(0x0BADF00Du, DaysAgo(0), "ok", "другой.kfu");  // later, but another device
    TMainForm& w = LinkedWindow();
    ASSERT_TRUE(QTest::qWaitFor([&w] { return w.lastOperationValue->isVisible(); }, LinkTimeoutMs));
    // The failed write of yesterday must win over the older success: the line shows the latest
    // operation, not the latest good one. The false leaves out the seconds, which the panel
    // doesn't show.
    EXPECT_EQ(w.lastOperationValue->text(), QStringLiteral("Последняя операция: запись %1 — ошибка прибора, kiv9r_v20.kfu")
                                                .arg(LocalTimeWords(DaysAgo(1), false)));

    // Unplugged: the line goes with the device rows, and comes back with them.
    const QString shown = w.lastOperationValue->text();
    Sim->SetSilent(true);
    ASSERT_TRUE(WaitForLink(QStringLiteral("Нет связи")));
    EXPECT_FALSE(w.lastOperationValue->isVisible());
    Sim->SetSilent(false);
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    ASSERT_TRUE(QTest::qWaitFor([&w] { return w.lastOperationValue->isVisible(); }, LinkTimeoutMs));
    EXPECT_EQ(w.lastOperationValue->text(), shown);
}

TEST_F(JournalDialogTest, ADeviceWithoutRowsShowsNoLastOperation)
{
    AddRow(0x0BADF00Du, DaysAgo(0), "ok");
    TMainForm& w = LinkedWindow();
    auto* panel = w.findChild<TJournalPanel*>();
    ASSERT_NE(panel, nullptr);
    // A line that stays hidden proves nothing until the journal has been read. The spy is set
    // before the read is asked for, so the signal that ends it can't be missed.
    QSignalSpy read(panel, &TJournalPanel::LastOperationRead);
    panel->ShowLastOperation();
    ASSERT_TRUE(read.wait(LinkTimeoutMs));
    EXPECT_FALSE(w.lastOperationValue->isVisible());
}

TEST_F(JournalDialogTest, FiltersByDevicePeriodAndResult)
{
    AddRow(LinkedMac, DaysAgo(40), "ok");
    AddRow(LinkedMac, DaysAgo(10), "cancelled");
    AddRow(LinkedMac, DaysAgo(0), "ok");
    AddRow(0x0BADF00Du, DaysAgo(20), "device error");
    AddRow(0x0BADF00Du, DaysAgo(2), "ok");
    TMainForm& w = LinkedWindow();

    struct TCase {
        const char* Name;
        bool AllDevices;
        int PeriodFrom;  // days ago, -1: no period
        int PeriodTo;
        const char* Result;  // empty: every result
        QStringList Days;    // the rows' start dates, as days ago, newest first
    };
    // Makes the texts the Time column should hold. Nothing is sorted here, so each case must list
    // its days newest first.
    const auto days = [](std::initializer_list<int> Days) {
        QStringList list;
        for (int day : Days)
            list << LocalTimeWords(DaysAgo(day));
        return list;
    };
    // Traced for "nothing passes": of the linked device's rows, day 40 and day 0 lie outside the
    // period 30 to 1, and day 10 lies inside but was cancelled. In the period 15 to 0 today's noon
    // row must pass, so the end date covers its whole day.
    const TCase cases[] = {
        {"the device on the line", false, -1, -1, "", days({0, 10, 40})},
        {"every device", true, -1, -1, "", days({0, 2, 10, 20, 40})},
        {"one result", false, -1, -1, "ok", days({0, 40})},
        {"a period, its last day included", false, 15, 0, "", days({0, 10})},
        {"a period of one day", true, 2, 2, "", days({2})},
        {"every device, a period and a result", true, 30, 1, "device error", days({20})},
        {"nothing passes", false, 30, 1, "ok", days({})},
    };
    WithJournal(w, [&](TJournalDialog& d) {
        // All cases run in one dialog and the filters keep their state, so each turn sets both
        // check boxes and the result anew; the dates matter just while the period is on.
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            d.allDevicesCheck->setChecked(c.AllDevices);
            d.periodCheck->setChecked(c.PeriodFrom >= 0);
            if (c.PeriodFrom >= 0) {
                d.sinceEdit->setDate(QDate::currentDate().addDays(-c.PeriodFrom));
                d.untilEdit->setDate(QDate::currentDate().addDays(-c.PeriodTo));
            }
            // Index 0 stands for every result. findData gives -1 for a code the list lacks, which
            // the next line turns into a failure instead of an empty selection.
            const int result = *c.Result ? d.resultCombo->findData(QString::fromUtf8(c.Result)) : 0;
            ASSERT_GE(result, 0);
            d.resultCombo->setCurrentIndex(result);
            ASSERT_TRUE(WaitIdle(d));
            EXPECT_EQ(S(ColumnOf(d, TJournalTableModel::Time).join(" | ")), S(c.Days.join(" | ")));
        }
    });
}

TEST_F(JournalDialogTest, SavesWhatIsShownAsTheCommandLineWritesIt)
{
    // Texts a spreadsheet must not run or split: a formula, the separator, quotes, a line break.
    AddRow(LinkedMac, DaysAgo(5), "ok", "=HYPERLINK(\"x\").kfu", "поле; \"в кавычках\"\nвторая строка");
    AddRow(0x00A1B2C3u, DaysAgo(3), "cancelled", "-1.kfu", "@SUM(A1)");
    AddRow(LinkedMac, DaysAgo(1), "device error");
    TMainForm& w = LinkedWindow();
    OpenFile(FirmwarePath);
    w.writeButton->click();  // and one of this window's own

    const std::string every = PathOf("журнал все.csv");
    const std::string device = PathOf("журнал прибора.csv");
    WithJournal(w, [&](TJournalDialog& d) {
        // The file name is queued before the click, since the save dialog is answered from this
        // queue. The first save runs with the default filter, the second after every device has
        // been switched on.
        Dialogs->SaveFileNames.push_back(Q(device));
        d.saveCsvButton->click();
        ASSERT_TRUE(WaitIdle(d));
        EXPECT_EQ(Dialogs->LastFilter, QStringLiteral("Файлы CSV (*.csv)"));
        EXPECT_EQ(Dialogs->LastSuffix, QStringLiteral("csv"));
        d.allDevicesCheck->setChecked(true);
        ASSERT_TRUE(WaitIdle(d));
        Dialogs->SaveFileNames.push_back(Q(every));
        d.saveCsvButton->click();
        ASSERT_TRUE(WaitIdle(d));
        EXPECT_TRUE(d.statusLabel->text().startsWith(QStringLiteral("Сохранено строк: 4"))) << S(d.statusLabel->text());
    });
    const QByteArray cliEvery = CliCsv();
    // The line break inside the first row's message is a bare "\n", so it must not add to the
    // count: one header and four rows give five "\r\n".
    ASSERT_EQ(cliEvery.count("\r\n"), 1 + 4);  // the header and four rows
    EXPECT_EQ(QByteArray::fromStdString(ReadText(every)), cliEvery);
    EXPECT_EQ(QByteArray::fromStdString(ReadText(device)), CliCsv(LinkedMac));
}

TEST_F(JournalDialogTest, WithoutADeviceEveryRowIsShown)
{
    AddRow(LinkedMac, DaysAgo(1), "ok");
    AddRow(0x0BADF00Du, DaysAgo(0), "ok");
    TMainForm& w = OpenWindow("");
    WithJournal(w, [&](TJournalDialog& d) {
        // With no device there is no MAC to filter by, so the box is checked and locked.
        EXPECT_TRUE(d.allDevicesCheck->isChecked());
        EXPECT_FALSE(d.allDevicesCheck->isEnabled());
        EXPECT_EQ(d.Model().rowCount(), 2);
        EXPECT_FALSE(d.sendNowButton->isVisible());  // no server
    });
}

}  // namespace
}  // namespace kiv::test
