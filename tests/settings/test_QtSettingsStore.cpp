// The Qt store against a private configuration folder: main() points XDG_CONFIG_HOME at a
// fresh temporary folder before Qt first looks at it, so the user's own settings are never
// read or touched.
#include "QtSettingsStore.h"
#include "SettingsTestSupport.h"
#include "Trace.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

using namespace kiv;

namespace {

// Points at a local of main(), set before the tests run and valid until they have finished.
kiv::test::TTempDir* ConfigHome = nullptr;

// Where the store is expected to keep its values below the private folder. Usable only once main()
// has set ConfigHome, so not from a static initialiser.
std::string ConfigFile()
{
    return ConfigHome->File("Brennor/KivUpdater.conf");
}

class QtUserValueStore : public ::testing::Test {
protected:
    // Clears what an earlier test stored, so the tests do not depend on their order. A folder that
    // does not exist yet is no error for remove_all.
    void SetUp() override
    {
        std::error_code ec;
        std::filesystem::remove_all(ConfigHome->Path() / "Brennor", ec);
    }
    TQtUserValueStore Store;
};

// Open(false) must fail and create nothing while there is no stored value, and succeed once
// Open(true) and the writes have made the file. The file is looked for after Close, when the
// values have to be on disk.
TEST_F(QtUserValueStore, KeyExistsOnlyOnceAValueIsStored)
{
    EXPECT_FALSE(Store.Open(false));
    EXPECT_FALSE(std::filesystem::exists(ConfigFile()));

    ASSERT_TRUE(Store.Open(true));
    Store.WriteString("COM", "/tmp/kivsim-0/kivsim-1");
    // A stored empty text still counts as present. ReadString returns "" for it and for an absent
    // key alike, so only ValueExists tells the two apart.
    Store.WriteString("ComputerWithMonitor", "");
    Store.Close();
    EXPECT_TRUE(std::filesystem::exists(ConfigFile()));

    ASSERT_TRUE(Store.Open(false));
    EXPECT_EQ(Store.ReadString("COM"), "/tmp/kivsim-0/kivsim-1");
    EXPECT_TRUE(Store.ValueExists("ComputerWithMonitor"));
    EXPECT_EQ(Store.ReadString("ComputerWithMonitor"), "");
    EXPECT_FALSE(Store.ValueExists("Other"));
    EXPECT_EQ(Store.ReadString("Other"), "");
    Store.Close();
}

TEST_F(QtUserValueStore, HandEditedValuesAreReadAsTheTextTheUserSees)
{
    std::filesystem::create_directories(ConfigHome->Path() / "Brennor");
    // A comma makes QSettings read a list; a rectangle has no text at all.
    kiv::test::WriteWholeFile(ConfigFile(), "[General]\nCOM=/dev/ttyUSB0, /dev/ttyS0\n"
                                            "ComputerWithMonitor=a, b\nOther=@Rect(1 2 3 4)\n");
    ASSERT_TRUE(Store.Open(false));
    EXPECT_EQ(Store.ReadString("COM"), "/dev/ttyUSB0, /dev/ttyS0");
    EXPECT_EQ(Store.ReadString("ComputerWithMonitor"), "a, b");
    // Created after the two list reads, so the one expected line belongs to the value that has no
    // text form, and it must name the key.
    kiv::TTraceCapture trace;
    EXPECT_EQ(Store.ReadString("Other"), "");
    ASSERT_EQ(trace.Lines().size(), 1u);
    EXPECT_NE(trace.Lines()[0].find("Other"), std::string::npos) << trace.Lines()[0];
    Store.Close();
}

// With nothing stored, the port becomes the first one listed, ttyS0. After Save a second settings
// object shares the store but is given no port list, so the ttyS1 it reports has to come from the
// stored value.
TEST_F(QtUserValueStore, ProgramSettingsFirstRunAndSave)
{
    pugi::xml_document document;
    std::istringstream stream{std::string(DefaultSettingsDocument())};
    auto store = std::make_shared<TQtUserValueStore>();
    TUpdaterSettings settings("/nonexistent/settings.xml", document, &stream, store,
                              std::make_shared<TFixedPortLister>(std::vector<std::string>{"ttyS0", "ttyS1"}));
    settings.Load();
    EXPECT_EQ(settings.ComPort(), "ttyS0");
    EXPECT_FALSE(std::filesystem::exists(ConfigFile())) << "Load must not store anything";

    settings.SetComPort("ttyS1");
    settings.SetComputerWithMonitor("Пульт-2");
    settings.SetFirmwareFolder("/home/техник/Прошивки Кив");
    settings.Save();
    // Beside the port, in the file's general section.
    const std::string text = kiv::test::ReadWholeFile(ConfigFile());
    const auto general = text.find("[General]");
    ASSERT_NE(general, std::string::npos) << text;
    EXPECT_NE(text.find("\nFirmwareFolder=", general), std::string::npos) << text;
    // No bracket may follow the one that opens [General], so all saved keys share that section.
    EXPECT_EQ(text.find('[', general + 1), std::string::npos) << "one section only: " << text;

    pugi::xml_document again;
    std::istringstream stream2{std::string(DefaultSettingsDocument())};
    TUpdaterSettings reread("/nonexistent/settings.xml", again, &stream2, store,
                            std::make_shared<TFixedPortLister>());
    reread.Load();
    EXPECT_EQ(reread.ComPort(), "ttyS1");
    EXPECT_EQ(reread.ComputerWithMonitor(), "Пульт-2");
    EXPECT_EQ(reread.FirmwareFolder(), "/home/техник/Прошивки Кив");
}

// kivsim-7 leads to an existing target and must come last in the list; kivsim-8 leads nowhere and
// must be left out. Each name before the last has to be a /dev/ path.
TEST(QtPortLister, SimulatorLinksFollowTheSystemPorts)
{
    kiv::test::TTempDir dir;
    const std::string folder = dir.File("kivsim");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::symlink("/dev/null", (folder + "/kivsim-7").c_str()), 0);
    // The target is not created, which leaves a dangling link.
    ASSERT_EQ(::symlink(dir.File("gone").c_str(), (folder + "/kivsim-8").c_str()), 0);

    const std::vector<std::string> names = TQtPortLister(folder).PortNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), folder + "/kivsim-7");
    EXPECT_EQ(std::count(names.begin(), names.end(), folder + "/kivsim-8"), 0);
    for (std::size_t i = 0; i + 1 < names.size(); ++i)
        EXPECT_EQ(names[i].rfind("/dev/", 0), 0u) << "system ports come first: " << names[i];
}

}  // namespace

int main(int argc, char** argv)
{
    // Declared before the application object, so the folder is removed only after that object is
    // gone.
    kiv::test::TTempDir configHome;
    ConfigHome = &configHome;
    ::setenv("XDG_CONFIG_HOME", configHome.Path().c_str(), 1);
    // Keeps a reference to argc, which therefore has to live as long as the application; here both
    // belong to main().
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
