// The main window as a display: start, the link indicator and device rows, the readiness
// verdict, opening files, and the start failures.
#include "UiTestKit.h"

#include "ComPortUnit.h"
#include "ReportFilesUnit.h"
#include "TempDir.h"
#include "UiTestPlatform.h"

#include <QFontMetrics>
#include <QImageReader>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusTipEvent>

#include <fstream>

namespace kiv::test {
namespace {

// Fixes the window's state before any device or file: object names, captions, visibility and
// sizes. The names matter because the tests look widgets up by them, so renaming a control breaks
// the search and not the build.
TEST_F(WindowTest, ControlsAreNamedAndStartAsDesigned)
{
    // No port anywhere: the start stops at the settings, before it changes any control.
    TMainForm& w = OpenWindow("", {});
    EXPECT_EQ(w.size(), QSize(800, 521));
    struct TControl {
        const char* Name;
        QString Text;
        bool Visible;
        bool Enabled;
    };
    // Enabled is checked for hidden controls too: the rows of the file and the device start hidden
    // but enabled, while the three operation buttons start visible but disabled.
    const TControl controls[] = {
        {"Label3", QStringLiteral("Файл:"), true, true},
        {"leFilePath", QString(), true, true},
        {"bOpenFile", QStringLiteral("Открыть файл..."), true, true},
        {"Label10", QStringLiteral("Тип прибора:"), false, true},
        {"Label11", QString(), false, true},
        {"Label6", QStringLiteral("Версия:"), false, true},
        {"Label7", QString(), false, true},
        {"Label8", QStringLiteral("полная информация о файле >>"), false, true},
        {"lbDevice", QStringLiteral("Прибор:"), true, true},
        // With no port anywhere the port choice is still offered.
        {"pnLocal", QString(), true, true},
        {"leCOMPort", QString(), true, true},
        {"bCheckDevice", QStringLiteral("Указать COM порт"), true, true},
        {"pConnection", QString(), false, true},
        {"Label2", QStringLiteral("Тип прибора из App:"), false, true},
        {"Label5", QString(), false, true},
        {"Label1", QStringLiteral("Версия:"), false, true},
        {"Label4", QString(), false, true},
        {"Label9", QStringLiteral("полная информация о приборе >>"), false, true},
        {"Label12", QStringLiteral("MAC адрес: "), false, true},
        {"lbMAC", QString(), false, true},
        {"lbIdentify", QStringLiteral("опознать прибор заново"), false, true},
        {"bWrite", QStringLiteral("Записать"), true, false},
        {"bCompare", QStringLiteral("Сравнить"), true, false},
        {"bDoImage", QStringLiteral("Сделать образ"), true, false},
        {"bHelp", QStringLiteral("Инструкция"), true, true},
        {"Label13", QStringLiteral("Состояние:"), true, true},
        {"mResult", QString(), true, true},
    };
    for (const TControl& c : controls) {
        SCOPED_TRACE(c.Name);
        QWidget* widget = Find<QWidget>(w, c.Name);
        ASSERT_NE(widget, nullptr);
        // isVisible() also takes the parents into account, so a control counts as hidden when the
        // panel around it is hidden.
        EXPECT_EQ(widget->isVisible(), c.Visible);
        EXPECT_EQ(widget->isEnabled(), c.Enabled);
        // The widget's class decides what is compared: labels and buttons by their text, line
        // edits as empty and read-only. The panel and the state box match none of the three, so
        // their Text in the table is not compared.
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(label->text(), c.Text);
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), c.Text);
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            EXPECT_TRUE(edit->isReadOnly());
            EXPECT_TRUE(edit->text().isEmpty());
        }
    }
    EXPECT_EQ(Find<QLineEdit>(w, "leFilePath")->width(), 561);
    EXPECT_EQ(Find<QLabel>(w, "Label11")->width(), TMainForm::NameLabelWidth);
    EXPECT_EQ(Find<QLabel>(w, "Label5")->width(), TMainForm::NameLabelWidth);
    EXPECT_EQ(Find<QLabel>(w, "pConnection")->size(), QSize(180, 32));
    EXPECT_FALSE(Find<QPushButton>(w, "bWrite")->icon().isNull());
    EXPECT_FALSE(Find<QPushButton>(w, "bHelp")->icon().isNull());
    EXPECT_EQ(Find<QPushButton>(w, "bCheckDevice")->toolTip(),
              QStringLiteral("Указать порт к которому подключен прибор"));
    EXPECT_EQ(Find<QLabel>(w, "Label8")->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(Find<QPlainTextEdit>(w, "mResult")->isReadOnly());
    EXPECT_TRUE(Find<QPlainTextEdit>(w, "mResult")->font().bold());
    EXPECT_TRUE(Find<QLabel>(w, "Label3")->font().bold());
    EXPECT_EQ(w.font().pixelSize(), 13);
}

TEST_F(WindowTest, StartWithDeviceShowsLinkIdentityAndMissingFile)
{
    // The leading zeros are on purpose: the window must show all eight digits, "00A1B2C3", and not
    // "A1B2C3".
    StartDevice([](sim::TSimOptions& o) { o.MAC = 0x00A1B2C3; });
    TMainForm& w = OpenWindowOnDevice();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("KivUpdater. Версия 1.2.5"));
    EXPECT_EQ(w.portEdit->text(), Q(Sim->SlavePath()));
    EXPECT_TRUE(w.portPanel->isVisible());
    EXPECT_TRUE(w.choosePortButton->isVisible());
    // Nothing about the device until the first link event.
    EXPECT_FALSE(w.linkIndicator->isVisible());
    EXPECT_TRUE(w.stateMemo->toPlainText().isEmpty());

    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    EXPECT_EQ(w.linkIndicator->palette().color(QPalette::Window), StateGreen);
    EXPECT_EQ(w.deviceTypeValue->text(), QStringLiteral("Кив-9Р охранно-пожарный (56)"));
    EXPECT_EQ(w.deviceVersionValue->text(), QStringLiteral("20"));
    EXPECT_EQ(w.deviceMacValue->text(), QStringLiteral("00A1B2C3"));
    for (QWidget* row : {static_cast<QWidget*>(w.deviceTypeCaption), static_cast<QWidget*>(w.deviceInfoLink),
                         static_cast<QWidget*>(w.deviceMacCaption), static_cast<QWidget*>(w.deviceMacValue)})
        EXPECT_TRUE(row->isVisible()) << row->objectName().toStdString();
    EXPECT_EQ(MemoLines(), (QStringList{QStringLiteral("Запись невозможна:"),
                                        QStringLiteral("Не загружен файл с прошивкой")}));
    EXPECT_EQ(w.stateMemo->palette().color(QPalette::Text), StateRed);
    EXPECT_FALSE(w.writeButton->isEnabled());
    EXPECT_FALSE(w.compareButton->isEnabled());
    // An image needs the device but no file, so this button is enabled while writing and comparing
    // are not.
    EXPECT_TRUE(w.makeImageButton->isEnabled());
    EXPECT_TRUE(Dialogs->Boxes.empty());
}

TEST_F(WindowTest, DeviceTypeMissingFromTheNameTableShowsItsNumber)
{
    // Both numbers are set to 57, so the device gives one type in both places. The name table
    // knows 56 but not 57, and the row falls back to the bare number.
    StartDevice([](sim::TSimOptions& o) {
        o.DeviceType = 57;
        o.BootDeviceID = 57;
    });
    TMainForm& w = OpenWindowOnDevice();
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    EXPECT_EQ(w.deviceTypeValue->text(), QStringLiteral("57"));
}

TEST_F(WindowTest, MatchingFileMakesTheDeviceReady)
{
    StartDevice();
    TMainForm& w = OpenWindowOnDevice();
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    // The file is opened after the link is up, so opening it must recompute the verdict by itself,
    // with no new link event to help.
    OpenFile(FirmwarePath);

    EXPECT_EQ(Dialogs->LastFilter, QStringLiteral("Файлы прошивок прибора (*.kfu)"));
    EXPECT_EQ(w.filePathEdit->text(), Q(FirmwarePath));
    EXPECT_EQ(MemoLines(), QStringList{QStringLiteral("Прибор готов для записи")});
    EXPECT_EQ(w.stateMemo->palette().color(QPalette::Text), StateGreen);
    EXPECT_TRUE(w.writeButton->isEnabled());
    EXPECT_TRUE(w.compareButton->isEnabled());
    EXPECT_TRUE(w.makeImageButton->isEnabled());
    EXPECT_TRUE(w.fileTypeCaption->isVisible());
    EXPECT_EQ(w.fileTypeValue->text(), QStringLiteral("Кив-9Р охранно-пожарный (56)"));
    EXPECT_TRUE(w.fileVersionCaption->isVisible());
    EXPECT_EQ(w.fileVersionValue->text(), QStringLiteral("20"));
    EXPECT_TRUE(w.fileInfoLink->isVisible());
}

TEST_F(WindowTest, FileForAnotherDeviceTypeListsTheMismatch)
{
    MakeFirmware(FirmwarePath, {.ParAppBoot = 1});
    StartDevice([](sim::TSimOptions& o) {
        o.DeviceType = 62;
        o.BootDeviceID = 62;
    });
    TMainForm& w = OpenWindowOnDevice();
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    OpenFile(FirmwarePath);
    // The refusal has a heading, a general reason and then the detail with both numbers, the
    // file's first. The order of the lines is part of the check.
    EXPECT_EQ(MemoLines(), (QStringList{QStringLiteral("Запись невозможна:"),
                                        QStringLiteral("Прошивка в файле не подходит для данного прибора"),
                                        QStringLiteral("Тип прибора (DevID): в файле: 56, в приборе: 62")}));
    EXPECT_FALSE(w.writeButton->isEnabled());
    EXPECT_FALSE(w.compareButton->isEnabled());
    // The mismatch concerns the file alone, so an image of the device can still be made.
    EXPECT_TRUE(w.makeImageButton->isEnabled());
}

TEST_F(WindowTest, InvalidFilesAreRefusedAndHideAllFileRows)
{
    StartDevice();
    TMainForm& w = OpenWindowOnDevice();
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    // A good file comes first, so that there are file rows on show for the bad one to hide.
    OpenFile(FirmwarePath);
    ASSERT_EQ(MemoLines(), QStringList{QStringLiteral("Прибор готов для записи")});

    const std::string bad = PathOf("bad-checksum.kfu");
    MakeFirmware(bad, {.AppVersion = 31});
    const std::string checksum = "checksum=\"";
    const std::string text = ReadText(bad);
    // The position just after the opening quote; the value runs from here to the next quote. For
    // checksum="41" it is "41".
    const auto at = text.find(checksum) + checksum.size();
    const std::string value = text.substr(at, text.find('"', at) - at);
    // One more than the right value, modulo 256, is always wrong yet still a number of the same
    // range: 41 becomes 42 and 255 becomes 0. The replaced text takes in the attribute's name and
    // both quotes, so the same digits elsewhere are left alone.
    EditFile(bad, checksum + value + "\"", checksum + std::to_string((std::stoi(value) + 1) % 256) + "\"");
    OpenFile(bad);

    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_EQ(Dialogs->Boxes[0].Kind, QStringLiteral("error"));
    EXPECT_EQ(Dialogs->Boxes[0].Caption, QStringLiteral("Неверный формат файла"));
    EXPECT_EQ(Dialogs->Boxes[0].Text, QStringLiteral("Неверный формат файла. Контрольная сумма не совпадает"));
    EXPECT_EQ(MemoLines(), (QStringList{QStringLiteral("Запись невозможна:"),
                                        QStringLiteral("Не загружен файл с прошивкой")}));
    EXPECT_FALSE(w.writeButton->isEnabled());
    // No row of the earlier file stays, its version included.
    for (QWidget* row : {static_cast<QWidget*>(w.fileTypeCaption), static_cast<QWidget*>(w.fileTypeValue),
                         static_cast<QWidget*>(w.fileVersionCaption), static_cast<QWidget*>(w.fileVersionValue),
                         static_cast<QWidget*>(w.fileInfoLink)})
        EXPECT_FALSE(row->isVisible()) << row->objectName().toStdString();

    // Cancelling the open dialog still recomputes the verdict and changes nothing else.
    w.stateMemo->clear();
    // No file name is queued here, which makes the dialog answer as if cancelled. The state box
    // was emptied just before, so the text found below must have been written anew.
    w.openFileButton->click();
    EXPECT_EQ(Dialogs->Boxes.size(), 1u);
    // value(1) gives an empty string when there is no second line, so a missing verdict fails the
    // comparison instead of reading past the list.
    EXPECT_EQ(MemoLines().value(1), QStringLiteral("Не загружен файл с прошивкой"));
}

// Faults in a file's contents are the file's: not XML at all, or a number that is not one.
// The box says so as the command line does, and no error report is made.
TEST_F(WindowTest, AFileThatIsNotXmlOrHasABadNumberIsAnInvalidFileWithoutAReport)
{
    // The port doesn't exist, so opening the window already raises a port error box. The list is
    // therefore cleared before each file is opened, and the count of one is the file's own.
    TMainForm& w = OpenWindow(PathOf("no-such-port"));
    // The stream is a temporary, destroyed at the end of the statement, so the text is on the disk
    // before the window opens the file.
    std::ofstream(PathOf("hello.kfu")) << "hello";
    const std::string badNumber = PathOf("bad-number.kfu");
    MakeFirmware(badNumber);
    EditFile(badNumber, "revision=\"1\"", "revision=\"1x\"");
    for (const std::string& file : {PathOf("hello.kfu"), badNumber}) {
        Dialogs->Boxes.clear();
        OpenFile(file);
        ASSERT_EQ(Dialogs->Boxes.size(), 1u) << file;
        EXPECT_EQ(Dialogs->Boxes[0].Caption, QStringLiteral("Неверный формат файла")) << file;
        EXPECT_TRUE(Dialogs->Boxes[0].Text.startsWith(QStringLiteral("Неверный формат файла. ")))
            << S(Dialogs->Boxes[0].Text);
        EXPECT_EQ(MemoLines().value(1), QStringLiteral("Не загружен файл с прошивкой"));
    }
    // Checked twice: the catcher knows of no report, and no file with a report's name lies in the
    // directory.
    EXPECT_TRUE(w.ErrorCatcher().ReportFileName().empty());
    for (const auto& entry : std::filesystem::directory_iterator(Dir))
        EXPECT_FALSE(entry.path().filename().string().starts_with("KivUpdater_")) << entry.path();
}

TEST_F(WindowTest, UnexpectedLoadErrorWritesAReportAndShowsUnknownError)
{
    StartDevice();
    TMainForm& w = OpenWindowOnDevice();
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    OpenFile(UnreadableFirmware());

    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_EQ(Dialogs->Boxes[0].Caption, QStringLiteral("Неизвестная ошибка"));
    // The box holds the message, an empty line and then where the report went; the part before the
    // first empty line is the message alone, which the report must repeat.
    const QString message = Dialogs->Boxes[0].Text.section(QStringLiteral("\n\n"), 0, 0);
    EXPECT_FALSE(message.isEmpty());
    EXPECT_EQ(MemoLines().value(1), QStringLiteral("Не загружен файл с прошивкой"));

    // One text report beside the program, holding the message.
    std::vector<std::filesystem::path> reports;
    // Each file with the report prefix is collected, so that a second report written for the same
    // error would be found too.
    for (const auto& entry : std::filesystem::directory_iterator(Dir))
        if (Utf8Of(entry.path().filename()).starts_with("KivUpdater_"))
            reports.push_back(entry.path());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(Utf8Of(reports[0].filename()).ends_with("_debug.txt"));
    // The report has an encoding of its own, so its text is converted back before the message,
    // which is UTF-8, is searched for.
    EXPECT_NE(FromReportEncoding(ReadText(Utf8Of(reports[0]))).find(S(message)), std::string::npos);
    EXPECT_EQ(w.ErrorCatcher().ReportFileName(), Utf8Of(reports[0]));
    // The box tells where the report went.
    EXPECT_EQ(Dialogs->Boxes[0].Text, message + QStringLiteral("\n\nОтчёт об ошибке сохранён: ") +
                                          Q(Utf8Of(reports[0])));
}

TEST_F(WindowTest, AScreenshotOfTheWindowGoesWithTheReportWhenAskedFor)
{
    TMainForm& w = OpenWindow(PathOf("no-such-port"));
    // Drops the port error from the start, so that the box counted below belongs to the file.
    Dialogs->Boxes.clear();
    // The picture is taken of a window really on the screen, so the test waits until the platform
    // has exposed it before it causes the error.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.ErrorCatcher().SetGenerateScreenshot(true);
    OpenFile(UnreadableFirmware());

    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    const std::string shot = w.ErrorCatcher().ScreenshotFileName();
    ASSERT_FALSE(shot.empty()) << S(Dialogs->Boxes[0].Text);
    EXPECT_TRUE(shot.ends_with("_debug.jpg")) << shot;
    EXPECT_TRUE(Dialogs->Boxes[0].Text.endsWith(QStringLiteral("Снимок экрана: ") + Q(shot)))
        << S(Dialogs->Boxes[0].Text);
    // The format is read from the file's contents, so the test checks a real JPEG and not just the
    // name's ending.
    QImageReader reader(Q(shot));
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    const QImage picture = reader.read();
    ASSERT_FALSE(picture.isNull()) << S(reader.errorString());
    // The window as far as it lies on its screen.
    const QRect visible = w.geometry().intersected(w.screen()->geometry());
    // Guards the size check that follows: with the window almost off the screen, a tiny or empty
    // picture would match as well.
    EXPECT_GT(visible.width(), w.width() / 2);
    // Geometry is in logical pixels and the picture in physical ones: a window of 800 by 521
    // wholly on a screen with ratio 2 gives 1600 by 1042.
    EXPECT_EQ(picture.size(), visible.size() * w.devicePixelRatio());
    // The window's own pixels, not a blank: the state box's white among the frame's grey.
    EXPECT_GT(picture.pixelColor(picture.width() / 2, picture.height() - 40).lightness(), 200);
}

TEST_F(WindowTest, AReportThatCannotGoBesideTheProgramGoesToTheUserDataFolder)
{
    TMainForm& w = OpenWindow(PathOf("no-such-port"));
    Dialogs->Boxes.clear();
    // A program folder that cannot exist (its parent is a plain file), as for an installed
    // program whose folder the technician may not write.
    std::ofstream(PathOf("plain-file")) << "x";
    // A folder below a plain file can't be made by any user, whereas access rights would not stop
    // an administrator. So the first place for the report fails wherever the test runs.
    w.ErrorCatcher().SetProgramFile(PathOf("plain-file/KivUpdater"));
    OpenFile(UnreadableFirmware());
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_EQ(Dialogs->Boxes[0].Caption, QStringLiteral("Неизвестная ошибка"));
    // Under the organisation's name, as the settings are.
    const std::string dataFolder =
        Utf8Of(PathFromUtf8(UserDataFolder()) / "Brennor" / "KivUpdater" / "KivUpdater_");
    EXPECT_TRUE(w.ErrorCatcher().ReportFileName().starts_with(dataFolder)) << w.ErrorCatcher().ReportFileName();
    EXPECT_NE(FromReportEncoding(ReadText(w.ErrorCatcher().ReportFileName()))
                  .find(S(Dialogs->Boxes[0].Text.section(QStringLiteral("\n\n"), 0, 0))),
              std::string::npos);
    // The box must name the place the report really went to, not the program folder that was
    // tried.
    EXPECT_TRUE(Dialogs->Boxes[0].Text.endsWith(Q(w.ErrorCatcher().ReportFileName())));
    // Removes the folder so that no report is left behind for a later run to meet.
    std::filesystem::remove_all(PathFromUtf8(UserDataFolder()) / "Brennor");
}

TEST_F(WindowTest, AReportThatCannotBeWrittenAnywhereStillGivesTheBox)
{
    TMainForm& w = OpenWindow(PathOf("no-such-port"));
    Dialogs->Boxes.clear();
    std::ofstream(PathOf("plain-file")) << "x";
    w.ErrorCatcher().SetProgramFile(PathOf("plain-file/KivUpdater"));
    const std::string savedDataHome = UserDataFolder();
    // Now both places for the report lie below a plain file, so neither folder can be made.
    SetUserDataFolder(PathOf("plain-file/data"));
    OpenFile(UnreadableFirmware());
    // Put back straight after the call and ahead of the first ASSERT: a failing ASSERT leaves the
    // test at once, and later tests would be left with the unusable folder.
    SetUserDataFolder(savedDataHome);
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_EQ(Dialogs->Boxes[0].Caption, QStringLiteral("Неизвестная ошибка"));
    EXPECT_TRUE(w.ErrorCatcher().ReportFileName().empty());
    // The failure to save is told in the same box, after the message; it must not raise a second
    // one.
    EXPECT_TRUE(Dialogs->Boxes[0].Text.endsWith(QStringLiteral("Отчёт об ошибке не удалось сохранить.")));

    // The window goes on working.
    OpenFile(FirmwarePath);
    // The count is still one from the error before, so the good file has brought no box of its
    // own.
    EXPECT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_TRUE(w.fileVersionValue->isVisible());
    EXPECT_TRUE(w.Updater().GetFileLoaded());
}

// Raises the exception it was made with from its event handler.
class TThrowingObject : public QObject {
public:
    explicit TThrowingObject(std::function<void()> Raise) : Raise_(std::move(Raise)) {}
    bool event(QEvent* Event) override
    {
        // Raises for the User event alone; events that Qt sends by itself go on to QObject, so the
        // object can be made and destroyed without throwing.
        if (Event->type() == QEvent::User)
            Raise_();
        return QObject::event(Event);
    }

private:
    std::function<void()> Raise_;
};

TEST_F(WindowTest, ExceptionsLeavingAnEventHandlerGetABoxByClass)
{
    struct TCase {
        std::function<void()> Raise;
        QString Caption;
        bool LinkShownLost;
        bool Report;
    };
    // Each message is a single letter, so the check of the box's text shows that it was passed on
    // with nothing added. The one case that makes a report stands last, so a report name kept by
    // the catcher can't be taken for another case's.
    const TCase cases[] = {
        {[] { throw ESettingsException("s"); }, QStringLiteral("Ошибка чтения настроек"), false, false},
        {[] { throw EPortException("p"); }, QStringLiteral("Ошибка порта"), true, false},
        // The device's refusal comes over a live link: it stays shown.
        {[] { throw EDeviceException("d"); }, QStringLiteral("Ошибка связи с прибором"), false, false},
        {[] { throw std::runtime_error("x"); }, QStringLiteral("Неизвестная ошибка"), false, true},
    };
    StartDevice();
    TMainForm& w = OpenWindowOnDevice();
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    for (const TCase& c : cases) {
        SCOPED_TRACE(S(c.Caption));
        Dialogs->Boxes.clear();
        TThrowingObject thrower(c.Raise);
        QEvent event(QEvent::User);
        // sendEvent delivers at once and doesn't take the event over, so both objects may live on
        // the stack. There is no try here: the exception is caught on the way, and the box has
        // been recorded by the time the call returns.
        QCoreApplication::sendEvent(&thrower, &event);
        ASSERT_EQ(Dialogs->Boxes.size(), 1u);
        EXPECT_EQ(Dialogs->Boxes[0].Caption, c.Caption);
        // Cuts off what follows the first empty line, the place of the report in the last case,
        // and leaves the one letter.
        EXPECT_EQ(Dialogs->Boxes[0].Text.section(QStringLiteral("\n\n"), 0, 0).size(), 1);
        // Compares two truths, so one line checks both ways: the port error must show the link as
        // lost, and the other three must leave the indicator alone.
        EXPECT_EQ(w.linkIndicator->text() == QStringLiteral("Нет связи"), c.LinkShownLost);
        EXPECT_EQ(!w.ErrorCatcher().ReportFileName().empty(), c.Report);
        // A lost link shown after an error is put right by the supervision.
        ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    }
}

TEST_F(WindowTest, SilencedDeviceShowsTheLinkLostAndBack)
{
    StartDevice();
    TMainForm& w = OpenWindowOnDevice();
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    // Loaded before the link goes, so the end of the test can show that the file survives the
    // loss.
    OpenFile(FirmwarePath);

    Sim->SetSilent(true);
    ASSERT_TRUE(WaitForLink(QStringLiteral("Нет связи")));
    EXPECT_EQ(w.linkIndicator->palette().color(QPalette::Window), StateRed);
    for (QWidget* row : {static_cast<QWidget*>(w.deviceTypeCaption), static_cast<QWidget*>(w.deviceTypeValue),
                         static_cast<QWidget*>(w.deviceVersionCaption), static_cast<QWidget*>(w.deviceVersionValue),
                         static_cast<QWidget*>(w.deviceInfoLink), static_cast<QWidget*>(w.deviceMacCaption),
                         static_cast<QWidget*>(w.deviceMacValue)})
        EXPECT_FALSE(row->isVisible()) << row->objectName().toStdString();
    // The link is the one reason listed: the file is loaded, and with no device there is nothing
    // to compare it with.
    EXPECT_EQ(MemoLines(), (QStringList{QStringLiteral("Запись невозможна:"),
                                        QStringLiteral("Не установлена связь с прибором")}));
    EXPECT_FALSE(w.writeButton->isEnabled());
    EXPECT_FALSE(w.compareButton->isEnabled());
    EXPECT_FALSE(w.makeImageButton->isEnabled());

    Sim->SetSilent(false);
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    // The device is ready again without the file being opened a second time.
    EXPECT_EQ(MemoLines(), QStringList{QStringLiteral("Прибор готов для записи")});
}

TEST_F(WindowTest, RefusedVersionIsAReasonAndNoImageCanBeMade)
{
    StartDevice([](sim::TSimOptions& o) { o.Version = 13; });
    TMainForm& w = OpenWindowOnDevice();
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    OpenFile(FirmwarePath);
    // The default file suits the device type, so the version is the one reason left.
    EXPECT_EQ(MemoLines(), (QStringList{QStringLiteral("Запись невозможна:"),
                                        QStringLiteral("Версия прибора 13 не поддерживает обновление прошивки!")}));
    EXPECT_EQ(w.deviceVersionValue->text(), QStringLiteral("13"));
    EXPECT_FALSE(w.writeButton->isEnabled());
    EXPECT_FALSE(w.compareButton->isEnabled());
    // Unlike a file of the wrong type, a refused version also rules out the image, because the
    // fault lies with the device and not the file.
    EXPECT_FALSE(w.makeImageButton->isEnabled());
}

TEST_F(WindowTest, PortThatCannotBeOpenedShowsPortErrorAndNoLink)
{
    const std::string missing = PathOf("no-such-port");
    // The port is opened during the start, so the box is there as soon as the window is, without
    // waiting for the event loop.
    TMainForm& w = OpenWindow(missing);
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_EQ(Dialogs->Boxes[0].Caption, QStringLiteral("Ошибка порта"));
    // The reason follows the message in the box.
    EXPECT_EQ(Dialogs->Boxes[0].Text,
              QStringLiteral("Невозможно открыть порт ") + Q(missing) + QStringLiteral(": порт не найден"));
    EXPECT_TRUE(w.linkIndicator->isVisible());
    EXPECT_EQ(w.linkIndicator->text(), QStringLiteral("Нет связи"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("KivUpdater. Версия 1.2.5"));
    EXPECT_TRUE(w.choosePortButton->isVisible());
    // A failed opening must leave no device behind, while the title and the port button are still
    // set up, so the user can choose another port.
    EXPECT_FALSE(w.Updater().HasDevice());
    EXPECT_EQ(MemoLines().value(2), QStringLiteral("Не установлена связь с прибором"));
}

TEST_F(WindowTest, NoPortAnywhereIsASettingsErrorAndThePortCanStillBeChosen)
{
    // The empty list stands for a computer without ports, unlike the test above, where a port is
    // named but can't be opened. The settings error comes first, so no port is tried.
    TMainForm& w = OpenWindow("", {});
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_EQ(Dialogs->Boxes[0].Caption, QStringLiteral("Ошибка чтения настроек"));
    EXPECT_EQ(Dialogs->Boxes[0].Text, QStringLiteral("На компьютере отсутствуют COM порты"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("KivUpdater. Версия 1.2.5"));
    // The error must not take the port choice away, since that is the user's way out once a port
    // has been plugged in.
    EXPECT_TRUE(w.portPanel->isVisible());
    EXPECT_TRUE(w.choosePortButton->isVisible());
    EXPECT_TRUE(w.choosePortButton->isEnabled());
    EXPECT_FALSE(w.Updater().HasDevice());
}

TEST_F(WindowTest, AListValuedStoredPortIsShownAsTypedAndTheDeviceSectionStays)
{
    {
        // What QSettings makes of a hand-edited "COM=/dev/ttyUSB0, /dev/ttyS0".
        QSettings store(QStringLiteral("Brennor"), QStringLiteral("KivUpdater"));
        // The store lives in a block of its own, so it is destroyed, and its values are written,
        // before the window is opened.
        store.setValue(QStringLiteral("COM"),
                       QStringList{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyS0")});
        // A list is no plain yes or no either; the port controls checked at the end have to be
        // there in spite of it.
        store.setValue(QStringLiteral("ComputerWithMonitor"),
                       QStringList{QStringLiteral("a"), QStringLiteral("b")});
    }
    // ttyS0 is offered by the computer and is also part of the stored text, but the window must
    // not pick it: the stored text is tried as a whole and refused.
    TMainForm& w = OpenWindow("", {"ttyS0"});
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_EQ(Dialogs->Boxes[0].Caption, QStringLiteral("Ошибка порта"));
    EXPECT_TRUE(Dialogs->Boxes[0].Text.startsWith(
        QStringLiteral("Невозможно открыть порт /dev/ttyUSB0, /dev/ttyS0")))
        << S(Dialogs->Boxes[0].Text);
    EXPECT_EQ(w.portEdit->text(), QStringLiteral("/dev/ttyUSB0, /dev/ttyS0"));
    EXPECT_TRUE(w.portPanel->isVisible());
    EXPECT_TRUE(w.choosePortButton->isVisible());
    EXPECT_TRUE(w.choosePortButton->isEnabled());
}

TEST_F(WindowTest, LongNamesAreCutToFitWithTheFullNameAsHint)
{
    TMainForm& w = OpenWindow(PathOf("no-such-port"));
    const QString full = QStringLiteral("Очень длинное название прибора, которое не помещается в метку");
    const QFontMetrics metrics(w.font());
    // Makes sure the name is really too wide in the font at hand; with a narrow font nothing would
    // be cut and the checks below would mean little.
    ASSERT_GT(metrics.horizontalAdvance(full), TMainForm::NameLabelWidth);

    w.deviceTypeValue->setText(full);
    w.FitLabel(w.deviceTypeValue, TMainForm::NameLabelWidth);
    const QString cut = w.deviceTypeValue->text();
    EXPECT_TRUE(cut.endsWith(QStringLiteral("..."))) << S(cut);
    // Without its three dots the shown text must be the untouched start of the full name.
    EXPECT_TRUE(full.startsWith(cut.chopped(3)));
    EXPECT_LE(metrics.horizontalAdvance(cut), TMainForm::NameLabelWidth - 14);
    // One more character would not have fitted.
    const QString longer = full.left(cut.size() - 3 + 1) + QStringLiteral("...");
    EXPECT_GT(metrics.horizontalAdvance(longer), TMainForm::NameLabelWidth - 14);
    EXPECT_EQ(w.deviceTypeValue->toolTip(), full);
    // The hint reaches the status bar's first panel.
    QStatusTipEvent tip(w.deviceTypeValue->statusTip());
    // Sent by hand in place of a mouse hovering over the label. The label doesn't use the event
    // itself, so it climbs to the window, which shows the text in the status bar.
    QCoreApplication::sendEvent(w.deviceTypeValue, &tip);
    EXPECT_EQ(Find<QLabel>(w, "StatusPanel0")->text(), full);

    // The same label is used again, so a hint left from the long name would show up here: a text
    // that fits must clear it.
    w.deviceTypeValue->setText(QStringLiteral("57"));
    w.FitLabel(w.deviceTypeValue, TMainForm::NameLabelWidth);
    EXPECT_EQ(w.deviceTypeValue->text(), QStringLiteral("57"));
    EXPECT_TRUE(w.deviceTypeValue->toolTip().isEmpty());
}

TEST_F(WindowTest, ExitAsksFirstAndCancelKeepsTheWindow)
{
    TMainForm& w = OpenWindow(PathOf("no-such-port"));
    Dialogs->Boxes.clear();
    // One answer for each close below: the first attempt is refused and the second confirmed.
    Dialogs->QuestionAnswers = {false, true};
    // close() returns false when the window has ignored the close event, which is how the "no"
    // reaches the caller.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_EQ(Dialogs->Boxes[0].Kind, QStringLiteral("question"));
    EXPECT_EQ(Dialogs->Boxes[0].Caption, QStringLiteral("Подтверждение выхода"));
    EXPECT_EQ(Dialogs->Boxes[0].Text, QStringLiteral("Вы действительно хотите выйти?"));
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
}

}  // namespace
}  // namespace kiv::test
