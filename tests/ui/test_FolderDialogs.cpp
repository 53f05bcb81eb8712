// The firmware folder's choice dialog and the downgrade question, on their own with small
// fixtures, under the offscreen platform (the window's use of them: test_FolderChoice.cpp).

#include "DowngradeQuestion.h"
#include "FirmwareChoiceForm.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

using namespace kiv;

namespace {

// Sizes and dates in the Russian form, whatever the machine's locale.
class TRussianLocale : public ::testing::Environment {
public:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
};
// The initializer runs during static initialization, so the environment is registered before the
// tests start, and its SetUp runs ahead of the first one. GoogleTest takes ownership of the
// object, so nothing here may delete it; the variable exists only to make the call happen.
const auto* const RussianLocale = ::testing::AddGlobalTestEnvironment(new TRussianLocale);

// Builds an entry in memory without touching the disk; the path is only text that the tests
// compare. An entry with Loaded false also carries an error text, and its Version is just a
// placeholder.
TFolderFile File(const char* Name, int Version, std::int64_t Size, bool Loaded = true)
{
    TFolderFile file;
    file.Name = Name;
    file.Path = std::string("/прошивки/") + Name;
    file.Size = Size;
    file.ModifiedUnix = 1'800'000'000;  // 15.01.2027, whatever the time zone's hour
    file.Loaded = Loaded;
    file.Header.AppVersion = Version;
    if (!Loaded)
        file.Error = "Отсутсвует атрибут AppVersion";
    return file;
}

// Files as the index keeps them, by name; the choice as ChooseFor orders it.
const std::vector<TFolderFile> Files = {
    File("broken.kfu", 0, 10, false), File("kiv9r_v19.kfu", 19, 49'152),
    File("kiv9r_v21.kfu", 21, 65'536), File("kiv9s_v30.kfu", 30, 700)};
// The numbers are positions in Files: 2 and 1 are v21 and v19, newest first, 3 is the file for
// another device and 0 the broken one. Adding or reordering entries in Files means renumbering
// here.
const TFolderChoice Choice = {
    {2, 1}, {{3, "Прошивка в файле не подходит для данного прибора"}}, {{0, "Отсутсвует атрибут AppVersion"}}};

// Reads the rows in display order, so comparing the result checks the sorting as well as the
// texts.
QStringList Column(QTreeWidget& List, int Column)
{
    QStringList texts;
    for (int row = 0; row < List.topLevelItemCount(); ++row)
        texts << List.topLevelItem(row)->text(Column);
    return texts;
}

TEST(FirmwareChoiceForm, ListsReadyFilesFirstAndOffersTheNewest)
{
    TFirmwareChoiceForm form(nullptr, Files, Choice, QString());
    QTreeWidget& list = *form.filesList;
    EXPECT_EQ(Column(list, 0), (QStringList{"kiv9r_v21.kfu", "kiv9r_v19.kfu", "kiv9s_v30.kfu",
                                            "broken.kfu"}));
    // The broken file's header holds version 0, yet its cell must be blank.
    EXPECT_EQ(Column(list, 1), (QStringList{"21", "19", "30", ""}));
    // 65536 / 1024 gives 64,0 and 49152 / 1024 gives 48,0; 700 and 10 are below 1024 and stay in
    // bytes.
    EXPECT_EQ(Column(list, 3), (QStringList{"64,0 КБ", "48,0 КБ", "700 Б", "10 Б"}));
    EXPECT_EQ(Column(list, 4), (QStringList{"подходит", "подходит",
                                            "Прошивка в файле не подходит для данного прибора",
                                            "Отсутсвует атрибут AppVersion"}));
    // 15.01.2027 08:00 UTC: the 14th or the 15th in any time zone, in the local form.
    EXPECT_TRUE(list.topLevelItem(0)->text(2).contains(QRegularExpression(
        QStringLiteral("^1[45]\\.01\\.2027 \\d\\d:\\d\\d$"))))
        << list.topLevelItem(0)->text(2).toStdString();
    EXPECT_EQ(form.summaryLabel->text(), QStringLiteral("Подходят: 2, не подходят: 1, не читаются: 1"));

    // Nothing has been selected by the test: with no open file passed in, the form itself has to
    // preselect the newest ready one.
    ASSERT_TRUE(form.openButton->isEnabled());
    form.show();
    form.openButton->click();
    ASSERT_TRUE(form.ChosenPath());
    EXPECT_EQ(*form.ChosenPath(), QStringLiteral("/прошивки/kiv9r_v21.kfu"));
}

TEST(FirmwareChoiceForm, OnlyAReadyFileCanBeChosenAndCancelChoosesNothing)
{
    // The open file is ready: it stays selected rather than the newest.
    TFirmwareChoiceForm form(nullptr, Files, Choice, QStringLiteral("/прошивки/kiv9r_v19.kfu"));
    QTreeWidget& list = *form.filesList;
    ASSERT_EQ(list.selectedItems().size(), 1);
    EXPECT_EQ(list.selectedItems().front()->text(0), QStringLiteral("kiv9r_v19.kfu"));

    // A click on a file that does not suit the device selects nothing to open.
    form.show();
    // Row 2 is the unsuitable file and row 3 the unreadable one, after the two ready rows. The
    // form is shown first because the click needs the rows' laid-out positions.
    for (int row : {2, 3}) {
        QTreeWidgetItem* item = list.topLevelItem(row);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(item).center());
        EXPECT_FALSE(item->isSelected()) << row;
    }
    list.clearSelection();
    EXPECT_FALSE(form.openButton->isEnabled());

    // Selecting a ready row before cancelling shows that a selection alone does not become the
    // chosen path.
    list.topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(form.openButton->isEnabled());
    form.cancelButton->click();
    EXPECT_FALSE(form.ChosenPath());
}

TEST(FirmwareChoiceForm, NothingReadyLeavesNothingToOpen)
{
    // Only index 3 is mentioned, so the list has one row although Files has four entries: rows
    // come from the choice, not from the files. The open file is that same unsuitable one, and it
    // must not enable the button.
    const TFolderChoice none = {{}, {{3, "не подходит"}}, {}};
    TFirmwareChoiceForm form(nullptr, Files, none, QStringLiteral("/прошивки/kiv9s_v30.kfu"));
    EXPECT_EQ(form.filesList->topLevelItemCount(), 1);
    EXPECT_FALSE(form.openButton->isEnabled());
    EXPECT_EQ(form.summaryLabel->text(), QStringLiteral("Подходят: 0, не подходят: 1, не читаются: 0"));
}

TEST(FileSizeText, BytesKilobytesMegabytes)
{
    // The pairs sit on the unit boundaries: 1023 is the last size in bytes and 1024 the first in
    // kilobytes. 3 * 1024 * 1024 / 2 is 1572864, one and a half megabytes.
    const std::vector<std::pair<std::int64_t, QString>> cases = {
        {0, "0 Б"}, {1023, "1023 Б"}, {1024, "1,0 КБ"}, {1536, "1,5 КБ"},
        {1024 * 1024, "1,0 МБ"}, {3 * 1024 * 1024 / 2, "1,5 МБ"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FileSizeText(bytes), text) << bytes;
}

// Answers questions as told and records them.
class TAnsweringDialogs : public IUserDialogs {
public:
    bool Answer = false;
    QStringList Questions;
    void Information(QWidget*, const QString&, const QString&) override {}
    void Error(QWidget*, const QString&, const QString&) override {}
    bool Question(QWidget*, const QString&, const QString& Text) override
    {
        // Recorded before answering, so the tests can count refused questions too.
        Questions << Text;
        return Answer;
    }
    QString OpenFile(QWidget*, const QString&) override { return {}; }
    QString SaveFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    int Exec(QDialog&) override { return 0; }
    bool OpenDocument(const QString&) override { return false; }
};

TEST(DowngradeQuestion, AskedOnlyForAnOlderFileAndItsAnswerDecides)
{
    EXPECT_EQ(DowngradeQuestionText(19, 20),
              QStringLiteral("Версия в файле (19) ниже версии прибора (20). Записать всё равно?"));
    EXPECT_FALSE(DowngradeQuestionText(20, 20));
    EXPECT_FALSE(DowngradeQuestionText(21, 20));

    TAnsweringDialogs dialogs;
    // Answer is still false here, so a true result can only mean that equal versions pass without
    // a question.
    EXPECT_TRUE(ConfirmDowngrade(dialogs, nullptr, 20, 20));
    EXPECT_TRUE(dialogs.Questions.isEmpty());
    EXPECT_FALSE(ConfirmDowngrade(dialogs, nullptr, 19, 20));
    dialogs.Answer = true;
    EXPECT_TRUE(ConfirmDowngrade(dialogs, nullptr, 5, 20));
    // One question each for versions 19 and 5, none for 20.
    EXPECT_EQ(dialogs.Questions.size(), 2);
}

}  // namespace
