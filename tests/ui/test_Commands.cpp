// The main window's commands against a simulated device: write with verification, cancel,
// compare, make image, and the errors that end an operation.
#include "UiTestKit.h"

#include "DifferencesFormUnit.h"
#include "ImageFileProposal.h"
#include "TempDir.h"
#include "ReadinessUnit.h"
#include "WriteVerifyUnit.h"

#include <QDate>
#include <QDir>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace kiv::test {
namespace {

using namespace std::chrono_literals;

class CommandTest : public WindowTest {
protected:
    // A window on a device and the test firmware opened, ready for writing.
    TMainForm& ReadyWindow(const std::function<void(sim::TSimOptions&)>& Adjust = {})
    {
        StartDevice(Adjust);
        TMainForm& w = OpenWindowOnDevice();
        EXPECT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
        OpenFile(FirmwarePath);
        EXPECT_TRUE(w.writeButton->isEnabled());
        return w;
    }

    // Presses Cancel in the progress dialog once Ready says so, looking every millisecond.
    static void CancelWhen(TMainForm& w, std::function<bool(const QProgressBar& Bar)> Ready)
    {
        auto* poll = new QTimer(&w);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, &w, Ready] {
            TProgressForm* progress = w.ProgressForm();
            if (progress && Ready(*progress->progressBar)) {
                poll->stop();
                poll->deleteLater();
                progress->cancelButton->click();
            }
        });
        poll->start(1);
    }
    // Presses Cancel in the progress dialog once its bar has moved.
    static void CancelOnceStarted(TMainForm& w)
    {
        CancelWhen(w, [](const QProgressBar& Bar) { return Bar.value() >= 1; });
    }
};

// The bar runs over the pages, then over the blocks read back under a status that says the
// check is going on; only the verification's end says the write succeeded.
TEST_F(CommandTest, WriteRunsTheBarThenVerifies)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.Image.clear(); });  // erased flash
    const int pages = w.Updater().GetCountPages();
    const int blocks = w.Updater().GetCompareReadBlocks();
    ASSERT_EQ(pages, 4);
    ASSERT_EQ(blocks, 8);
    int pageMaximum = -1;
    auto* poll = new QTimer(&w);
    QObject::connect(poll, &QTimer::timeout, poll, [&] {
        if (TProgressForm* progress = w.ProgressForm())
            if (progress->statusLabel->text() == QStringLiteral("Идет запись. Пожалуйста подождите..."))
                pageMaximum = progress->progressBar->maximum();
    });
    poll->start(1);

    w.writeButton->click();
    delete poll;

    EXPECT_EQ(pageMaximum, pages);
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    const auto& box = Dialogs->Boxes[0];
    EXPECT_EQ(box.Kind, QStringLiteral("information"));
    EXPECT_EQ(box.Caption, QStringLiteral("Окончание записи"));
    EXPECT_EQ(box.Text, QStringLiteral("Запись прошивки успешно завершена!\nПрошивки в файле и в приборе совпадают!"));
    EXPECT_TRUE(box.ProgressShown);
    EXPECT_EQ(box.ProgressStatus, QStringLiteral("Страницы записаны, идёт проверка…"));
    EXPECT_EQ(box.ProgressMaximum, blocks);
    EXPECT_EQ(box.ProgressValue, blocks);

    EXPECT_EQ(w.ProgressForm(), nullptr);
    EXPECT_EQ(w.findChild<TProgressForm*>(), nullptr);
    EXPECT_EQ(Sim->PagesWritten(), 4u);
    const std::vector<std::uint8_t> memory = Sim->Memory(0, 4 * 128);
    for (std::size_t i = 0; i < memory.size(); ++i)
        ASSERT_EQ(memory[i], PatternByte(i)) << "byte " << i;
    EXPECT_EQ(MemoLines(), QStringList{QStringLiteral("Прибор готов для записи")});
}

// Cancel pressed while the operation waits for the line (a link cycle or an identification
// holds it): nothing goes out, the device keeps its firmware, and the window says so.
TEST_F(CommandTest, CancelWhileTheWriteWaitsForTheLineSendsNothing)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.Image.clear(); });
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        const TLocalDevice::TLineHold hold(*w.Updater().GetDevice());
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    auto* poll = new QTimer(&w);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &w, &release] {
        TProgressForm* progress = w.ProgressForm();
        if (progress && progress->OperationRunning()) {
            poll->stop();
            poll->deleteLater();
            progress->cancelButton->click();
            release.set_value();
        }
    });
    poll->start(5);
    w.writeButton->click();
    holder.join();

    EXPECT_EQ(Sim->PagesWritten(), 0u);
    // Asked first: a page may already be on its way once the write has the line.
    ASSERT_EQ(Dialogs->Boxes.size(), 2u);
    EXPECT_EQ(Dialogs->Boxes[0].Text, Q(StopWriteQuestion));
    EXPECT_EQ(Dialogs->Boxes[1].Caption, QStringLiteral("Запись отменена"));
    EXPECT_EQ(Dialogs->Boxes[1].Text, Q(CancelledBeforeStartText));
    EXPECT_EQ(MemoLines(), QStringList{QStringLiteral("Прибор готов для записи")});
    EXPECT_EQ(w.findChild<TProgressForm*>(), nullptr);
}

// The link-up handler (and the device message's) used to move the bar as a last step, which
// closed a dialog still in its start delay. A link event is none of the dialog's business.
TEST_F(CommandTest, ALinkEventDuringTheStartDelayLeavesTheDialogAlone)
{
    ProgressDelayMs = 300;
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.Image.clear(); });
    bool shownAfter = false;
    int valueAfter = -1;
    QTimer::singleShot(50, &w, [&] {
        TProgressForm* progress = w.ProgressForm();
        if (!progress)
            return;
        // What the link thread hands over for a link-up with a device message.
        TDevice& device = *w.Updater().GetDevice();
        w.DeviceMessageReceived(&device);
        w.DeviceConnected(&device);
        shownAfter = progress->isVisible();
        valueAfter = progress->progressBar->value();
    });
    w.writeButton->click();

    EXPECT_TRUE(shownAfter);
    EXPECT_EQ(valueAfter, 0);
    EXPECT_EQ(Sim->PagesWritten(), 4u);
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_EQ(Dialogs->Boxes[0].Caption, QStringLiteral("Окончание записи"));
}

// Cancel pressed while the last page is acknowledged: the write is complete all the same, so
// it is verified, and the verification decides.
TEST_F(CommandTest, ACancelDuringTheLastPageStillVerifies)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.Image.clear(); });
    // The device keeps the last page's echo and acknowledgement until Cancel is pressed: the
    // cancel falls inside the last page, neither before it is sent nor in the verification.
    Sim->HoldOutputAfterPages(4);
    bool cancelled = false;
    CancelWhen(w, [&](const QProgressBar&) {
        cancelled = Sim->PagesWritten() == 4;
        if (cancelled)  // after the click, which follows at once
            QTimer::singleShot(0, &w, [this] { Sim->ReleaseOutput(); });
        return cancelled;
    });
    w.writeButton->click();

    ASSERT_TRUE(cancelled);
    EXPECT_EQ(Sim->PagesWritten(), 4u);
    ASSERT_EQ(Dialogs->Boxes.size(), 2u);
    EXPECT_EQ(Dialogs->Boxes[0].Text, Q(StopWriteQuestion));
    EXPECT_EQ(Dialogs->Boxes[1].Text, QStringLiteral("Запись прошивки успешно завершена!\nПрошивки в файле и в приборе совпадают!"));
    EXPECT_EQ(MemoLines(), QStringList{QStringLiteral("Прибор готов для записи")});
}

// Cancel during the verification stops only the verification: every page was acknowledged, so
// the device is not called half-written.
TEST_F(CommandTest, ACancelDuringTheVerificationStopsOnlyIt)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.Image.clear(); });
    Sim->SetRealtime(true);  // blocks at the line's pace: the cancel comes before the last
    CancelWhen(w, [](const QProgressBar& Bar) { return Bar.maximum() == 8 && Bar.value() >= 1; });
    w.writeButton->click();

    EXPECT_EQ(Sim->PagesWritten(), 4u);
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_EQ(Dialogs->Boxes[0].Caption, QStringLiteral("Окончание записи"));
    EXPECT_TRUE(Dialogs->Boxes[0].Text.endsWith(Q(VerificationCancelledText))) << S(Dialogs->Boxes[0].Text);
    EXPECT_EQ(MemoLines(), QStringList{QStringLiteral("Прибор готов для записи")});
}

// Should the dialog go while its worker waits for the line, and the line's holder, the link
// thread, waits for this thread to take a link-up, its destruction must not join the worker
// blindly: nobody would ever move again.
TEST_F(CommandTest, TheDialogNeverWaitsOnAWorkerThatWaitsForTheLine)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.Image.clear(); });
    w.Updater().GetDevice()->ResetLinkState();
    // This thread takes no events now: the link thread identifies the device again, then waits
    // with the line held for the link-up to be taken here.
    std::this_thread::sleep_for(2500ms);
    auto* form = new TProgressForm(w);
    form->Operation = TProgressForm::opWrite;
    form->Timer1Timer();  // the worker starts and waits for the line

    std::promise<void> destroyed;
    std::thread watchdog([done = destroyed.get_future()]() mutable {
        if (done.wait_for(20s) != std::future_status::ready) {
            std::fprintf(stderr, "the progress dialog's destruction never returned\n");
            std::_Exit(1);
        }
    });
    delete form;
    destroyed.set_value();
    watchdog.join();
    // Asked to stop before its first page, the write sent nothing.
    EXPECT_EQ(Sim->PagesWritten(), 0u);
}

TEST_F(CommandTest, CancelDuringWriteStopsWithoutBoxOrVerification)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.Image.clear(); });
    CancelOnceStarted(w);
    w.writeButton->click();
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);  // only the question, answered "Да"
    EXPECT_EQ(Dialogs->Boxes[0].Kind, QStringLiteral("question"));
    EXPECT_LT(Sim->PagesWritten(), 4u);
    EXPECT_GE(Sim->PagesWritten(), 1u);
    EXPECT_EQ(w.findChild<TProgressForm*>(), nullptr);
    EXPECT_TRUE(w.CancelRequested());
}

TEST_F(CommandTest, CancelBeforeTheOperationStartsRunsNothing)
{
    ProgressDelayMs = 60000;
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.Image.clear(); });
    const auto received = Sim->ReceivedBytes();
    QTimer::singleShot(0, &w, [&w] {
        if (TProgressForm* progress = w.ProgressForm())
            progress->cancelButton->click();
    });
    w.writeButton->click();
    EXPECT_TRUE(Dialogs->Boxes.empty());
    EXPECT_EQ(Sim->PagesWritten(), 0u);
    EXPECT_EQ(w.findChild<TProgressForm*>(), nullptr);
    // Only the link supervision's pings may have reached the device meanwhile.
    EXPECT_LT(Sim->ReceivedBytes() - received, 100u);
}

TEST_F(CommandTest, CompareListsEachDifferingByte)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) {
        o.Diffs = {{5, 0x00}, {200, 0xAB}, {511, 0x10}};
    });
    int rows = -1;
    QString caption;
    QString count;
    QStringList cells;
    Dialogs->OnExec = [&](QDialog& Dialog) {
        auto* form = qobject_cast<TDifferencesForm*>(&Dialog);
        if (!form)
            return int(QDialog::Rejected);
        rows = form->RowCount();
        caption = form->windowTitle();
        count = form->countLabel->text();
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 3; ++c)
                cells << form->Cell(c, r);
        form->doneButton->click();
        return int(QDialog::Accepted);
    };
    w.compareButton->click();

    EXPECT_TRUE(Dialogs->Boxes.empty());
    EXPECT_EQ(Dialogs->ExecCount, 1);
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(caption, QStringLiteral("Различия прошивок"));
    EXPECT_EQ(count, QStringLiteral("Различающихся байт: 3"));
    const auto hex = [](std::uint8_t b) { return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper(); };
    EXPECT_EQ(cells, (QStringList{QStringLiteral("Ячейка"), QStringLiteral("Файл"), QStringLiteral("Прибор"),
                                  QStringLiteral("5"), hex(PatternByte(5)), QStringLiteral("00"),
                                  QStringLiteral("200"), hex(PatternByte(200)), QStringLiteral("AB"),
                                  QStringLiteral("511"), hex(PatternByte(511)), QStringLiteral("10")}));
    EXPECT_EQ(w.findChild<TProgressForm*>(), nullptr);
}

TEST_F(CommandTest, MakeImageSavesAFileTheLoaderAccepts)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.BootArea = 0x3800; });
    ASSERT_EQ(w.Updater().GetBootAddress(), 0x3800);
    const std::string image = PathOf("image");
    Dialogs->SaveFileNames.push_back(Q(image + ".kfu"));
    w.makeImageButton->click();
    EXPECT_EQ(Dialogs->LastSuffix, QStringLiteral("kfu"));
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_EQ(Dialogs->Boxes[0].Kind, QStringLiteral("information"));
    EXPECT_EQ(Dialogs->Boxes[0].Text, Q("Образ прибора сохранён: " + image + ".kfu"));

    pugi::xml_document document;
    TKivUpdater loader(document);
    ASSERT_NO_THROW(loader.LoadFromFile(image + ".kfu"));
    const TBootHeader& header = loader.GetFileHeader();
    const TBootHeader& device = w.Updater().GetDeviceHeader();
    EXPECT_EQ(header.DeviceID, 56);
    EXPECT_EQ(header.Processor, device.Processor);
    EXPECT_EQ(header.BootID, device.BootID);
    EXPECT_EQ(header.Name, "X1");
    EXPECT_EQ(header.ParAppBoot, 65535);
    EXPECT_EQ(header.AppDeviceID, 56);
    EXPECT_EQ(header.AppVersion, 20);
    EXPECT_EQ(loader.GetCountBytes(), 0x3800);
    for (std::size_t i = 0; i < 4 * 128; ++i)
        ASSERT_EQ(loader.GetImage()[i], PatternByte(i)) << "byte " << i;
    // The image's rows are what the full information dialog shows next.
    EXPECT_EQ(w.HeaderValues(), BootHeaderToList(device));
}

// "Сделать образ" proposes a name after the device and the day, in the user's documents and
// then in the folder the last image went to, never the working folder; the box names the
// file in the system's separators, whatever the dialog gave.
TEST_F(CommandTest, MakeImageProposesANameInTheDocumentsThenInTheLastFolder)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.BootArea = 0x3800; });
    const QString day = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const QString name = QStringLiteral("Кив-9Р охранно-пожарный (56) 12345678 ") + day + QStringLiteral(".kfu");
    std::filesystem::create_directories(PathFromUtf8(PathOf("образы")));
    const QString saved = Q(PathOf("образы")) + QStringLiteral("/первый.kfu");  // as Qt's dialog gives it
    Dialogs->SaveFileNames.push_back(saved);
    w.makeImageButton->click();
    EXPECT_EQ(Dialogs->LastProposed, QDir::toNativeSeparators(Q(PathOf("Документы")) + QStringLiteral("/") + name));
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_EQ(Dialogs->Boxes[0].Text, QStringLiteral("Образ прибора сохранён: ") + QDir::toNativeSeparators(saved));
    EXPECT_TRUE(std::filesystem::is_regular_file(PathFromUtf8(S(saved))));

    w.makeImageButton->click();  // cancelled
    EXPECT_EQ(Dialogs->LastProposed, QDir::toNativeSeparators(Q(PathOf("образы")) + QStringLiteral("/") + name));

    // What a type name may hold that a file name may not, and a device without a MAC.
    EXPECT_EQ(ProposedImageName(QStringLiteral(" Кив/9:\"*?<>|\\ "), std::nullopt, QDate(2026, 12, 18)),
              QStringLiteral("Кив_9________ 2026-12-18.kfu"));
    EXPECT_EQ(ProposedImageName(QStringLiteral("62"), 0xA1B2C3u, QDate(2026, 1, 2)),
              QStringLiteral("62 00A1B2C3 2026-01-02.kfu"));
}

TEST_F(CommandTest, AnImageThatCannotBeSavedIsRefusedBeforeTheDeviceIsRead)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.BootArea = 0x3800; });
    Dialogs->SaveFileNames.push_back(Q(PathOf("no-such-folder/image.kfu")));
    w.makeImageButton->click();
    EXPECT_EQ(w.findChild<TProgressForm*>(), nullptr);
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_EQ(Dialogs->Boxes[0].Caption, QStringLiteral("Ошибка записи файла"));
    EXPECT_TRUE(Dialogs->Boxes[0].Text.contains(QStringLiteral("не существует")))
        << S(Dialogs->Boxes[0].Text);
    EXPECT_FALSE(Dialogs->Boxes[0].ProgressShown);
}

TEST_F(CommandTest, CancelledImageReadSavesNothing)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.BootArea = 0x3800; });
    Dialogs->SaveFileNames.push_back(Q(PathOf("image.kfu")));
    // At the line's own pace the read takes seconds, so a busy machine's late cancel still
    // comes before its end.
    Sim->SetRealtime(true);
    CancelOnceStarted(w);
    w.makeImageButton->click();
    EXPECT_TRUE(Dialogs->Boxes.empty());
    EXPECT_FALSE(std::filesystem::exists(PathOf("image.kfu")));

    // Cancelling the save dialog starts nothing.
    w.makeImageButton->click();
    EXPECT_EQ(w.findChild<TProgressForm*>(), nullptr);
}

TEST_F(CommandTest, DeviceErrorKeepsTheLinkShownAndWarnsOfTheHalfWrittenDevice)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) {
        o.Image.clear();
        o.NakPage = 1;
    });
    QString indicatorAtBox;
    QStringList memoAtBox;
    Dialogs->OnBox = [&](const TFakeDialogs::TBox&) {
        indicatorAtBox = w.linkIndicator->text();
        memoAtBox = MemoLines();
    };
    w.writeButton->click();
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    const auto& box = Dialogs->Boxes[0];
    EXPECT_EQ(box.Caption, QStringLiteral("Ошибка связи с прибором"));
    EXPECT_TRUE(box.Text.startsWith(QStringLiteral("Запись не удалась. "))) << S(box.Text);
    // The way out is said with the fault.
    EXPECT_TRUE(box.Text.endsWith(QStringLiteral("Запишите прошивку ещё раз. Если ошибка повторится, выключите и "
                                                 "включите питание прибора и повторите запись.")))
        << S(box.Text);
    EXPECT_FALSE(box.ProgressShown);
    EXPECT_EQ(w.findChild<TProgressForm*>(), nullptr);
    // The device answered the refused page: the link is up, at once and after.
    EXPECT_EQ(indicatorAtBox, QStringLiteral("Есть связь"));
    EXPECT_EQ(memoAtBox.value(0), Q(HalfWrittenText));
    EXPECT_EQ(w.linkIndicator->text(), QStringLiteral("Есть связь"));
    EXPECT_EQ(MemoLines(), (QStringList{Q(HalfWrittenText), QStringLiteral("Прибор готов для записи")}));
    EXPECT_EQ(w.stateMemo->palette().color(QPalette::Text), StateRed);
    EXPECT_TRUE(w.writeButton->isEnabled());  // writing again is the way out
}

TEST_F(CommandTest, FileTooBigForTheDeviceIsNotReadyAndAnOperationRefusalKeepsTheLink)
{
    StartDevice();  // Boot area E000
    TMainForm& w = OpenWindowOnDevice();
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    const std::string big = PathOf("big.kfu");
    TFirmwareParams params;
    params.Count = 60000;  // 469 pages of 128 bytes
    MakeFirmware(big, params);
    OpenFile(big);
    EXPECT_EQ(MemoLines(), (QStringList{QStringLiteral("Запись невозможна:"),
                                        QStringLiteral("Прошивка не помещается в прибор: 60032 байт, "
                                                       "доступно 57344 байт")}));
    EXPECT_EQ(w.stateMemo->palette().color(QPalette::Text), StateRed);
    EXPECT_FALSE(w.writeButton->isEnabled());
    EXPECT_FALSE(w.compareButton->isEnabled());
    EXPECT_TRUE(w.makeImageButton->isEnabled());

    // Should a refused size still reach the handler, the link stays shown as it is.
    w.ApplicationEvents1Exception(&w, std::make_exception_ptr(EDeviceException(
                                          "Запись не удалась. Количество 60032 байт больше адреса Boot 57344 байт")));
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_EQ(Dialogs->Boxes[0].Caption, QStringLiteral("Ошибка связи с прибором"));
    EXPECT_EQ(w.linkIndicator->text(), QStringLiteral("Есть связь"));
    EXPECT_TRUE(w.deviceTypeValue->isVisible());
    EXPECT_EQ(Sim->PagesWritten(), 0u);
}

TEST_F(CommandTest, CancelledWriteWarnsAcrossUnpluggingUntilAWriteIsVerified)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.Image.clear(); });
    CancelOnceStarted(w);
    w.writeButton->click();
    EXPECT_TRUE(Dialogs->BoxesOfKind(QStringLiteral("information")).empty());
    EXPECT_EQ(MemoLines(), (QStringList{Q(HalfWrittenText), QStringLiteral("Прибор готов для записи")}));
    Dialogs->Boxes.clear();
    EXPECT_EQ(w.stateMemo->palette().color(QPalette::Text), StateRed);

    // Unplugged and back: the same device, the same warning.
    Sim->SetSilent(true);
    ASSERT_TRUE(WaitForLink(QStringLiteral("Нет связи")));
    EXPECT_EQ(MemoLines().value(0), Q(HalfWrittenText));
    Sim->SetSilent(false);
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    EXPECT_EQ(MemoLines(), (QStringList{Q(HalfWrittenText), QStringLiteral("Прибор готов для записи")}));

    // A complete write whose verification matches ends it.
    w.writeButton->click();
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_TRUE(Dialogs->Boxes[0].Text.endsWith(QStringLiteral("Прошивки в файле и в приборе совпадают!")));
    EXPECT_EQ(MemoLines(), QStringList{QStringLiteral("Прибор готов для записи")});
    EXPECT_EQ(w.stateMemo->palette().color(QPalette::Text), StateGreen);
}

TEST_F(CommandTest, AVerificationThatDiffersWarnsOfTheHalfWrittenDevice)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.Image.clear(); });
    // A byte the flash did not take, found by the verification: changed once the pages are
    // in, before the line's pace brings the verification to it.
    Sim->SetRealtime(true);
    auto* poll = new QTimer(&w);
    QObject::connect(poll, &QTimer::timeout, poll, [this, poll, &w] {
        TProgressForm* progress = w.ProgressForm();
        if (progress && progress->statusLabel->text() == QStringLiteral("Страницы записаны, идёт проверка…")) {
            poll->stop();
            poll->deleteLater();
            Sim->SetMemory(200, {0xAB});
        }
    });
    poll->start(1);
    w.writeButton->click();
    EXPECT_EQ(Dialogs->ExecCount, 1);  // the differences
    EXPECT_EQ(MemoLines().value(0), Q(HalfWrittenText));
    EXPECT_EQ(w.stateMemo->palette().color(QPalette::Text), StateRed);
}

TEST_F(CommandTest, TheBarAlwaysShowsItsFigures)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.Image.clear(); });
    QStringList seen;
    auto* poll = new QTimer(&w);
    QObject::connect(poll, &QTimer::timeout, poll, [&] {
        if (TProgressForm* progress = w.ProgressForm())
            if (progress->isVisible() && (seen.isEmpty() || seen.last() != progress->figuresLabel->text()))
                seen << progress->figuresLabel->text();
    });
    poll->start(1);
    QStringList atBoxes;
    Dialogs->OnBox = [&](const TFakeDialogs::TBox&) { atBoxes << w.ProgressForm()->figuresLabel->text(); };
    w.writeButton->click();
    delete poll;

    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), QStringLiteral("Страница 0 из 4"));
    const QRegularExpression figure(QStringLiteral("^Страница [0-8] из [48](, осталось \\d+:\\d\\d)?$"));
    for (const QString& text : seen)
        EXPECT_TRUE(figure.match(text).hasMatch()) << S(text);
    ASSERT_EQ(atBoxes.size(), 1);
    EXPECT_EQ(atBoxes[0], QStringLiteral("Страница 8 из 8, осталось 0:00"));
}

// Stopping a write while it sends its pages is asked first, however the stop is asked for:
// "Нет" lets it run to its verified end, "Да" stops it and leaves the device warned of as
// half-written (and closing the program then closes it, without the exit question).
TEST_F(CommandTest, StoppingAWriteIsAskedFirstWhicheverWayItIsAskedFor)
{
    struct TWay {
        const char* Name;
        std::function<void(TMainForm&, TProgressForm&)> Stop;
    };
    const TWay ways[] = {
        {"the Cancel button", [](TMainForm&, TProgressForm& p) { p.cancelButton->click(); }},
        {"closing the progress window (Alt+F4)", [](TMainForm&, TProgressForm& p) { p.close(); }},
        {"Escape", [](TMainForm&, TProgressForm& p) { QTest::keyClick(&p, Qt::Key_Escape); }},
        {"closing the program", [](TMainForm& w, TProgressForm&) { w.close(); }},
    };
    std::uint32_t mac = 0x00C0FFEE;
    for (const TWay& way : ways)
        for (const bool yes : {false, true}) {
            SCOPED_TRACE(std::string(way.Name) + (yes ? ", Да" : ", Нет"));
            Window.reset();
            Dialogs->Boxes.clear();
            Dialogs->QuestionAnswers = {yes};
            // A device of its own each time: a cut write is remembered for its device.
            TMainForm& w = ReadyWindow([m = ++mac](sim::TSimOptions& o) {
                o.Image.clear();
                o.MAC = m;
            });
            bool asked = false;
            auto* poll = new QTimer(&w);
            QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
                TProgressForm* progress = w.ProgressForm();
                if (progress && progress->progressBar->value() >= 1) {
                    poll->stop();
                    poll->deleteLater();
                    asked = true;
                    way.Stop(w, *progress);
                }
            });
            poll->start(1);
            w.writeButton->click();

            ASSERT_TRUE(asked);
            const auto questions = Dialogs->BoxesOfKind(QStringLiteral("question"));
            ASSERT_EQ(questions.size(), 1u);
            EXPECT_EQ(questions[0].Text, Q(StopWriteQuestion));
            const auto told = Dialogs->BoxesOfKind(QStringLiteral("information"));
            if (yes) {
                EXPECT_LT(Sim->PagesWritten(), 4u);
                EXPECT_TRUE(told.empty());
                EXPECT_EQ(MemoLines().value(0), Q(HalfWrittenText));
                EXPECT_EQ(w.stateMemo->palette().color(QPalette::Text), StateRed);
            } else {
                EXPECT_EQ(Sim->PagesWritten(), 4u);
                ASSERT_EQ(told.size(), 1u);
                EXPECT_TRUE(told[0].Text.endsWith(QStringLiteral("Прошивки в файле и в приборе совпадают!")));
                EXPECT_EQ(MemoLines(), QStringList{QStringLiteral("Прибор готов для записи")});
            }
            const bool closing = std::string(way.Name) == "closing the program";
            if (closing && yes)
                EXPECT_TRUE(QTest::qWaitFor([&w] { return !w.isVisible(); }, 5000));
            else
                EXPECT_TRUE(w.isVisible());
            EXPECT_EQ(Dialogs->BoxesOfKind(QStringLiteral("question")).size(), 1u);  // no exit question
        }
}

// The bar is repainted with every figure under it: left to itself, QProgressBar waits for a
// whole chunk of its style (49 px in Windows' own, 9 in others), and showed an empty bar
// under "Страница 6 из 64".
TEST_F(CommandTest, EveryStepRepaintsTheBar)
{
    ProgressDelayMs = 60000;  // nothing runs: the steps are this test's
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.Image.clear(); });
    class TPaints : public QObject {
    public:
        std::vector<int> Values;
        bool eventFilter(QObject* Watched, QEvent* Event) override
        {
            if (Event->type() == QEvent::Paint)
                Values.push_back(static_cast<QProgressBar*>(Watched)->value());
            return false;
        }
    } paints;
    std::vector<int> unpainted;
    QTimer::singleShot(0, &w, [&] {
        TProgressForm* progress = w.ProgressForm();
        ASSERT_NE(progress, nullptr);
        QProgressBar* bar = progress->progressBar;
        bar->setMaximum(64);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, 5000));
        bar->installEventFilter(&paints);
        for (int value = 1; value <= 6; ++value) {
            bar->setValue(value);
            if (!QTest::qWaitFor([&] { return !paints.Values.empty() && paints.Values.back() == value; }, 2000))
                unpainted.push_back(value);
        }
        bar->removeEventFilter(&paints);
        EXPECT_TRUE(progress->figuresLabel->text().startsWith(QStringLiteral("Страница 6 из 64")))
            << S(progress->figuresLabel->text());
        progress->cancelButton->click();  // not started: closes without a question
    });
    w.writeButton->click();
    EXPECT_TRUE(unpainted.empty()) << "not repainted at " << unpainted.size() << " of 6 steps, first at "
                                   << (unpainted.empty() ? 0 : unpainted[0]);
    EXPECT_TRUE(Dialogs->Boxes.empty());
}

struct TFigureCase {
    int Position;
    int Total;
    int ElapsedMs;
    const char* Text;
};

class ProgressFigure : public ::testing::TestWithParam<TFigureCase> {};

TEST_P(ProgressFigure, GivesThePageAndTheTimeLeftAtTheRateSoFar)
{
    const TFigureCase& c = GetParam();
    EXPECT_EQ(ProgressFigureText(c.Position, c.Total, std::chrono::milliseconds(c.ElapsedMs)),
              QString::fromUtf8(c.Text));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressFigure,
    ::testing::Values(TFigureCase{0, 64, 0, "Страница 0 из 64"},
                      TFigureCase{0, 0, 500, "Страница 0 из 0"},
                      // 12 pages in 36 s: 52 more at 3 s each.
                      TFigureCase{12, 64, 36000, "Страница 12 из 64, осталось 2:36"},
                      // 1.5 s left is shown as 2 s: never 0:00 before the end.
                      TFigureCase{2, 3, 3000, "Страница 2 из 3, осталось 0:02"},
                      TFigureCase{1, 3, 1, "Страница 1 из 3, осталось 0:01"},
                      TFigureCase{64, 64, 90000, "Страница 64 из 64, осталось 0:00"},
                      TFigureCase{1, 6144, 1000, "Страница 1 из 6144, осталось 1:42:23"}));

TEST_F(CommandTest, PortErrorClosesTheDialogAndTheLinkComesBack)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.Image.clear(); });
    // The device falls silent after the first page and is back by the time the box shows.
    auto* poll = new QTimer(&w);
    QObject::connect(poll, &QTimer::timeout, poll, [this, poll, &w] {
        TProgressForm* progress = w.ProgressForm();
        if (progress && progress->progressBar->value() >= 1) {
            Sim->SetSilent(true);
            poll->deleteLater();
        }
    });
    poll->start(5);
    Dialogs->OnBox = [this](const TFakeDialogs::TBox&) { Sim->SetSilent(false); };
    // Should the dialog wait for Cancel after all, the test fails instead of hanging.
    QTimer::singleShot(LinkTimeoutMs, &w, [&w] {
        if (TProgressForm* progress = w.ProgressForm())
            progress->cancelButton->click();
    });
    w.writeButton->click();

    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    const auto& box = Dialogs->Boxes[0];
    EXPECT_EQ(box.Caption, QStringLiteral("Ошибка порта"));
    // What happened and what to do, not a byte count.
    EXPECT_EQ(box.Text, QStringLiteral("Прибор перестал отвечать или отключён: проверьте кабель и запишите "
                                       "прошивку ещё раз"));
    EXPECT_FALSE(box.ProgressShown) << "the progress dialog must not wait for Cancel";
    EXPECT_EQ(w.linkIndicator->text(), QStringLiteral("Нет связи"));
    EXPECT_EQ(w.findChild<TProgressForm*>(), nullptr);
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
}

}  // namespace
}  // namespace kiv::test
