// The window and its firmware folder against the simulated device: the folder chosen and kept,
// the newest ready file opened on link-up and said so, a file of the technician's own kept,
// changes to the folder followed, "Прошивки…", and the question before writing an older file.

#include "UiTestKit.h"

#include "FirmwareChoiceForm.h"
#include "TempDir.h"

#include <QDir>
#include <QSettings>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

namespace kiv::test {
namespace {

// Longer than the window's own wait before it looks again at a choice put off.
constexpr int RetryMsOfTheTest = 700;

class FolderTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        Folder = PathOf("прошивки");
        std::filesystem::create_directories(PathFromUtf8(Folder));
    }

    // A firmware file in the folder (or a subfolder of it) for the simulated device's type,
    // or for DeviceID.
    std::string Put(const std::string& Name, std::int32_t Version, std::int32_t DeviceID = 56,
                    std::int32_t Count = 4 * 128)
    {
        const std::string path = Folder + "/" + Name;
        std::filesystem::create_directories(PathFromUtf8(path).parent_path());
        TFirmwareParams params;
        params.AppVersion = Version;
        params.DeviceID = DeviceID;
        params.Count = Count;
        MakeFirmware(path, params);
        return path;
    }
    // The window on the device with the folder stored as chosen before.
    TMainForm& OpenWithFolder()
    {
        QSettings store(QStringLiteral("Brennor"), QStringLiteral("KivUpdater"));
        store.setValue(QStringLiteral("FirmwareFolder"), Q(Folder));
        store.sync();
        return OpenWindowOnDevice();
    }
    // Linked, and the folder's index in the window: whatever the window chooses is chosen.
    bool WaitForLinkAndIndex()
    {
        return WaitForLink(QStringLiteral("Есть связь")) &&
               QTest::qWaitFor([this] { return Window->Folder().Index() != nullptr; }, LinkTimeoutMs);
    }
    bool WaitForFile(const std::string& Path)
    {
        const QString shown = QDir::toNativeSeparators(Q(Path));
        return QTest::qWaitFor([&] { return Window->filePathEdit->text() == shown; }, LinkTimeoutMs);
    }
    bool WaitForMemo(const QString& Line)
    {
        const bool shown = QTest::qWaitFor([&] { return MemoLines().contains(Line); }, LinkTimeoutMs);
        if (!shown)
            ADD_FAILURE() << MemoLines().join(QLatin1Char('\n')).toStdString();
        return shown;
    }
    QString Shown(const std::string& Path) const { return QDir::toNativeSeparators(Q(Path)); }

    std::string Folder;
};

TEST_F(FolderTest, TheNewestReadyFileIsOpenedOnLinkUpAndTheOthersAreNamed)
{
    Put("kiv9r_v19.kfu", 19);
    const std::string newest = Put("старые/kiv9r_v21.kfu", 21);
    Put("kiv9s_v30.kfu", 30, 62);  // newer, for another type
    std::ofstream(PathFromUtf8(Folder + "/broken.kfu")) << "<firmware";
    StartDevice();
    // The folder chosen in the window, with the device already linked.
    TMainForm& w = OpenWindowOnDevice();
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    EXPECT_FALSE(w.firmwareListButton->isEnabled());
    Dialogs->FolderNames.push_back(Q(Folder));
    w.firmwareFolderButton->click();

    ASSERT_TRUE(WaitForFile(newest));
    EXPECT_EQ(MemoLines(), (QStringList{QStringLiteral("Прибор готов для записи"),
                                        QStringLiteral("Выбран файл из папки прошивок: старые/kiv9r_v21.kfu "
                                                       "(версия 21); подходят также: kiv9r_v19.kfu")}));
    EXPECT_EQ(w.fileVersionValue->text(), QStringLiteral("21"));
    EXPECT_TRUE(w.writeButton->isEnabled());
    EXPECT_TRUE(w.firmwareListButton->isEnabled());
    EXPECT_TRUE(Dialogs->Boxes.empty());  // the broken file is listed, not shown in a box
    // Kept for the next start.
    EXPECT_EQ(QSettings(QStringLiteral("Brennor"), QStringLiteral("KivUpdater"))
                  .value(QStringLiteral("FirmwareFolder")).toString(),
              Shown(Folder));
}

TEST_F(FolderTest, FirmwareListShowsEveryFileAndOpensTheOneChosen)
{
    Put("kiv9r_v19.kfu", 19);
    Put("kiv9r_v21.kfu", 21);
    Put("kiv9s_v30.kfu", 30, 62);
    std::ofstream(PathFromUtf8(Folder + "/broken.kfu")) << "<firmware";
    StartDevice();
    TMainForm& w = OpenWithFolder();
    ASSERT_TRUE(WaitForLinkAndIndex());
    ASSERT_TRUE(WaitForFile(Folder + "/kiv9r_v21.kfu"));

    QStringList rows;
    Dialogs->OnExec = [&](QDialog& Dialog) {
        auto& form = dynamic_cast<TFirmwareChoiceForm&>(Dialog);
        for (int row = 0; row < form.filesList->topLevelItemCount(); ++row)
            rows << form.filesList->topLevelItem(row)->text(0);
        EXPECT_EQ(form.summaryLabel->text(), QStringLiteral("Подходят: 2, не подходят: 1, не читаются: 1"));
        form.filesList->clearSelection();
        form.filesList->topLevelItem(1)->setSelected(true);
        form.openButton->click();
        return QDialog::Accepted;
    };
    w.firmwareListButton->click();
    EXPECT_EQ(rows, (QStringList{"kiv9r_v21.kfu", "kiv9r_v19.kfu", "kiv9s_v30.kfu", "broken.kfu"}));
    // The older file, taken on purpose: no line about the folder's choice any more.
    EXPECT_EQ(w.filePathEdit->text(), Shown(Folder + "/kiv9r_v19.kfu"));
    EXPECT_EQ(MemoLines(), QStringList{QStringLiteral("Прибор готов для записи")});

    // His choice stays when a newer file comes.
    Put("kiv9r_v22.kfu", 22);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Folder().Index()->Files().size() == 5; }, LinkTimeoutMs));
    QTest::qWait(50);
    EXPECT_EQ(w.filePathEdit->text(), Shown(Folder + "/kiv9r_v19.kfu"));
}

TEST_F(FolderTest, NothingReadySaysSoWithTheDevicesType)
{
    // The device is a Кив-9С (type 62); the folder has only files for type 56, and one that
    // does not load.
    MakeFirmware(FirmwarePath, [] {
        TFirmwareParams params;
        params.DeviceID = 62;
        return params;
    }());
    Put("kiv9r_v21.kfu", 21);
    std::ofstream(PathFromUtf8(Folder + "/broken.kfu")) << "<firmware";
    StartDevice();
    TMainForm& w = OpenWithFolder();
    ASSERT_TRUE(WaitForLinkAndIndex());
    EXPECT_TRUE(WaitForMemo(
        QStringLiteral("В папке прошивок нет прошивки для этого прибора (Кив-9С, тип 62)")));
    EXPECT_TRUE(w.filePathEdit->text().isEmpty());
    EXPECT_FALSE(w.writeButton->isEnabled());
}

TEST_F(FolderTest, AReadyFileOpenedByHandIsKept)
{
    const std::string own = PathOf("свой_v19.kfu");
    TFirmwareParams params;
    params.AppVersion = 19;
    MakeFirmware(own, params);
    Put("kiv9r_v21.kfu", 21);
    StartDevice();
    TMainForm& w = OpenWithFolder();
    OpenFile(own);
    ASSERT_TRUE(WaitForLinkAndIndex());
    QTest::qWait(50);
    EXPECT_EQ(w.filePathEdit->text(), Shown(own));
    EXPECT_EQ(MemoLines(), QStringList{QStringLiteral("Прибор готов для записи")});
}

TEST_F(FolderTest, AFileForAnotherDeviceOpenedByHandGivesWayToTheFolders)
{
    const std::string other = PathOf("kiv9s.kfu");
    TFirmwareParams params;
    params.DeviceID = 62;
    MakeFirmware(other, params);
    const std::string ready = Put("kiv9r_v21.kfu", 21);
    StartDevice();
    OpenWithFolder();
    OpenFile(other);
    ASSERT_TRUE(WaitForLinkAndIndex());
    EXPECT_TRUE(WaitForFile(ready));
    EXPECT_TRUE(WaitForMemo(QStringLiteral("Выбран файл из папки прошивок: kiv9r_v21.kfu (версия 21)")));
}

TEST_F(FolderTest, ChangesToTheFolderAreFollowed)
{
    StartDevice();
    TMainForm& w = OpenWithFolder();
    ASSERT_TRUE(WaitForLinkAndIndex());
    ASSERT_TRUE(WaitForMemo(
        QStringLiteral("В папке прошивок нет прошивки для этого прибора (Кив-9Р охранно-пожарный, тип 56)")));

    // Added.
    const std::string v21 = Put("kiv9r_v21.kfu", 21);
    ASSERT_TRUE(WaitForFile(v21));
    EXPECT_TRUE(WaitForMemo(QStringLiteral("Выбран файл из папки прошивок: kiv9r_v21.kfu (версия 21)")));
    const std::string v22 = Put("sub/kiv9r_v22.kfu", 22);
    ASSERT_TRUE(WaitForFile(v22));
    EXPECT_TRUE(WaitForMemo(QStringLiteral(
        "Выбран файл из папки прошивок: sub/kiv9r_v22.kfu (версия 22); подходят также: kiv9r_v21.kfu")));

    // Replaced in place by a build for another type: the folder's choice goes back to v21. Of
    // another size: the index knows a file by size and time stamp, and on Windows the time
    // stamp it reads has whole seconds.
    Put("sub/kiv9r_v22.kfu", 22, 62, 8 * 128);
    ASSERT_TRUE(WaitForFile(v21));
    EXPECT_TRUE(WaitForMemo(QStringLiteral("Выбран файл из папки прошивок: kiv9r_v21.kfu (версия 21)")));

    // Removed: the file stays open as loaded, and the memo says the folder has none now.
    std::filesystem::remove(PathFromUtf8(v21));
    EXPECT_TRUE(WaitForMemo(
        QStringLiteral("В папке прошивок нет прошивки для этого прибора (Кив-9Р охранно-пожарный, тип 56)")));
    EXPECT_EQ(w.filePathEdit->text(), Shown(v21));
}

TEST_F(FolderTest, TheFileIsNotSwappedDuringAWrite)
{
    // 64 pages at the line's real pace: the write lasts seconds, long enough for a rescan.
    const std::string v21 = Put("kiv9r_v21.kfu", 21, 56, 64 * 128);
    StartDevice();
    TMainForm& w = OpenWithFolder();
    ASSERT_TRUE(WaitForLinkAndIndex());
    ASSERT_TRUE(WaitForFile(v21));
    Sim->SetRealtime(true);

    bool added = false;
    bool seen = false;
    QString duringWrite;
    auto* poll = new QTimer(&w);
    QObject::connect(poll, &QTimer::timeout, poll, [&] {
        TProgressForm* progress = w.ProgressForm();
        if (!progress || seen)
            return;
        if (!added) {
            Put("kiv9r_v22.kfu", 22, 56, 64 * 128);
            added = true;
        } else if (w.Folder().Index()->Files().size() == 2) {
            // The index has the newer file while the write runs.
            seen = true;
            QTimer::singleShot(RetryMsOfTheTest, progress, [&w, &duringWrite] {
                duringWrite = w.filePathEdit->text();
                if (TProgressForm* open = w.ProgressForm())
                    open->cancelButton->click();
            });
        }
    });
    poll->start(5);
    w.writeButton->click();
    delete poll;
    ASSERT_TRUE(seen) << "the write ended before the index changed";
    EXPECT_EQ(duringWrite, Shown(v21));
    // Once the dialog has gone, the folder's newer file is taken.
    EXPECT_TRUE(WaitForFile(Folder + "/kiv9r_v22.kfu"));
}

TEST_F(FolderTest, AnOlderFileIsWrittenOnlyWhenTheTechnicianAgrees)
{
    StartDevice([](sim::TSimOptions& o) { o.Image.clear(); });  // version 20, erased
    TMainForm& w = OpenWindowOnDevice();
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    const QString question = QStringLiteral("Версия в файле (19) ниже версии прибора (20). Записать всё равно?");
    struct TCase {
        std::int32_t FileVersion;
        bool Answer;
        bool Asked;
        bool Written;
    };
    const TCase cases[] = {{19, false, true, false}, {19, true, true, true}, {20, true, false, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.FileVersion);
        SCOPED_TRACE(c.Answer);
        TFirmwareParams params;
        params.AppVersion = c.FileVersion;
        const std::string path = PathOf("v" + std::to_string(c.FileVersion) + ".kfu");
        MakeFirmware(path, params);
        OpenFile(path);
        ASSERT_TRUE(w.writeButton->isEnabled());
        Dialogs->Boxes.clear();
        Dialogs->QuestionAnswers = {c.Answer};
        const std::size_t pagesBefore = Sim->PagesWritten();
        w.writeButton->click();
        const bool asked = !Dialogs->Boxes.empty() && Dialogs->Boxes.front().Kind == QStringLiteral("question");
        EXPECT_EQ(asked, c.Asked);
        if (asked) {
            EXPECT_EQ(Dialogs->Boxes.front().Text, question);
        }
        EXPECT_EQ(Sim->PagesWritten() > pagesBefore, c.Written);
        Dialogs->QuestionAnswers.clear();
    }
}

}  // namespace
}  // namespace kiv::test
