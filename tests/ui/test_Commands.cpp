// The main window's commands against a simulated device: write with verification, cancel,
// compare, make image, and the errors that end an operation.
#include "UiTestKit.h"

#include "DifferencesFormUnit.h"

namespace kiv::test {
namespace {

class CommandTest : public WindowTest {
protected:
    // A window on a device and the test firmware opened, ready for writing.
    TMainForm& ReadyWindow(const std::function<void(sim::TSimOptions&)>& Adjust = {})
    {
        StartDevice(Adjust);
        TMainForm& w = OpenWindowOnDevice();
        EXPECT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
        OpenFile(FirmwarePath);
        EXPECT_TRUE(w.bWrite->isEnabled());
        return w;
    }

    // Presses Cancel in the progress dialog once its bar has moved.
    static void CancelOnceStarted(TMainForm& w)
    {
        auto* poll = new QTimer(&w);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, &w] {
            TProgressForm* progress = w.ProgressForm();
            if (progress && progress->ProgressBar1->value() >= 1) {
                progress->BitBtn1->click();
                poll->deleteLater();
            }
        });
        poll->start(5);
    }
};

TEST_F(CommandTest, WriteRunsTheBarThenVerifies)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.Image.clear(); });  // erased flash
    const int pages = w.Updater().GetCountPages();
    const int blocks = w.Updater().GetCompareReadBlocks();
    ASSERT_EQ(pages, 4);
    ASSERT_EQ(blocks, 8);

    w.bWrite->click();

    ASSERT_EQ(Dialogs->Boxes.size(), 2u);
    const auto& written = Dialogs->Boxes[0];
    EXPECT_EQ(written.Kind, QStringLiteral("information"));
    EXPECT_EQ(written.Caption, QStringLiteral("Окончание записи"));
    EXPECT_EQ(written.Text, QStringLiteral("Запись прошивки успешно завершена!"));
    EXPECT_TRUE(written.ProgressShown);
    EXPECT_EQ(written.ProgressStatus, QStringLiteral("Идет запись. Пожалуйста подождите..."));
    EXPECT_EQ(written.ProgressMaximum, pages);
    EXPECT_EQ(written.ProgressValue, pages);

    const auto& compared = Dialogs->Boxes[1];
    EXPECT_EQ(compared.Caption, QStringLiteral("Результат сравнения"));
    EXPECT_EQ(compared.Text, QStringLiteral("Прошивки в файле и в приборе совпадают!"));
    EXPECT_TRUE(compared.ProgressShown);
    EXPECT_EQ(compared.ProgressStatus, QStringLiteral("Идет сравнение. Пожалуйста подождите"));
    EXPECT_EQ(compared.ProgressMaximum, blocks);
    EXPECT_EQ(compared.ProgressValue, blocks);

    EXPECT_EQ(w.ProgressForm(), nullptr);
    EXPECT_EQ(w.findChild<TProgressForm*>(), nullptr);
    EXPECT_EQ(Sim->PagesWritten(), 4u);
    const std::vector<std::uint8_t> memory = Sim->Memory(0, 4 * 128);
    for (std::size_t i = 0; i < memory.size(); ++i)
        ASSERT_EQ(memory[i], PatternByte(i)) << "byte " << i;
}

TEST_F(CommandTest, CancelDuringWriteStopsWithoutBoxOrVerification)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.Image.clear(); });
    CancelOnceStarted(w);
    w.bWrite->click();
    EXPECT_TRUE(Dialogs->Boxes.empty());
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
            progress->BitBtn1->click();
    });
    w.bWrite->click();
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
    QStringList cells;
    Dialogs->OnExec = [&](QDialog& Dialog) {
        auto* form = qobject_cast<TDifferencesForm*>(&Dialog);
        if (!form)
            return int(QDialog::Rejected);
        rows = form->RowCount();
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 3; ++c)
                cells << form->Cell(c, r);
        form->BitBtn1->click();
        return int(QDialog::Accepted);
    };
    w.bCompare->click();

    EXPECT_TRUE(Dialogs->Boxes.empty());
    EXPECT_EQ(Dialogs->ExecCount, 1);
    EXPECT_EQ(rows, 4);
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
    w.bDoImage->click();
    EXPECT_EQ(Dialogs->LastSuffix, QStringLiteral("kfu"));
    EXPECT_TRUE(Dialogs->Boxes.empty());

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

TEST_F(CommandTest, AnImageThatCannotBeSavedIsRefusedBeforeTheDeviceIsRead)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.BootArea = 0x3800; });
    Dialogs->SaveFileNames.push_back(Q(PathOf("no-such-folder/image.kfu")));
    w.bDoImage->click();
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
    CancelOnceStarted(w);
    w.bDoImage->click();
    EXPECT_TRUE(Dialogs->Boxes.empty());
    EXPECT_FALSE(std::filesystem::exists(PathOf("image.kfu")));

    // Cancelling the save dialog starts nothing.
    w.bDoImage->click();
    EXPECT_EQ(w.findChild<TProgressForm*>(), nullptr);
}

TEST_F(CommandTest, DeviceErrorClosesTheDialogAndTheLinkComesBack)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) {
        o.Image.clear();
        o.NakPage = 1;
    });
    w.bWrite->click();
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    const auto& box = Dialogs->Boxes[0];
    EXPECT_EQ(box.Caption, QStringLiteral("Ошибка связи с прибором"));
    EXPECT_TRUE(box.Text.startsWith(QStringLiteral("Запись не удалась. "))) << S(box.Text);
    EXPECT_FALSE(box.ProgressShown);
    EXPECT_EQ(w.pConnection->text(), QStringLiteral("Нет связи"));
    EXPECT_FALSE(w.bWrite->isEnabled());
    EXPECT_EQ(w.findChild<TProgressForm*>(), nullptr);
    // The device is still there: the supervision says so on its next cycle.
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    EXPECT_EQ(MemoLines(), QStringList{QStringLiteral("Прибор готов для записи")});
}

TEST_F(CommandTest, PortErrorClosesTheDialogAndTheLinkComesBack)
{
    TMainForm& w = ReadyWindow([](sim::TSimOptions& o) { o.Image.clear(); });
    // The device falls silent after the first page and is back by the time the box shows.
    auto* poll = new QTimer(&w);
    QObject::connect(poll, &QTimer::timeout, poll, [this, poll, &w] {
        TProgressForm* progress = w.ProgressForm();
        if (progress && progress->ProgressBar1->value() >= 1) {
            Sim->SetSilent(true);
            poll->deleteLater();
        }
    });
    poll->start(5);
    Dialogs->OnBox = [this](const TFakeDialogs::TBox&) { Sim->SetSilent(false); };
    // Should the dialog wait for Cancel after all, the test fails instead of hanging.
    QTimer::singleShot(LinkTimeoutMs, &w, [&w] {
        if (TProgressForm* progress = w.ProgressForm())
            progress->BitBtn1->click();
    });
    w.bWrite->click();

    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    const auto& box = Dialogs->Boxes[0];
    EXPECT_EQ(box.Caption, QStringLiteral("Ошибка порта"));
    EXPECT_FALSE(box.ProgressShown) << "the progress dialog must not wait for Cancel";
    EXPECT_EQ(w.pConnection->text(), QStringLiteral("Нет связи"));
    EXPECT_EQ(w.findChild<TProgressForm*>(), nullptr);
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
}

}  // namespace
}  // namespace kiv::test
