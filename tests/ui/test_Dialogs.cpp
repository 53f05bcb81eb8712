// The dialogs opened from the main window: full information, port choice, and the manual.
#include "UiTestKit.h"

#include "COMPortFormUnit.h"
#include "FullBootInfoFormUnit.h"

#include <QComboBox>
#include <QDir>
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
        for (int r = 0; r < form->ValueListEditor1->rowCount(); ++r)
            info.Rows << form->ValueListEditor1->item(r, 0)->text() + QLatin1Char('|') +
                             form->ValueListEditor1->item(r, 1)->text();
        Shown.push_back(info);
        form->BitBtn1->click();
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

    QTest::mouseClick(w.Label8, Qt::LeftButton);
    QTest::mouseClick(w.Label9, Qt::LeftButton);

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
    EXPECT_EQ(w.lbMAC->text(), QStringLiteral("—"));
    EXPECT_TRUE(w.lbIdentify->isVisible());
    std::vector<TShownInfo> shown;
    Dialogs->OnExec = RecordInfo(shown);
    QTest::mouseClick(w.Label9, Qt::LeftButton);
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
        EXPECT_EQ(form->Label1->text(), QStringLiteral("Укажите COM порт к которому подключен прибор"));
        for (int i = 0; i < form->ComboBox1->count(); ++i)
            listed << form->ComboBox1->itemText(i);
        preselected = form->ComboBox1->currentText();
        // The saved port is gone: pressing Done reports it and leaves the dialog open.
        ++attempts;
        form->BitBtn1->click();
        stayedOpen = form->isVisible();
        form->ComboBox1->setCurrentIndex(1);
        ++attempts;
        form->BitBtn1->click();
        return int(QDialog::Rejected);
    };
    w.bCheckDevice->click();

    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(listed, (QStringList{Q(missing), Q(Sim->SlavePath())}));
    EXPECT_EQ(preselected, Q(missing));
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(Dialogs->Boxes.size(), 1u);
    EXPECT_EQ(Dialogs->Boxes[0].Caption, QStringLiteral("Ошибка порта"));
    EXPECT_EQ(w.leCOMPort->text(), Q(Sim->SlavePath()));
    ASSERT_TRUE(WaitForLink(QStringLiteral("Есть связь")));
    QSettings store(QStringLiteral("Brennor"), QStringLiteral("KivUpdater"));
    EXPECT_EQ(store.value(QStringLiteral("COM")).toString(), Q(Sim->SlavePath()));
}

TEST_F(WindowTest, PortDialogCancelChangesNothing)
{
    const std::string missing = PathOf("gone");
    TMainForm& w = OpenWindow(missing, {PathOf("other")});
    Dialogs->OnExec = [](QDialog& Dialog) {
        auto* form = qobject_cast<TComPortForm*>(&Dialog);
        // A saved port no longer present: nothing is preselected.
        EXPECT_EQ(form ? form->ComboBox1->currentIndex() : 0, -1);
        if (form)
            form->BitBtn2->click();
        return int(QDialog::Rejected);
    };
    w.bCheckDevice->click();
    EXPECT_EQ(Dialogs->ExecCount, 1);
    EXPECT_EQ(w.leCOMPort->text(), Q(missing));
    QSettings store(QStringLiteral("Brennor"), QStringLiteral("KivUpdater"));
    EXPECT_EQ(store.value(QStringLiteral("COM")).toString(), Q(missing));
}

TEST_F(WindowTest, HelpOpensTheManualOnlyWhenItIsThere)
{
    TMainForm& w = OpenWindow(PathOf("no-such-port"));
    Dialogs->Boxes.clear();
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Q(Dir.string())));

    w.bHelp->click();
    EXPECT_TRUE(Dialogs->OpenedDocuments.empty());
    EXPECT_TRUE(Dialogs->Boxes.empty());

    std::ofstream(PathOf("instr_KIV_Updater.pdf")) << "%PDF-1.4\n";
    w.bHelp->click();
    QDir::setCurrent(previous);
    ASSERT_EQ(Dialogs->OpenedDocuments.size(), 1u);
    EXPECT_EQ(Dialogs->OpenedDocuments[0], Q(PathOf("instr_KIV_Updater.pdf")));
}

}  // namespace
}  // namespace kiv::test
