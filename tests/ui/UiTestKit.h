#pragma once
// What the window tests share: pre-answered dialogs, firmware files made with the project's
// writer, a simulated device in this process, and a fixture that gives every test a fresh
// main window on a private settings store and a private folder.

#include "ImageConverterUnit.h"
#include "KivUpdaterUnit.h"
#include "MainFormUnit.h"
#include "ProgressFormUnit.h"
#include "QtSettingsStore.h"
#include "SimDeviceUnit.h"
#include "SimFirmwareUnit.h"
#include "UiCommonUnit.h"
#include "UserDialogsUnit.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kiv::test {

// Generous: the machine may be loaded, and a link event takes about a second.
inline constexpr int LinkTimeoutMs = 10000;

// Answers every box and dialog at once, as told, and records what was shown.
class TFakeDialogs : public IUserDialogs {
public:
    struct TBox {
        QString Kind;  // "information", "error", "question"
        QString Caption;
        QString Text;
        // The progress dialog at the moment the box appeared, when there was one.
        bool ProgressShown = false;
        QString ProgressStatus;
        int ProgressValue = -1;
        int ProgressMaximum = -1;
    };

    std::vector<TBox> Boxes;
    std::deque<bool> QuestionAnswers;  // empty: "Да"
    std::deque<QString> OpenFileNames;  // empty: cancelled
    std::deque<QString> SaveFileNames;  // empty: cancelled
    std::deque<QString> FolderNames;  // empty: cancelled
    std::vector<QString> OpenedDocuments;
    // Runs once a modal window is up; returns the result to close it with unless it closed
    // itself. Unset: the window is closed with Rejected.
    std::function<int(QDialog&)> OnExec;
    // Runs when a box appears, after it was recorded.
    std::function<void(const TBox&)> OnBox;
    int ExecCount = 0;

    void Information(QWidget* Parent, const QString& Caption, const QString& Text) override
    {
        Record(Parent, QStringLiteral("information"), Caption, Text);
    }
    void Error(QWidget* Parent, const QString& Caption, const QString& Text) override
    {
        Record(Parent, QStringLiteral("error"), Caption, Text);
    }
    bool Question(QWidget* Parent, const QString& Caption, const QString& Text) override
    {
        Record(Parent, QStringLiteral("question"), Caption, Text);
        if (QuestionAnswers.empty())
            return true;
        const bool answer = QuestionAnswers.front();
        QuestionAnswers.pop_front();
        return answer;
    }
    QString OpenFile(QWidget*, const QString& Filter) override
    {
        LastFilter = Filter;
        return Next(OpenFileNames);
    }
    QString SaveFile(QWidget*, const QString& Filter, const QString& DefaultSuffix, const QString& Proposed) override
    {
        LastFilter = Filter;
        LastSuffix = DefaultSuffix;
        LastProposed = Proposed;
        return Next(SaveFileNames);
    }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override { return Next(FolderNames); }
    int Exec(QDialog& Dialog) override
    {
        ++ExecCount;
        QPointer<QDialog> dialog(&Dialog);
        auto handler = OnExec;
        QTimer::singleShot(0, &Dialog, [dialog, handler] {
            const int result = handler ? handler(*dialog) : QDialog::Rejected;
            if (dialog && dialog->isVisible())
                dialog->done(result);
        });
        return Dialog.exec();
    }
    // False: as if the desktop had no program for the document.
    bool OpenDocumentSucceeds = true;
    bool OpenDocument(const QString& AbsolutePath) override
    {
        OpenedDocuments.push_back(AbsolutePath);
        return OpenDocumentSucceeds;
    }

    std::vector<TBox> BoxesOfKind(const QString& Kind) const
    {
        std::vector<TBox> boxes;
        for (const TBox& box : Boxes)
            if (box.Kind == Kind)
                boxes.push_back(box);
        return boxes;
    }

    QString LastFilter;
    QString LastSuffix;
    QString LastProposed;

private:
    static QString Next(std::deque<QString>& Queue)
    {
        if (Queue.empty())
            return {};
        QString name = Queue.front();
        Queue.pop_front();
        return name;
    }
    void Record(QWidget* Parent, const QString& Kind, const QString& Caption, const QString& Text)
    {
        TBox box;
        box.Kind = Kind;
        box.Caption = Caption;
        box.Text = Text;
        if (Parent)
            if (auto* progress = Parent->findChild<TProgressForm*>()) {
                box.ProgressShown = progress->isVisible();
                box.ProgressStatus = progress->statusLabel->text();
                box.ProgressValue = progress->progressBar->value();
                box.ProgressMaximum = progress->progressBar->maximum();
            }
        Boxes.push_back(box);
        if (OnBox)
            OnBox(Boxes.back());
    }
};

// Header of the test firmware: a type-56 build on processor 2 (128-byte pages).
struct TFirmwareParams {
    std::int32_t Processor = 2;
    std::int32_t DeviceID = 56;
    std::int32_t AppVersion = 20;
    std::int32_t ParAppBoot = 65535;
    std::string Name = "X1";
    std::int32_t Count = 4 * 128;
};

// The content written into test firmware: byte i = (i * 7 + 3) mod 256.
inline std::uint8_t PatternByte(std::size_t Index) { return static_cast<std::uint8_t>(Index * 7 + 3); }

inline void MakeFirmware(const std::string& Path, const TFirmwareParams& Params = {})
{
    auto image = std::make_unique<TImage>();
    for (std::size_t i = 0; i < image->size(); ++i)
        (*image)[i] = PatternByte(i);
    pugi::xml_document document;
    TImageConverter converter(document);
    converter.SetImage(*image, Params.DeviceID, Params.AppVersion, 0, Params.Count);
    converter.SaveToFile(Path, {{"processor", std::to_string(Params.Processor)},
                                {"deviceID", std::to_string(Params.DeviceID)},
                                {"bootID", "3"},
                                {"bootVer", "5"},
                                {"verSecF", "1"},
                                {"name", Params.Name},
                                {"revision", "1"},
                                {"modification", "0"},
                                {"keyID", "0"},
                                {"ParAppBoot", std::to_string(Params.ParAppBoot)}});
}

// Replaces the first occurrence of From in the file by To.
void EditFile(const std::string& Path, const std::string& From, const std::string& To);
std::string ReadText(const std::string& Path);

template <typename T>
T* Find(QWidget& Root, const char* Name)
{
    T* widget = Root.findChild<T*>(QString::fromLatin1(Name));
    if (!widget)
        ADD_FAILURE() << "no widget " << Name;
    return widget;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A simulated device as if the firmware in FirmwarePath had been written into it; Adjust
    // changes the options before it starts.
    sim::TSimDevice& StartDevice(const std::function<void(sim::TSimOptions&)>& Adjust = {},
                                 bool FromFirmware = true);
    // Stores Port as the saved COM port (empty: none) and opens a fresh main window.
    TMainForm& OpenWindow(const std::string& Port, std::vector<std::string> PortsPresent = {});
    // The same with the ports, and what the system says of each, given by Ports.
    TMainForm& OpenWindowListing(const std::string& Port, std::shared_ptr<IPortLister> Ports);
    TMainForm& OpenWindowOnDevice() { return OpenWindow(Sim->SlavePath(), {Sim->SlavePath()}); }
    bool WaitForLink(const QString& Indicator);
    QStringList MemoLines() const;
    // Opens a file through the fake open dialog.
    void OpenFile(const std::string& Path);
    // A name with the firmware's extension that cannot be read as a file (a folder): loading
    // it fails in a way no firmware file's contents do, an unexpected error.
    std::string UnreadableFirmware();

    // UTF-8 in and out, as the window takes file names. (A narrow path on Windows is read in
    // the C library's locale but given back as UTF-8: a Cyrillic name would come back garbled.)
    std::string PathOf(const std::string& Name) const
    {
        const std::u8string path = (Dir / std::u8string(Name.begin(), Name.end())).u8string();
        return std::string(path.begin(), path.end());
    }

    std::filesystem::path Dir;
    std::string FirmwarePath;
    int ProgressDelayMs = 20;  // for windows opened from now on
    std::shared_ptr<TFakeDialogs> Dialogs = std::make_shared<TFakeDialogs>();
    std::unique_ptr<sim::TSimDevice> Sim;
    std::unique_ptr<TMainForm> Window;
};

}  // namespace kiv::test
