// The dialogs opened from the main window: full information, port choice, and the manual.
#include "UiTestKit.h"

#include "COMPortFormUnit.h"
#include "FullBootInfoFormUnit.h"
#include "TempDir.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QTableWidget>

#include <fstream>

namespace kiv::test {
namespace {

struct TShownInfo {
    QString Caption;
    QStringList Rows;  // "caption|value"
};

// Records what the full information dialog shows.
std::function<int(QDialog&)> RecordInfo(std::vector<TShownInfo>& Shown)
{
    return [&Shown](QDialog& Dialog) {
        auto* form = qobject_cast<TFullBootInfoForm*>(&Dialog);
        if (!form)
            return int(QDialog::Rejected);
        TShownInfo info{form->windowTitle(), {}};
        for (int r = 0; r < form->headerTable->rowCount(); ++r)
            info.Rows << form->headerTable->item(r, 0)->text() + QLatin1Char('|') +
                             form->headerTable->item(r, 1)->text();
        Shown.push_back(info);
        form->closeButton->click();
        return int(QDialog::Rejected);
    };
}

TEST_F(WindowTest, FullInformationOfFileThenOfDevice)
{
    MakeFirmware(FirmwarePath, {.Processor = 2, .Name = "X1"});
    StartDevice([](sim::TSimOptions& o) {
        o.Processor = 9;  // in no value table
        o.Name = "Kiv-9";
        o.BootID = 7;
        o.ParAppBoot = 3;
    });
    TMainForm& w = OpenWindowOnDevice();
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    OpenFile(FirmwarePath);
    std::vector<TShownInfo> shown;
    Dialogs->OnExec = RecordInfo(shown);

    QTest::mouseClick(w.fileInfoLink, Qt::LeftButton);
    QTest::mouseClick(w.deviceInfoLink, Qt::LeftButton);

    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Caption, QStringLiteral("Полная информация о файле"));
    EXPECT_EQ(shown[0].Rows, (QStringList{
                                 QStringLiteral("Тип процессора|Mega164P (2)"),
                                 QStringLiteral("Тип прибора (DevID)|Кив-9Р охранно-пожарный (56)"),
                                 QStringLiteral("Идентификатор загрузчика (BootID)|3"),
                                 QStringLiteral("Версия загрузчика (BootVer)|5"),
                                 QStringLiteral("Версия файла SecF.a|1"),
                                 QStringLiteral("Идентификатор печатной платы|X1"),
                                 QStringLiteral("Ревизия печатной платы|1"),
                                 QStringLiteral("Вариант монтажа (mod)|0"),
                                 QStringLiteral("Идентификатор ключа шифрования|0"),
                                 QStringLiteral("Параметр совместимости|65535"),
                             }));
    EXPECT_EQ(shown[1].Caption, QStringLiteral("Полная информация о приборе из Boot"));
    ASSERT_EQ(shown[1].Rows.size(), 10);
    EXPECT_EQ(shown[1].Rows[0], QStringLiteral("Тип процессора|9"));
    EXPECT_EQ(shown[1].Rows[2], QStringLiteral("Идентификатор загрузчика (BootID)|7"));
    EXPECT_EQ(shown[1].Rows[5], QStringLiteral("Идентификатор печатной платы|Kiv-9"));
    EXPECT_EQ(shown[1].Rows[9], QStringLiteral("Параметр совместимости|3"));
    // One dialog serves the whole run.
    EXPECT_EQ(w.findChildren<TFullBootInfoForm*>().size(), 1);
}

// A device whose block could not be read shows nothing of a block: no MAC, and the full
// information says why, in place of a previous device's values.
TEST_F(WindowTest, DeviceWithoutItsBlockShowsNoMacAndSaysTheBlockWasNotRead)
{
    StartDevice([](sim::TSimOptions& o) { o.BadMagic = true; });
    TMainForm& w = OpenWindowOnDevice();
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    EXPECT_EQ(w.deviceMacValue->text(), QStringLiteral("—"));
    EXPECT_TRUE(w.identifyAgainLink->isVisible());
    std::vector<TShownInfo> shown;
    Dialogs->OnExec = RecordInfo(shown);
    QTest::mouseClick(w.deviceInfoLink, Qt::LeftButton);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Rows,
              QStringList{QStringLiteral("Boot блок прибора не прочитан: Не обнаружена область BootPar|")});
}

TEST_F(WindowTest, PortDialogKeepsOpenOnABadPortThenBindsAGoodOne)
{
    StartDevice();
    const std::string missing = PathOf("gone");
    TMainForm& w = OpenWindow(missing, {missing, Sim->SlavePath()});
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);  // the saved port cannot be opened
    Dialogs->Boxes.clear();

    int attempts = 0;
    QStringList listed;
    QString preselected;
    bool stayedOpen = false;
    Dialogs->OnExec = [&](QDialog& Dialog) {
        auto* form = qobject_cast<TComPortForm*>(&Dialog);
        if (!form)
            return int(QDialog::Rejected);
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Выбор порта"));
        EXPECT_EQ(form->promptLabel->text(), QStringLiteral("Укажите COM порт к которому подключен прибор"));
        for (int i = 0; i < form->portList->count(); ++i)
            listed << form->portList->itemText(i);
        preselected = form->portList->currentText();
        // The saved port is gone: pressing Done reports it and leaves the dialog open.
        ++attempts;
        form->doneButton->click();
        stayedOpen = form->isVisible();
        form->portList->setCurrentIndex(1);
        ++attempts;
        form->doneButton->click();
        return int(QDialog::Rejected);
    };
    w.choosePortButton->click();

    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(listed, (QStringList{Q(missing), Q(Sim->SlavePath())}));
    EXPECT_EQ(preselected, Q(missing));
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_EQ(Dialogs->Boxes[0].Caption, QStringLiteral("Ошибка порта"));
    EXPECT_EQ(w.portEdit->text(), Q(Sim->SlavePath()));
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    QSettings store(QStringLiteral("Brennor"), QStringLiteral("KivUpdater"));
    EXPECT_EQ(store.value(QStringLiteral("COM")).toString(), Q(Sim->SlavePath()));
}

// A network address typed in the dialog: a malformed one is refused with its reason, one that
// cannot be reached is the port's error naming the address; the dialog stays open for both.
// A network port chosen before is listed after the ports present.
TEST_F(WindowTest, PortDialogTakesATypedNetworkAddressAndListsTheOnesUsedBefore)
{
    StartDevice();
    TMainForm& w = OpenWindow(Sim->SlavePath(), {Sim->SlavePath()});
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    Dialogs->Boxes.clear();
    // Nothing listens on port 1 of this computer: the connection is refused at once.
    const std::string used = "rfc2217://127.0.0.1:1";
    w.Settings().RememberNetworkPort(used);

    QStringList listed;
    bool stayedOpen = false;
    Dialogs->OnExec = [&](QDialog& Dialog) {
        auto* form = qobject_cast<TComPortForm*>(&Dialog);
        if (!form)
            return int(QDialog::Rejected);
        for (int i = 0; i < form->portList->count(); ++i)
            listed << form->portList->itemText(i);
        form->addressEdit->setText(QStringLiteral("rfc2217://10.0.0.5"));
        form->doneButton->click();
        form->addressEdit->setText(QStringLiteral(" socket://127.0.0.1:1 "));
        form->doneButton->click();
        stayedOpen = form->isVisible();
        return int(QDialog::Rejected);
    };
    w.choosePortButton->click();

    // The window's own port first, marked with the device that answers there.
    ASSERT_EQ(listed.size(), 2) << S(listed.join(QLatin1Char('|')));
    EXPECT_TRUE(listed[0].startsWith(Q(Sim->SlavePath()))) << S(listed[0]);
    EXPECT_EQ(listed[1], Q(used + "  (сетевой порт)"));
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(Dialogs->Boxes.size(), 2u);
    EXPECT_EQ(Dialogs->Boxes[0].Caption, QStringLiteral("Выбор порта"));
    EXPECT_EQ(Dialogs->Boxes[0].Text, QStringLiteral("неверный сетевой адрес rfc2217://10.0.0.5: не указан порт TCP"));
    EXPECT_EQ(Dialogs->Boxes[1].Caption, QStringLiteral("Ошибка порта"));
    EXPECT_TRUE(Dialogs->Boxes[1].Text.contains(QStringLiteral("сетевой порт 127.0.0.1:1: соединение отклонено")))
        << S(Dialogs->Boxes[1].Text);
    // The field keeps its port: no choice was accepted.
    EXPECT_EQ(w.portEdit->text(), Q(Sim->SlavePath()));
}

// Ports as the system describes them: a line of the list is the name and the description.
class TDescribedPortLister : public IPortLister {
public:
    explicit TDescribedPortLister(std::vector<TPortChoice> Choices) : Choices_(std::move(Choices)) {}
    std::vector<std::string> PortNames() override
    {
        std::vector<std::string> names;
        for (const TPortChoice& choice : Choices_)
            names.push_back(choice.Name);
        return names;
    }
    std::vector<TPortChoice> Ports() override { return Choices_; }

private:
    std::vector<TPortChoice> Choices_;
};

TEST_F(WindowTest, PortDialogShowsWhatThePortIsButBindsAndKeepsItsName)
{
    StartDevice();
    const std::string other = PathOf("other");
    TMainForm& w = OpenWindowListing(other, std::make_shared<TDescribedPortLister>(std::vector<TPortChoice>{
                                                {other, "FT232R USB UART"}, {Sim->SlavePath(), "имитатор прибора"}}));
    Dialogs->Boxes.clear();  // the saved port cannot be opened
    QStringList listed;
    QString preselected;
    Dialogs->OnExec = [&](QDialog& Dialog) {
        auto* form = qobject_cast<TComPortForm*>(&Dialog);
        if (!form)
            return int(QDialog::Rejected);
        for (int i = 0; i < form->portList->count(); ++i)
            listed << form->portList->itemText(i);
        preselected = form->portList->currentText();
        form->portList->setCurrentIndex(1);
        form->doneButton->click();
        return form->result();
    };
    w.choosePortButton->click();

    EXPECT_EQ(listed, (QStringList{Q(other) + QStringLiteral("  (FT232R USB UART)"),
                                   Q(Sim->SlavePath()) + QStringLiteral("  (имитатор прибора)")}));
    EXPECT_EQ(preselected, listed.value(0));
    EXPECT_TRUE(Dialogs->Boxes.empty());
    EXPECT_EQ(w.portEdit->text(), Q(Sim->SlavePath()));
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    QSettings store(QStringLiteral("Brennor"), QStringLiteral("KivUpdater"));
    EXPECT_EQ(store.value(QStringLiteral("COM")).toString(), Q(Sim->SlavePath()));
}

// The saved port is not among those present, so nothing is chosen: "Готово" must not drop the
// working link for a port without a name.
TEST_F(WindowTest, PortDialogRefusesAnEmptyChoiceAndTheLinkStays)
{
    StartDevice();
    TMainForm& w = OpenWindow(Sim->SlavePath(), {PathOf("other")});
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    const TLocalDevice* linked = w.Updater().GetDevice();
    bool stayedOpen = false;
    Dialogs->OnExec = [&](QDialog& Dialog) {
        auto* form = qobject_cast<TComPortForm*>(&Dialog);
        if (!form)
            return int(QDialog::Rejected);
        EXPECT_EQ(form->portList->currentIndex(), -1);
        form->doneButton->click();
        stayedOpen = form->isVisible();
        form->cancelButton->click();
        return int(QDialog::Rejected);
    };
    w.choosePortButton->click();

    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_EQ(Dialogs->Boxes[0].Caption, QStringLiteral("Выбор порта"));
    EXPECT_EQ(Dialogs->Boxes[0].Text, QStringLiteral("Выберите порт из списка"));
    EXPECT_EQ(w.Updater().GetDevice(), linked);
    EXPECT_EQ(w.portEdit->text(), Q(Sim->SlavePath()));
    EXPECT_EQ(w.linkIndicator->text(), QStringLiteral("Есть связь"));
}

// Listed ports of which some may be searched for devices.
class TSearchablePortLister : public TDescribedPortLister {
public:
    TSearchablePortLister(std::vector<TPortChoice> Choices, std::vector<std::string> Searchable)
        : TDescribedPortLister(std::move(Choices)), Searchable_(std::move(Searchable))
    {
    }
    std::vector<std::string> SearchablePortNames() override { return Searchable_; }

private:
    std::vector<std::string> Searchable_;
};

// The window holds its own device's port and knows what is there; the other searchable ports
// are searched while the dialog is open; a port that may not be searched is left alone.
TEST_F(WindowTest, PortDialogMarksThePortsWhereADeviceAnswersAndPutsThemFirst)
{
    StartDevice();
    sim::TSimOptions other;
    other.DeviceType = 62;
    sim::TSimDevice answering(other);
    answering.Start(true);
    sim::TSimOptions mute;
    mute.SilentAfter = 0;
    sim::TSimDevice silent(mute);
    silent.Start(true);
    sim::TSimDevice unsearched(other);
    unsearched.Start(true);
    const std::string missing = PathOf("gone");

    TMainForm& w = OpenWindowListing(
        Sim->SlavePath(),
        std::make_shared<TSearchablePortLister>(
            std::vector<TPortChoice>{{missing, ""}, {silent.SlavePath(), ""}, {unsearched.SlavePath(), "ttyS0"},
                                     {answering.SlavePath(), ""}, {Sim->SlavePath(), ""}},
            std::vector<std::string>{missing, silent.SlavePath(), answering.SlavePath(), Sim->SlavePath()}));
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));

    QStringList listed;
    QString status;
    QString chosen;
    Dialogs->OnExec = [&](QDialog& Dialog) {
        auto* form = qobject_cast<TComPortForm*>(&Dialog);
        if (!form)
            return int(QDialog::Rejected);
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->searchLabel->text().startsWith(QStringLiteral("Приборы найдены")); },
                        10000));
        status = form->searchLabel->text();
        for (int i = 0; i < form->portList->count(); ++i)
            listed << form->portList->itemText(i);
        chosen = form->portList->currentData().toString();
        // The port the search had open is free again for the choice.
        form->portList->setCurrentIndex(form->portList->findData(Q(answering.SlavePath())));
        form->doneButton->click();
        return form->result();
    };
    w.choosePortButton->click();

    EXPECT_EQ(status, QStringLiteral("Приборы найдены на портах в начале списка"));
    EXPECT_EQ(listed, (QStringList{Q(Sim->SlavePath()) + QStringLiteral("  — прибор Кив-9Р охранно-пожарный (56)"),
                                   Q(answering.SlavePath()) + QStringLiteral("  — прибор Кив-9С (62)"),
                                   Q(missing), Q(silent.SlavePath()),
                                   Q(unsearched.SlavePath()) + QStringLiteral("  (ttyS0)")}));
    // The choice the dialog opened with stays chosen as the lines move.
    EXPECT_EQ(chosen, Q(Sim->SlavePath()));
    EXPECT_EQ(unsearched.ReceivedBytes(), 0u);
    EXPECT_TRUE(Dialogs->Boxes.empty()) << S(Dialogs->Boxes.empty() ? QString() : Dialogs->Boxes[0].Text);
    EXPECT_EQ(w.portEdit->text(), Q(answering.SlavePath()));
}

TEST_F(WindowTest, PortDialogCancelChangesNothing)
{
    const std::string missing = PathOf("gone");
    TMainForm& w = OpenWindow(missing, {PathOf("other")});
    Dialogs->OnExec = [](QDialog& Dialog) {
        auto* form = qobject_cast<TComPortForm*>(&Dialog);
        // A saved port no longer present: nothing is preselected.
        EXPECT_EQ(form ? form->portList->currentIndex() : 0, -1);
        if (form)
            form->cancelButton->click();
        return int(QDialog::Rejected);
    };
    w.choosePortButton->click();
    EXPECT_EQ(Dialogs->ExecCount, 1);
    EXPECT_EQ(w.portEdit->text(), Q(missing));
    QSettings store(QStringLiteral("Brennor"), QStringLiteral("KivUpdater"));
    EXPECT_EQ(store.value(QStringLiteral("COM")).toString(), Q(missing));
}

TEST_F(WindowTest, HelpOpensTheManualOrSaysWhichFileItLookedForAndWhatToDo)
{
    TMainForm& w = OpenWindow(PathOf("no-such-port"));
    Dialogs->Boxes.clear();
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Q(Dir.string())));
    const QString manual = Q(PathOf("instr_KIV_Updater.pdf"));

    // No file: a box names the file looked for and where to put it.
    w.manualButton->click();
    EXPECT_TRUE(Dialogs->OpenedDocuments.empty());
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_EQ(Dialogs->Boxes[0].Caption, QStringLiteral("Инструкция"));
    EXPECT_TRUE(Dialogs->Boxes[0].Text.contains(manual)) << S(Dialogs->Boxes[0].Text);
    EXPECT_TRUE(Dialogs->Boxes[0].Text.contains(QStringLiteral("Скопируйте файл")))
        << S(Dialogs->Boxes[0].Text);

    // The file, and a viewer: opened, nothing to say.
    std::ofstream(PathOf("instr_KIV_Updater.pdf")) << "%PDF-1.4\n";
    w.manualButton->click();
    ASSERT_EQ(Dialogs->OpenedDocuments.size(), 1u);
    // What is shown has the system's separators; what goes to the desktop is Qt's own form.
    EXPECT_EQ(QDir::toNativeSeparators(Dialogs->OpenedDocuments[0]), manual);
    EXPECT_EQ(Dialogs->Boxes.size(), 1u);

    // The file, but no program for it.
    Dialogs->OpenDocumentSucceeds = false;
    w.manualButton->click();
    QDir::setCurrent(previous);
    ASSERT_EQ(Dialogs->Boxes.size(), 2u);
    EXPECT_EQ(Dialogs->Boxes[1].Caption, QStringLiteral("Инструкция"));
    EXPECT_TRUE(Dialogs->Boxes[1].Text.contains(manual)) << S(Dialogs->Boxes[1].Text);
    EXPECT_TRUE(Dialogs->Boxes[1].Text.contains(QStringLiteral("Установите программу для просмотра PDF")))
        << S(Dialogs->Boxes[1].Text);
}

// Started from another working folder (a shortcut's, a script's), the manual shipped beside
// the program is found; one in the working folder still comes first.
TEST_F(WindowTest, HelpFindsTheManualBesideTheProgramFromAnotherWorkingFolder)
{
    TMainForm& w = OpenWindow(PathOf("no-such-port"));
    Dialogs->Boxes.clear();
    const std::string elsewhere = PathOf("elsewhere");
    std::filesystem::create_directories(PathFromUtf8(elsewhere));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Q(elsewhere)));
    std::ofstream(PathOf("instr_KIV_Updater.pdf")) << "%PDF-1.4\n";  // beside the program
    w.manualButton->click();
    std::ofstream(PathOf("elsewhere/instr_KIV_Updater.pdf")) << "%PDF-1.4\n";
    w.manualButton->click();
    QDir::setCurrent(previous);

    EXPECT_TRUE(Dialogs->Boxes.empty()) << S(Dialogs->Boxes.empty() ? QString() : Dialogs->Boxes[0].Text);
    ASSERT_EQ(Dialogs->OpenedDocuments.size(), 2u);
    EXPECT_EQ(QDir::toNativeSeparators(Dialogs->OpenedDocuments[0]), QDir::toNativeSeparators(Q(PathOf("instr_KIV_Updater.pdf"))));
    EXPECT_EQ(QDir::toNativeSeparators(Dialogs->OpenedDocuments[1]),
              QDir::toNativeSeparators(Q(PathOf("elsewhere/instr_KIV_Updater.pdf"))));
}

// Qt's own dialogs speak Russian: its translation is loaded with the application.
TEST(QtTranslation, StandardDialogsAndTheExitQuestionAreRussian)
{
    QFileDialog files(nullptr, QString(), QString(), QStringLiteral("Файлы прошивок прибора (*.kfu)"));
    files.setOption(QFileDialog::DontUseNativeDialog);
    auto* buttons = files.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    auto* lookIn = files.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    ASSERT_NE(lookIn, nullptr);
    EXPECT_FALSE(lookIn->text().contains(QStringLiteral("Look in"))) << S(lookIn->text());
    const QString overwrite = QCoreApplication::translate(
        "QFileDialog", "%1 already exists.\nDo you want to replace it?");
    EXPECT_TRUE(overwrite.contains(QStringLiteral("существует"))) << S(overwrite);

    // A question, the exit's: "Да" and "Нет", "Нет" the default and Escape's; each answer
    // given back.
    TQtUserDialogs dialogs;
    for (const bool yes : {false, true}) {
        QStringList texts;
        bool noByDefault = false;
        QTimer::singleShot(0, [&texts, &noByDefault, yes] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            for (QAbstractButton* button : box->buttons())
                texts << button->text();
            noByDefault = box->defaultButton() == box->button(QMessageBox::No) &&
                          box->escapeButton() == box->button(QMessageBox::No);
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        EXPECT_EQ(dialogs.Question(nullptr, QStringLiteral("Подтверждение выхода"),
                                   QStringLiteral("Вы действительно хотите выйти?")),
                  yes);
        texts.sort();
        EXPECT_EQ(texts, (QStringList{QStringLiteral("Да"), QStringLiteral("Нет")}));
        EXPECT_TRUE(noByDefault);
    }

    // The information and error boxes spell their one button as the question does.
    for (const bool error : {false, true}) {
        QStringList labels;
        QTimer::singleShot(0, [&labels] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            for (QAbstractButton* button : box->buttons())
                labels << button->text();
            box->buttons().value(0)->click();
        });
        if (error)
            dialogs.Error(nullptr, QStringLiteral("Ошибка порта"), QStringLiteral("порт не найден"));
        else
            dialogs.Information(nullptr, QStringLiteral("Окончание записи"), QStringLiteral("готово"));
        EXPECT_EQ(labels, QStringList{QStringLiteral("ОК")}) << (error ? "error" : "information");
    }
}

}  // namespace
}  // namespace kiv::test
