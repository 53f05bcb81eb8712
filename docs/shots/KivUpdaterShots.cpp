// kivupdater-shots: pictures of the window for the documentation. It drives the real window
// against simulated devices in this process, through its buttons as a user would, and saves
// what the screen shows of each state as PNG files. Run it under a display (the screenshots
// script uses Xvfb), from the program's folder on Windows.
// Usage: kivupdater-shots OUTPUT-FOLDER. Exit codes: 0 all pictures saved, 1 failure, 64 usage.

#include "COMPortFormUnit.h"
#include "DifferencesFormUnit.h"
#include "FullBootInfoFormUnit.h"
#include "ImageConverterUnit.h"
#include "JournalDialog.h"
#include "KivApplicationUnit.h"
#include "MainFormUnit.h"
#include "ProgressFormUnit.h"
#include "SimDeviceUnit.h"
#include "SimFirmwareUnit.h"
#include "SqliteJournal.h"
#include "Trace.h"
#include "UiCommonUnit.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using namespace kiv;

// Dialogs that never wait for a person: boxes are noted, modal windows are pictured and
// closed, file dialogs answer from a queue.
class TShotDialogs : public IUserDialogs {
public:
    std::deque<QString> OpenFileNames;
    // Stays in force until replaced, so it runs for each dialog Exec gets meanwhile, not just the
    // next one.
    std::function<void(QDialog&)> OnExec;
    // Grows for as long as one window's dialogs live, so an empty list means no step so far raised
    // a box.
    QStringList Boxes;

    void Information(QWidget*, const QString& Caption, const QString& Text) override { Boxes << Caption + ": " + Text; }
    void Error(QWidget*, const QString& Caption, const QString& Text) override { Boxes << Caption + ": " + Text; }
    bool Question(QWidget*, const QString&, const QString&) override { return true; }
    QString OpenFile(QWidget*, const QString&) override
    {
        if (OpenFileNames.empty())
            return {};
        QString name = OpenFileNames.front();
        OpenFileNames.pop_front();
        return name;
    }
    QString SaveFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    int Exec(QDialog& Dialog) override
    {
        // exec() blocks in the dialog's own event loop, so the picture must be taken from inside
        // it: the timer fires 50 ms into that loop, runs a copy of the handler and then ends the
        // dialog as rejected. With the dialog as its context, the timer is dropped if the dialog
        // is destroyed first.
        auto handler = OnExec;
        QTimer::singleShot(50, &Dialog, [&Dialog, handler] {
            if (handler)
                handler(Dialog);
            Dialog.done(QDialog::Rejected);
        });
        return Dialog.exec();
    }
    bool OpenDocument(const QString&) override { return true; }
};

bool WaitFor(const std::function<bool()>& Done, int Milliseconds = 15000);

// The window as the screen shows it: the pixels the system put there, as a user sees them,
// not Qt's painting of the widgets into an image. A window without its own place on a screen
// (none here) is painted instead.
void Save(QWidget& Widget, const QString& Path)
{
    QWidget& window = *Widget.window();
    window.raise();
    window.activateWindow();
    QWindow* handle = window.windowHandle();
    WaitFor([handle] { return handle && handle->isExposed(); }, 5000);
    // A condition that never holds turns WaitFor into a pause that still handles events; a plain
    // sleep would hold up the painting it waits for.
    WaitFor([] { return false; }, 300);  // drawn and put on the screen
    QPixmap picture;
    if (handle && handle->isExposed() && handle->screen())
        picture = handle->screen()->grabWindow(window.winId());
    if (picture.isNull())
        picture = window.grab();
    if (!picture.save(Path))
        throw std::runtime_error("cannot save " + Path.toStdString());
    std::printf("%s\n", qPrintable(Path));
}

// Polls Done between rounds of event handling. Done is tested before the deadline, so a condition
// already true returns at once, and one met in the last round still counts. Timers and slots run
// inside this loop and can re-enter the caller's code.
bool WaitFor(const std::function<bool()>& Done, int Milliseconds)
{
    QDeadlineTimer deadline(Milliseconds);
    while (!Done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Writes a firmware file with made-up contents. Identifiers, name, length and version are the
// caller's; the other attributes are the same in each file. The default length is 64 * 128 = 8192.
void MakeSample(const std::string& Path, std::int32_t DeviceID, const std::string& Name, std::int32_t BootID,
                std::int32_t Count = 64 * 128, std::int32_t Version = 20)
{
    auto image = std::make_unique<TImage>();
    // The low byte of i * 7 + 3: 3, 10, 17 and so on, 255 at index 36, then 6 at 37. Since 7 is
    // odd, a run of 256 holds each value once.
    for (std::size_t i = 0; i < image->size(); ++i)
        (*image)[i] = static_cast<std::uint8_t>(i * 7 + 3);
    pugi::xml_document document;
    TImageConverter converter(document);
    converter.SetImage(*image, DeviceID, Version, 0, Count);
    converter.SaveToFile(Path, {{"processor", "2"},
                                {"deviceID", std::to_string(DeviceID)},
                                {"bootID", std::to_string(BootID)},
                                {"bootVer", "5"},
                                {"verSecF", "1"},
                                {"name", Name},
                                {"revision", "1"},
                                {"modification", "0"},
                                {"keyID", "0"},
                                {"ParAppBoot", "65535"}});
}

// Plays the scenes with one window at a time: Open fills Window_ and Dialogs_, the scene works on
// the reference it returns, and Window_.reset() ends it and leaves that reference dangling.
class TShots {
public:
    TShots(QString Output, QString Work) : Output_(std::move(Output)), Work_(std::move(Work)) {}

    void Run()
    {
        const std::string sample = (Work_ + "/sample56.kfu").toStdString();
        MakeSample(sample, 56, "X1", 3);

        // Connected and ready, then the dialogs of that window.
        sim::TSimOptions options;
        sim::LoadFirmware(sample, options);
        options.MAC = 0x00A1B2C3;
        // Values that differ from what MakeSample puts at those indexes: 0x26 at 5, 0x7B at 200
        // and 0xFC at 511. They give the comparison below something to show.
        options.Diffs = {{5, 0x00}, {200, 0xAB}, {511, 0x10}};
        sim::TSimDevice device(options);
        device.Start();
        TMainForm& w = Open(device.SlavePath());
        Dialogs_->OpenFileNames.push_back(QString::fromStdString(sample));
        w.openFileButton->click();
        Check(w.writeButton->isEnabled(), "the sample does not suit the simulator");
        Save(w, Output_ + "/main-ready.png");

        // Set before the call, since the click returns only after Exec has run the handler and
        // closed the dialog.
        Dialogs_->OnExec = [this](QDialog& Dialog) { Save(Dialog, Output_ + "/full-info.png"); };
        w.Label6Click();

        Dialogs_->OnExec = [this](QDialog& Dialog) { Save(Dialog, Output_ + "/differences.png"); };
        w.bCompareClick();
        // A message box raised by the comparison lands in Boxes and would otherwise go unnoticed.
        Check(Dialogs_->Boxes.isEmpty(), "compare: " + Dialogs_->Boxes.join(QStringLiteral("; ")).toStdString());

        Dialogs_->OnExec = [this](QDialog& Dialog) {
            // With a server's address typed in its network line, as the guide shows it.
            if (auto* form = qobject_cast<TComPortForm*>(&Dialog))
                form->addressEdit->setText(QStringLiteral("rfc2217://10.0.0.5:2001"));
            Save(Dialog, Output_ + "/port-choice.png");
        };
        w.bCheckDeviceClick();

        // Qt's own open dialog, in Russian like the rest.
        {
            QFileDialog files(&w, QString(), Work_, QStringLiteral("Файлы прошивок прибора (*.kfu)"));
            // Set before the dialog is shown; a native dialog would not be a Qt widget whose
            // window Save could picture.
            files.setOption(QFileDialog::DontUseNativeDialog);
            FitFileDialogColumns(files);
            files.resize(720, 400);
            files.show();
            WaitFor([] { return false; }, 500);  // the folder's list fills in
            Save(files, Output_ + "/open-dialog.png");
            files.reject();
        }

        // At the pace of a real line, so the figures show a real rate.
        device.SetRealtime(true);
        bool pictured = false;
        QTimer poll;
        // Polls while bWriteClick keeps handling events. The progress dialog may not exist yet at
        // a given tick, hence the null test.
        QObject::connect(&poll, &QTimer::timeout, &w, [&] {
            TProgressForm* progress = w.ProgressForm();
            // At least 12 rather than exactly 12, because the value may move past it between two
            // polls.
            if (!pictured && progress && progress->progressBar->value() >= 12) {
                // Raised before Save, which handles events itself: the 5 ms timer can fire again
                // in there, and without the flag a second picture and a second cancel would start
                // inside the first.
                pictured = true;
                Save(*progress, Output_ + "/progress.png");
                progress->cancelButton->click();
            }
        });
        poll.start(5);
        w.bWriteClick();
        poll.stop();
        Check(pictured, "no picture of the progress dialog");
        // Cancelled after twelve pages: the device now holds part of the firmware.
        WaitFor([] { return false; }, 200);
        Check(w.stateMemo->toPlainText().startsWith(QStringLiteral("Прошивка записана не полностью")),
              "no half-written warning after a cancelled write");
        Save(w, Output_ + "/main-half-written.png");
        Window_.reset();

        // A firmware larger than the device's application area.
        const std::string big = (Work_ + "/big56.kfu").toStdString();
        // 16384 bytes against an application area of 0x3800 = 14336 is 2048 too many, while the
        // 8192 of the usual sample would fit. The device is otherwise loaded from that sample, so
        // size is what differs.
        MakeSample(big, 56, "X1", 3, 16384);
        sim::TSimOptions small;
        sim::LoadFirmware(sample, small);
        small.BootArea = 0x3800;
        sim::TSimDevice smallDevice(small);
        smallDevice.Start();
        TMainForm& f = Open(smallDevice.SlavePath());
        Dialogs_->OpenFileNames.push_back(QString::fromStdString(big));
        f.openFileButton->click();
        Check(!f.writeButton->isEnabled(), "the big file should not fit");
        Save(f, Output_ + "/main-does-not-fit.png");
        Window_.reset();

        // A device of another kind: not ready, with the reasons.
        sim::TSimOptions other;
        sim::LoadFirmware(sample, other);
        // Overrides what the sample supplied: the file says device 56 and boot 3, this device
        // answers 62 and 4.
        other.DeviceType = 62;
        other.BootDeviceID = 62;
        other.BootID = 4;
        other.Name = "Kiv-9";
        sim::TSimDevice otherDevice(other);
        otherDevice.Start();
        TMainForm& n = Open(otherDevice.SlavePath());
        Dialogs_->OpenFileNames.push_back(QString::fromStdString(sample));
        n.openFileButton->click();
        Check(!n.writeButton->isEnabled(), "the other device should not be ready");
        Save(n, Output_ + "/main-not-ready.png");
        Window_.reset();

        // The firmware folder: the newest ready file taken on link-up, then the folder's list.
        const QString folder = Work_ + "/Прошивки";
        QDir().mkpath(folder + "/Кив-9С");
        const auto put = [&](const QString& Name, std::int32_t DeviceID, std::int32_t BootID, std::int32_t Version) {
            MakeSample((folder + "/" + Name).toStdString(), DeviceID, "X1", BootID, 64 * 128, Version);
        };
        // The newest for this device, 21, is written neither first nor last, so order of writing
        // cannot pass for order of version. Version 30 is higher still but made for device 62 and
        // boot 4.
        put("kiv9r_v19.kfu", 56, 3, 19);
        put("kiv9r_v21.kfu", 56, 3, 21);
        put("kiv9r_v20.kfu", 56, 3, 20);
        put("Кив-9С/kiv9s_v30.kfu", 62, 4, 30);
        // Its name promises a version above 21, but the content is an unfinished XML tag, not a
        // complete document.
        QFile broken(folder + "/kiv9r_v22.kfu");
        Check(broken.open(QIODevice::WriteOnly) && broken.write("<firmware") > 0, "cannot write the broken file");
        broken.close();
        // Another panel of the same type: the one above was left half-written.
        sim::TSimOptions folderOptions = options;
        folderOptions.MAC = 0x00A1B2D4;
        folderOptions.Diffs.clear();
        sim::TSimDevice folderDevice(folderOptions);
        folderDevice.Start();
        TMainForm& d = Open(folderDevice.SlavePath(), folder.toStdString());
        // No name is queued and no button clicked: the window has to find the file itself, so this
        // waits instead of checking at once.
        Check(WaitFor([&d] { return d.writeButton->isEnabled(); }), "nothing taken from the folder");
        Save(d, Output_ + "/main-folder.png");
        Dialogs_->OnExec = [this](QDialog& Dialog) { Save(Dialog, Output_ + "/firmware-list.png"); };
        d.firmwareListButton->click();
        Window_.reset();
        Journal();
    }

    // The journal in the window: the rows of the device on the line after a write, beside
    // rows other stations and devices left earlier.
    void Journal()
    {
        // ISO text without an offset is read as local time, so the entries keep these local hours
        // in whatever time zone the tool runs.
        const auto at = [](const char* Local) {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(
                QDateTime::fromString(QString::fromLatin1(Local), Qt::ISODate).toMSecsSinceEpoch()));
        };
        struct TRow {
            const char* Started;
            std::uint32_t MAC;
            const char* Operation;
            const char* Result;
            const char* File;
            const char* Message;
        };
        // Three rows carry the MAC of the device opened below and one carries another, so the
        // dialog's choice of all devices has something to add.
        const TRow rows[] = {
            {"2026-12-10T09:12:40", 0x00A1B2C3, "write", "ok", "kiv9r_v19.kfu", ""},
            {"2026-12-14T15:40:02", 0x00A1B2C3, "compare", "different", "kiv9r_v20.kfu", "Отличаются 3 байта"},
            {"2026-12-15T11:05:17", 0x00A1B2C3, "write", "device error", "kiv9r_v20.kfu",
             "Прибор перестал отвечать или отключён: проверьте кабель и запишите прошивку ещё раз"},
            {"2026-12-15T11:07:51", 0x0BADF00D, "write", "ok", "kiv9r_v20.kfu", ""},
        };
        {
            // The block closes this journal before the window opens the same file.
            TSqliteJournal journal(JournalFile());
            for (const TRow& row : rows) {
                TJournalEntry entry;
                entry.Started = at(row.Started);
                // A fixed 95 seconds for each row: a start at 09:12:40 ends at 09:14:15.
                entry.Ended = entry.Started + std::chrono::seconds(95);
                entry.Station = "Сервис-1";
                entry.Operator = "Петров";
                entry.Port = "/dev/ttyUSB0";
                entry.DeviceType = 56;
                entry.DeviceName = "Кив-9Р охранно-пожарный (56)";
                entry.VersionBefore = 19;
                entry.MAC = row.MAC;
                entry.FileName = row.File;
                entry.Operation = row.Operation;
                entry.Result = row.Result;
                entry.Message = row.Message;
                journal.Finish(entry);
            }
        }
        // Made by Run at its start, so Journal must not be called before that.
        const std::string sample = (Work_ + "/sample56.kfu").toStdString();
        sim::TSimOptions options;
        sim::LoadFirmware(sample, options);
        options.MAC = 0x00A1B2C3;
        options.Image.clear();
        sim::TSimDevice device(options);
        device.Start();
        TMainForm& w = Open(device.SlavePath());
        Dialogs_->OpenFileNames.push_back(QString::fromStdString(sample));
        w.openFileButton->click();
        w.bWriteClick();
        // The text may arrive after bWriteClick has returned, so it is waited for. The word sought
        // means "successfully"; without it the wait runs out and the check fails.
        Check(WaitFor([&w] { return w.lastOperationValue->text().contains(QStringLiteral("успешно")); }),
              "no last operation after the write");
        Save(w, Output_ + "/main-last-operation.png");
        Dialogs_->OnExec = [this](QDialog& Dialog) {
            auto* journal = dynamic_cast<TJournalDialog*>(&Dialog);
            // A dialog of another type fails here before the wait is tried, so journal is not null
            // below.
            Check(journal && WaitFor([journal] { return !journal->Busy(); }), "the journal's rows never came");
            journal->allDevicesCheck->setChecked(true);
            // Ticking the box can set the dialog loading again, so a second wait comes before the
            // picture.
            Check(WaitFor([journal] { return !journal->Busy(); }), "the journal's rows never came");
            Save(Dialog, Output_ + "/journal-dialog.png");
        };
        w.journalButton->click();
        // The window goes before the local device it talks to is destroyed.
        Window_.reset();
    }

    std::string JournalFile() const { return (Work_ + "/journal.sqlite").toStdString(); }

private:
    // Builds a window whose dialogs, settings, port list and journal are all supplied here, and
    // returns once it reports a link. The device must have been started, or the wait runs out. The
    // reference is good until Window_ is reset or replaced.
    TMainForm& Open(const std::string& Port, const std::string& FirmwareFolder = {})
    {
        // New for each window, so names, boxes and handler of the previous scene do not carry
        // over.
        Dialogs_ = std::make_shared<TShotDialogs>();
        TMainFormEnvironment environment;
        environment.Dialogs = Dialogs_;
        environment.Store = std::make_shared<TMemoryUserValueStore>();
        auto* store = static_cast<TMemoryUserValueStore*>(environment.Store.get());
        store->KeyExists = true;
        // A journal of its own: the pictures neither read nor add to the user's.
        store->Values = {{"COM", Port}, {"ComputerWithMonitor", ""}, {"FirmwareFolder", FirmwareFolder},
                         {"Journal", "sqlite:" + JournalFile()}};
        environment.Ports = std::make_shared<TFixedPortLister>(std::vector<std::string>{Port});
        environment.ProgramFile = (Work_ + "/KivUpdater").toStdString();
        Window_ = std::make_unique<TMainForm>(environment);
        Window_->show();
        Check(WaitFor([this] { return Window_->linkIndicator->text() == QStringLiteral("Есть связь"); }),
              "no link to the simulator");
        return *Window_;
    }

    static void Check(bool Condition, const std::string& What)
    {
        if (!Condition)
            throw std::runtime_error(What);
    }

    QString Output_;
    QString Work_;
    std::shared_ptr<TShotDialogs> Dialogs_;
    std::unique_ptr<TMainForm> Window_;
};

}  // namespace

int main(int argc, char** argv)
{
    kiv::TKivApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: kivupdater-shots OUTPUT-FOLDER\n");
        return 64;
    }
    kiv::SetTraceSink({});
    // Holds the samples, the firmware folder and the journal; removed with its contents when main
    // returns.
    QTemporaryDir work;
    const QString output = QDir(arguments[1]).absolutePath();
    try {
        if (!work.isValid() || !QDir().mkpath(output))
            throw std::runtime_error("cannot make the folders");
        // The temporary TShots is gone, window included, before the temporary folder is removed.
        TShots(output, work.path()).Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kivupdater-shots: %s\n", e.what());
        return 1;
    }
    return 0;
}
