#include "UiTestKit.h"

#include "JournalLocation.h"
#include "KivApplicationUnit.h"
#include "TempDir.h"
#include "UiTestPlatform.h"

#include <QDir>
#include <QSettings>

#include <fstream>
#include <sstream>

namespace kiv::test {

namespace {

// Set by main() before Qt first looks for its configuration.
std::filesystem::path ConfigHome;

}  // namespace

std::string ReadText(const std::string& Path)
{
    std::ifstream in(PathFromUtf8(Path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void EditFile(const std::string& Path, const std::string& From, const std::string& To)
{
    std::string text = ReadText(Path);
    const auto at = text.find(From);
    ASSERT_NE(at, std::string::npos) << From << " not in " << Path;
    text.replace(at, From.size(), To);
    std::ofstream(PathFromUtf8(Path), std::ios::binary | std::ios::trunc) << text;
}

void WindowTest::SetUp()
{
    std::error_code ec;
    std::filesystem::remove_all(ConfigHome / "Brennor", ec);
    {
        // The store of the run (a file on Linux, the registry on Windows) starts empty.
        QSettings store(QStringLiteral("Brennor"), QStringLiteral("KivUpdater"));
        store.clear();
    }
    // Nor does the journal: it is the window's memory of half-written devices, and a write one
    // test cut short would warn in the next.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(PathFromUtf8(DefaultJournalFile() + suffix), ec);
    Dir = MakeTempDir("kiv-ui-");
    FirmwarePath = PathOf("firmware56.kfu");
    MakeFirmware(FirmwarePath);
}

void WindowTest::TearDown()
{
    Window.reset();
    Sim.reset();
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
}

sim::TSimDevice& WindowTest::StartDevice(const std::function<void(sim::TSimOptions&)>& Adjust, bool FromFirmware)
{
    sim::TSimOptions options;
    if (FromFirmware)
        sim::LoadFirmware(FirmwarePath, options);
    if (Adjust)
        Adjust(options);
    Sim = std::make_unique<sim::TSimDevice>(std::move(options));
    Sim->Start(true);
    return *Sim;
}

TMainForm& WindowTest::OpenWindow(const std::string& Port, std::vector<std::string> PortsPresent)
{
    return OpenWindowListing(Port, std::make_shared<TFixedPortLister>(std::move(PortsPresent)));
}

TMainForm& WindowTest::OpenWindowListing(const std::string& Port, std::shared_ptr<IPortLister> Ports)
{
    if (!Port.empty()) {
        QSettings store(QStringLiteral("Brennor"), QStringLiteral("KivUpdater"));
        store.setValue(QStringLiteral("COM"), Q(Port));
        store.sync();
    }
    TMainFormEnvironment environment;
    environment.Dialogs = Dialogs;
    environment.Store = std::make_shared<TQtUserValueStore>();
    environment.Ports = std::move(Ports);
    environment.ProgramFile = PathOf("KivUpdater");
    environment.DocumentsFolder = PathOf("Документы");
    environment.ProgressDelayMs = ProgressDelayMs;
    Window = std::make_unique<TMainForm>(environment);
    Window->show();
    return *Window;
}

bool WindowTest::WaitForLink(const QString& Indicator)
{
    return QTest::qWaitFor(
        [this, Indicator] { return Window->linkIndicator->isVisible() && Window->linkIndicator->text() == Indicator; },
        LinkTimeoutMs);
}

QStringList WindowTest::MemoLines() const { return Window->stateMemo->toPlainText().split(QLatin1Char('\n')); }

void WindowTest::OpenFile(const std::string& Path)
{
    Dialogs->OpenFileNames.push_back(Q(Path));
    Window->openFileButton->click();
}

std::string WindowTest::UnreadableFirmware()
{
    const std::string path = PathOf("folder.kfu");
    std::filesystem::create_directories(path);
    return path;
}

}  // namespace kiv::test

int main(int argc, char** argv)
{
    // No display needed; private settings and data folder, so the user's own are never read
    // or touched (reports that cannot go beside the program go to the data folder).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    kiv::test::ConfigHome = kiv::test::MakeTempDir("kiv-ui-config-");
    kiv::test::IsolateUser(kiv::test::ConfigHome);

    int result = 1;
    {
        kiv::TKivApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    kiv::test::RestoreUser();
    std::error_code ec;
    std::filesystem::remove_all(kiv::test::ConfigHome, ec);
    return result;
}
