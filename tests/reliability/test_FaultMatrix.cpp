// Each test is one row of the fault matrix in docs/RELIABILITY.md: what the user is told,
// that nothing hangs or crashes, that the link recovers when the device comes back, and
// that no file the user had is lost.
#include "FakeLine.h"
#include "FileIOUnit.h"
#include "FileSizeLimit.h"
#include "ReliabilityKit.h"
#include "SettingsUnit.h"

#include <fstream>

namespace {

using namespace kiv;
using namespace kiv::test;

// Identification of a type 62 device sends 9 bytes: two RAM reads and the block read at
// E080. A write page of 256 bytes is a 259-byte frame.
constexpr std::uint64_t IdentifyBytes = 9;
constexpr std::uint64_t PageFrame = 259;

// An updater on a simulated device with no link thread: the test identifies the device
// itself, so the device receives exactly the bytes the test causes.
class FaultMatrix : public ::testing::Test {
protected:
    void Attach(const sim::TSimOptions& Options, int Pages = 3)
    {
        Sim = std::make_unique<sim::TSimDevice>(Options);
        Sim->Start(true);
        Updater = std::make_unique<TKivUpdater>(Document);
        Updater->SetPort(Sim->SlavePath());
        Updater->LoadFromFile(MakeFirmware(Folder, Pages));
        Sender = std::make_shared<TConnectionThread>(nullptr, nullptr);
    }
    std::string Identify()
    {
        return FailureOf([&] {
            TIdentity identity = Updater->GetDevice()->ReadIdentity();
            Updater->GetDevice()->HandleLinkUp(*Sender, identity);
        });
    }
    std::string Write()
    {
        return FailureOf([&] { Updater->Write({}, {}); });
    }

    TTempFolder Folder;
    std::unique_ptr<sim::TSimDevice> Sim;
    pugi::xml_document Document;
    std::unique_ptr<TKivUpdater> Updater;
    std::shared_ptr<TConnectionThread> Sender;
};

TEST_F(FaultMatrix, UnplugBeforeAfterAndDuringAWritePage)
{
    const std::string noEcho = "ENoAnswerException: Прочитанное количество байт 0 не соответствует "
                               "запрашиваемому количеству 259";
    const struct {
        const char* Where;
        std::uint64_t SilentAfter;
        std::string Message;
        std::int32_t PagesDone;
    } rows[] = {
        {"before the first page", IdentifyBytes, noEcho, 0},
        {"after page 1", IdentifyBytes + PageFrame, noEcho, 1},
        {"during page 2", IdentifyBytes + PageFrame + 100,
         "ENoAnswerException: Прочитанное количество байт 100 не соответствует запрашиваемому "
         "количеству 259",
         1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Where);
        auto options = Kiv62();
        options.SilentAfter = row.SilentAfter;
        Attach(options);
        ASSERT_EQ(Identify(), "(nothing raised)");
        EXPECT_EQ(Write(), row.Message);
        EXPECT_EQ(Updater->GetDevice()->PageIndex, row.PagesDone);
        EXPECT_EQ(Sim->PagesWritten(), static_cast<std::uint32_t>(row.PagesDone));
    }
}

TEST_F(FaultMatrix, UnplugDuringARead)
{
    auto options = Kiv62();
    options.SilentAfter = IdentifyBytes + 3 * 5 + 1;  // after the first byte of the sixth read frame
    Attach(options);
    ASSERT_EQ(Identify(), "(nothing raised)");
    bool called = false;
    EXPECT_EQ(FailureOf([&] {
                  Updater->ReadImage([&](TKivUpdater&, const TImage&) { called = true; }, {});
              }),
              "ENoAnswerException: Прочитанное количество байт 1 не соответствует "
              "запрашиваемому количеству 3");  // only the first byte was echoed
    EXPECT_FALSE(called);
    EXPECT_EQ(Updater->GetDevice()->PageIndex, 5);
}

TEST_F(FaultMatrix, UnplugDuringIdentification)
{
    auto options = Kiv62();
    options.SilentAfter = 3;  // the first RAM read is answered, the second is not
    Attach(options);
    EXPECT_EQ(Identify(), "EDeviceException: Ошибка чтения ОЗУ. Прочитанное количество байт 0 "
                          "не соответствует запрашиваемому количеству 4");
    // Nothing is known of the device, so no transfer may pass its size check.
    EXPECT_EQ(Updater->GetBootAddress(), 0);
    EXPECT_NE(Write().find("Запись не удалась. Количество"), std::string::npos) << Write();
}

TEST_F(FaultMatrix, NegativeOrWrongAcknowledgementStopsTheWriteAtThatPage)
{
    auto options = Kiv62();
    options.NakPage = 1;  // answered with 0x00 instead of 'S'
    Attach(options);
    ASSERT_EQ(Identify(), "(nothing raised)");
    EXPECT_EQ(Write(), "EDeviceException: Запись не удалась. Ошибка при записи данных! Адрес 0100");
    EXPECT_EQ(Updater->GetDevice()->PageIndex, 1);
}

TEST_F(FaultMatrix, GarbledEchoIsNotCompared)
{
    auto options = Kiv62();
    options.GarbleEcho = true;
    Attach(options, 2);
    ASSERT_EQ(Identify(), "(nothing raised)");
    EXPECT_EQ(Write(), "(nothing raised)");
    std::vector<std::string> differences{"not called"};
    Updater->Compare([&](TKivUpdater&, const std::vector<std::string>& d) { differences = d; },
                     {});
    EXPECT_TRUE(differences.empty());
}

TEST_F(FaultMatrix, ShortAnswerToAReadPage)
{
    auto line = std::make_shared<TLineState>();
    line->Respond = [](const TBytes& Frame) {
        TBytes answer = Frame;  // the echo, then 10 of the 64 bytes asked for
        if (!Frame.empty() && Frame[0] == 0x04)
            answer.insert(answer.end(), 10, 0xAA);
        return answer;
    };
    TLocalDevice device("fake", std::make_unique<TFakeLine>(line));
    device.BootAddress = 0xE000;
    EXPECT_EQ(FailureOf([&] { device.ReadMemory(4, 64, {}); }),
              "ENoAnswerException: Прочитанное количество байт 10 не соответствует "
              "запрашиваемому количеству 64");
    EXPECT_EQ(device.PageIndex, 0);
    // The port stays usable: the next read fails the same way, it does not hang or crash.
    EXPECT_NE(FailureOf([&] { device.ReadMemory(1, 64, {}); }), "(nothing raised)");
}

TEST(FaultMatrixLink, SilenceDuringAWriteThenTheDeviceComesBack)
{
    TTempFolder folder;
    TUpdaterOnSim rig(Kiv62());
    rig.Updater.LoadFromFile(MakeFirmware(folder, 3));
    ASSERT_TRUE(rig.WaitConnected());
    rig.Updater.SetConnected(true);

    // Unplugged after the first page.
    const std::string failure = FailureOf([&] {
        rig.Updater.Write({}, [&](TDevice&, std::int32_t Position, std::int32_t, bool&,
                                  const std::string&) {
            if (Position == 1)
                rig.Sim->SetSilent(true);
        });
    });
    EXPECT_NE(failure.find("ENoAnswerException: Прочитанное количество байт 0"), std::string::npos)
        << failure;
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Count("disconnected") == 1; }));

    // Plugged back: the link comes up once and the whole write then goes through.
    rig.Sim->SetSilent(false);
    ASSERT_TRUE(rig.WaitConnected(2));
    bool written = false;
    EXPECT_TRUE(rig.Updater.Write([&](TKivUpdater&) { written = true; }, {}));
    EXPECT_TRUE(written);
    std::vector<std::string> differences{"not called"};
    rig.Updater.Compare([&](TKivUpdater&, const std::vector<std::string>& d) { differences = d; },
                        {});
    EXPECT_TRUE(differences.empty());
}

TEST(FaultMatrixLink, PortDisappearsWhileTheLinkThreadRuns)
{
    TTempFolder folder;
    auto rig = std::make_unique<TUpdaterOnSim>(Kiv62());
    rig->Updater.LoadFromFile(MakeFirmware(folder, 2));
    ASSERT_TRUE(rig->WaitConnected());
    rig->Sim.reset();  // the pseudo-terminal's other end is closed: the port has gone
    ASSERT_TRUE(rig->WaitFor([&] { return rig->Count("disconnected") == 1; }));
    // A transfer now fails at once with a port error instead of hanging.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(FailureOf([&] { rig->Updater.Write({}, {}); }).find("EPortException"),
              std::string::npos);
    // And the device still shuts down promptly.
    rig.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// A second link of this program on a port its first link holds (another process holding it is
// PortOpenErrors.PortHeldByAnotherProcessNamesItsHolder): refused, and not blamed on "another
// program" named by our own pid.
TEST(FaultMatrixLink, TwoLinksOfThisProgramOnOnePort)
{
    TUpdaterOnSim rig(Kiv62());
    const std::string path = rig.Sim->SlavePath();
    EXPECT_EQ(FailureOf([&] { TLocalDevice second(path); }),
              "EPortException: Невозможно открыть порт " + path +
                  ": порт ещё не освобождён прежним подключением этой программы, повторите "
                  "через несколько секунд");
    // The first holder is not disturbed.
    EXPECT_TRUE(rig.WaitConnected());
}

std::string ReadText(const std::string& Path) { return ReadWholeFile(Path); }

TEST(FaultMatrixFiles, SavingAnImageOnAFullDiskOrIntoAFileKeepsTheUsersFile)
{
    TTempFolder folder;
    const std::string target = folder / "device.kfu";
    {
        std::ofstream(target) << "the user's earlier image";
    }
    auto image = std::make_unique<TImage>();
    image->fill(0x5A);
    pugi::xml_document document;
    TImageConverter converter(document);
    converter.SetImage(*image, 62, 20, 0, 4096);
    const TAttributeList attributes = {{"processor", "4"}, {"deviceID", "62"}};

    {
        TFileSizeLimit full(1024);
        const std::string failure = FailureOf([&] { converter.SaveToFile(target, attributes); });
        EXPECT_NE(failure.find("EFileIOError: "), std::string::npos) << failure;
        EXPECT_NE(failure.find(target), std::string::npos) << failure;
    }
    EXPECT_EQ(ReadText(target), "the user's earlier image");
    // No half-written temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);

    // A "folder" that is a file: refused with a message naming the path, as root too.
    const std::string intoFile = target + "/image.kfu";
    EXPECT_NE(FailureOf([&] { converter.SaveToFile(intoFile, attributes); }).find("EFileIOError"),
              std::string::npos);
    EXPECT_EQ(ReadText(target), "the user's earlier image");
}

TEST(FaultMatrixFiles, SettingsThatCannotBeWrittenKeepTheStoredOnes)
{
    TTempFolder folder;
    const std::string stored = folder / "settings.xml";
    const std::string original(DefaultSettingsDocument());
    SaveFile(stored, original);

    pugi::xml_document document;
    TSettings settings(stored, document, nullptr);
    settings.Load();
    settings.SetPathHexFile(std::string(5000, 'x'));  // the saved document outgrows the limit
    {
        TFileSizeLimit full(static_cast<rlim_t>(original.size()));
        const std::string failure = FailureOf([&] { settings.Save(); });
        EXPECT_NE(failure.find("ESettingsDocumentError"), std::string::npos) << failure;
    }
    EXPECT_EQ(ReadText(stored), original);

    TSettings intoFile(stored + "/settings.xml", document, nullptr);
    EXPECT_NE(FailureOf([&] { intoFile.Save(); }), "(nothing raised)");
    EXPECT_EQ(ReadText(stored), original);
}

}  // namespace
